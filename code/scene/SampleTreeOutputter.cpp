/*
 * Prints a finished sample tree as indented text. Construction mirrors the tree in nodes; a dump
 * then walks them, each node printing its sample between BeginSample and EndSample, which push and
 * pop two parallel stacks. Streamed text reaches PrintLine when its LineStreamer dies, and the
 * counts of children not yet started decide which joints are drawn. Contexts that a sample sets
 * while printing are stored in the nodes, where the lookups search from the innermost outwards.
 */
#include "scene/SampleTreeOutputter.h"

#include "scene/SampleContext.h"

#include <cassert>
#include <ostream>

namespace Vorel {

namespace SampleTreeOutputter_Detail {

Node::Node(const Shader::Sample* sample_) : sample(sample_) {
    sample->ApplyToChildren(
        [this](const Shader::Sample* child, const SampleContext*) {
            children.push_back(std::make_unique<Node>(child));
            return true;
        },
        nullptr);
}

void Node::Output(SampleTreeOutputter& out) {
    out.BeginSample(this, children.size());
    // Runs before the children because it may set the contexts they are printed with.
    sample->Output(out);
    for (const std::unique_ptr<Node>& child : children)
        child->Output(out);
    out.EndSample();
}

} // namespace SampleTreeOutputter_Detail

using SampleTreeOutputter_Detail::Node;

LineStreamer::LineStreamer(SampleTreeOutputter& out)
    : text_(std::make_shared<std::ostringstream>()), out_(out) {}

LineStreamer::~LineStreamer() {
    // Moving from a streamer leaves its pointer null, so only the final holder prints the line.
    if (!text_)
        return;
    const std::string text = text_->str();
    if (!text.empty())
        out_.PrintLine(text);
}

SampleTreeOutputter::SampleTreeOutputter(const Shader::Sample& root) : root_(&root) {}

void SampleTreeOutputter::PrintLine(const std::string& text) {
    // Outside a dump there is no stream, and the text is dropped.
    if (!stream_ || remainingChildren_.empty())
        return;
    std::ostream& stream = *stream_;
    // Example: under a root with two children, the second child starts with a root count of 0. Its
    // first line still gets "   |" and "-+", its later ones four spaces in that column.
    const std::size_t depth = remainingChildren_.size() - 1;
    for (std::size_t k = 0; k < depth; ++k) {
        // The joint of the current sample is drawn on its first line even after its parent's
        // last child has started.
        const bool line = remainingChildren_[k] != 0 || (firstLine_ && k + 1 == depth);
        stream << (line ? "   |" : "    ");
    }
    if (firstLine_) {
        stream << "-+";
        firstLine_ = false;
    } else {
        stream << (remainingChildren_.back() != 0 ? "   | " : "     ");
    }
    stream << ' ' << text << "\r\n";
}

Node* SampleTreeOutputter::Top() const {
    return nodeStack_.empty() ? nullptr : nodeStack_.back();
}

const SampleContext* SampleTreeOutputter::GetSampleContext() const {
    for (auto it = nodeStack_.rbegin(); it != nodeStack_.rend(); ++it) {
        // On the same node, the sample's own context wins over the one from its parent.
        if ((*it)->ownContext)
            return (*it)->ownContext.get();
        if ((*it)->parentContext)
            return (*it)->parentContext.get();
    }
    return nullptr;
}

const SampleContext* SampleTreeOutputter::GetParentSampleContext() const {
    if (nodeStack_.empty())
        return nullptr;
    if (const Node* top = nodeStack_.back(); top->parentContext)
        return top->parentContext.get();
    // Starts above the top node, whose own context must not pass for its parent's.
    for (auto it = nodeStack_.rbegin() + 1; it != nodeStack_.rend(); ++it) {
        if ((*it)->ownContext)
            return (*it)->ownContext.get();
        if ((*it)->parentContext)
            return (*it)->parentContext.get();
    }
    return nullptr;
}

void SampleTreeOutputter::SetParentSampleContextForChildSample(
    const Shader::Sample* child, std::unique_ptr<SampleContext> context) {
    Node* const top = Top();
    if (!top)
        return;
    for (const std::unique_ptr<Node>& node : top->children) {
        // If a sample occurs twice among the children, the first node takes the context.
        if (node->sample == child) {
            node->parentContext = std::move(context);
            return;
        }
    }
}

void SampleTreeOutputter::SetSampleContext(std::unique_ptr<SampleContext> context) {
    if (Node* const top = Top())
        top->ownContext = std::move(context);
}

void SampleTreeOutputter::BeginSample(Node* node, std::uint64_t childCount) {
    nodeStack_.push_back(node);
    remainingChildren_.push_back(childCount);
    firstLine_ = true;
    const std::size_t n = remainingChildren_.size();
    // A parent's count drops as a child starts, so 0 means the last one has begun; the test keeps
    // the unsigned count from wrapping.
    if (n >= 2 && remainingChildren_[n - 2] != 0)
        --remainingChildren_[n - 2];
}

void SampleTreeOutputter::EndSample() {
    assert(!nodeStack_.empty());
    nodeStack_.pop_back();
    remainingChildren_.pop_back();
}

void SampleTreeOutputter::Dump(std::ostream& stream) {
    // Put back even when a sample's output throws, so the outputter can dump again.
    struct Reset {
        SampleTreeOutputter& out;
        ~Reset() {
            out.stream_ = nullptr;
            out.nodeStack_.clear();
            out.remainingChildren_.clear();
        }
    } reset{*this};
    stream_ = &stream;
    root_.Output(*this);
}

std::ostream& operator<<(std::ostream& stream, SampleTreeOutputter& out) {
    out.Dump(stream);
    return stream;
}

std::string ColourText(const Colour& colour) {
    // A fresh stream keeps the target's precision and flags out of the text.
    std::ostringstream text;
    text << "Colour(" << colour.r << ", " << colour.g << ", " << colour.b << ", " << colour.a
         << ")";
    return text.str();
}

} // namespace Vorel
