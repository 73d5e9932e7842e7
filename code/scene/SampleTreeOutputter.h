#pragma once

#include "scene/ShaderSample.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace Vorel {

class SampleContext;
class SampleTreeOutputter;

namespace SampleTreeOutputter_Detail {

// One sample of the dumped tree with the contexts the dump gives it. Owns its children.
class Node {
public:
    // Records the sample and, recursively, its children (visited with a null context).
    explicit Node(const Shader::Sample* sample);
    void Output(SampleTreeOutputter& out);

    const Shader::Sample* sample;
    std::vector<std::unique_ptr<Node>> children;
    // Set by the sample's own OutputDetails.
    std::unique_ptr<SampleContext> ownContext;
    // Set by the parent for this child.
    std::unique_ptr<SampleContext> parentContext;
};

} // namespace SampleTreeOutputter_Detail

// Collects what is streamed into it and prints it as one line when destroyed; prints nothing if
// nothing was streamed.
class LineStreamer {
public:
    explicit LineStreamer(SampleTreeOutputter& out);
    LineStreamer(LineStreamer&&) = default;
    ~LineStreamer();

    template <class T> LineStreamer& operator<<(const T& value) {
        *text_ << value;
        return *this;
    }

private:
    std::shared_ptr<std::ostringstream> text_;
    SampleTreeOutputter& out_;
};

// A diagnostic text dump of a sample tree, one indented block per sample, its children joined
// to it by lines:
//   -+ Shader::Sample
//    |  Colour: Colour(1, 0, 0, 1)
//    |-+ ...
// The node tree is fixed at construction; each dump walks it again.
class SampleTreeOutputter {
public:
    explicit SampleTreeOutputter(const Shader::Sample& root);

    LineStreamer StreamLine() { return LineStreamer(*this); }
    void PrintLine(const std::string& text);

    // The context of the sample being printed: the nearest one set on it or its ancestors.
    const SampleContext* GetSampleContext() const;
    // The context the sample being printed was handed by its parent, or the nearest one above.
    const SampleContext* GetParentSampleContext() const;
    // Called from a sample's OutputDetails: the context its child is to be printed with. A sample
    // that is not a child of the one being printed frees the context and changes nothing.
    void SetParentSampleContextForChildSample(const Shader::Sample* child,
                                              std::unique_ptr<SampleContext> context);
    // Called from a sample's OutputDetails: the context of the sample being printed.
    void SetSampleContext(std::unique_ptr<SampleContext> context);

    void BeginSample(SampleTreeOutputter_Detail::Node* node, std::uint64_t childCount);
    void EndSample();

    friend std::ostream& operator<<(std::ostream& stream, SampleTreeOutputter& out);

private:
    SampleTreeOutputter_Detail::Node* Top() const;
    void Dump(std::ostream& stream);

    SampleTreeOutputter_Detail::Node root_;
    std::vector<std::uint64_t> remainingChildren_;
    std::vector<SampleTreeOutputter_Detail::Node*> nodeStack_;
    std::ostream* stream_ = nullptr;
    bool firstLine_ = false;
};

// "Colour(r, g, b, a)" with the stream's default float formatting, as every dump prints colours.
std::string ColourText(const Colour& colour);

} // namespace Vorel
