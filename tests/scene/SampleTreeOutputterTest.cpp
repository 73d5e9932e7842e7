/*
 * Compares whole text dumps of small sample trees with literal strings, covering the branch lines,
 * the detail lines and the contexts handed down during a dump. The sample classes keep raw
 * pointers to children that are locals of the running test, so a tree is valid only inside that
 * test. One class prints the default details; the class derived from it replaces them, to read and
 * set contexts while the dump is under way.
 */
#include "scene/SampleTreeOutputter.h"

#include "scene/SampleAllocator.h"
#include "scene/SampleContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Vorel;

// A node that prints the default type and colour lines; its children live in the test.
class PrintedSample : public Shader::Sample {
public:
    explicit PrintedSample(Colour colour) : colour_(colour) {}
    const Shader* GetShader() const override { return nullptr; }
    void* PointerForDeletion() override { return this; }
    // A visitor that returns false ends the walk, and the false is passed on to the caller; a leaf
    // returns true without calling the visitor.
    bool ApplyToChildren(const Visitor& visit, const SampleContext* ctx) override {
        for (Sample* child : children)
            if (!visit(child, ctx))
                return false;
        return true;
    }
    bool ApplyToChildren(const ConstVisitor& visit, const SampleContext* ctx) const override {
        for (const Sample* child : children)
            if (!visit(child, ctx))
                return false;
        return true;
    }
    using Shader::Sample::EvaluateColour;
    Colour EvaluateColour(const SampleContext*) const override { return colour_; }

    std::vector<Sample*> children;

private:
    Colour colour_;
};

// Each call builds a new outputter, so no state carries over between dumps.
std::string Dump(const Shader::Sample& root) {
    SampleTreeOutputter out(root);
    std::ostringstream text;
    text << out;
    return text.str();
}

TEST(SampleTreeOutputter, ARootWithTwoLeaves) {
    PrintedSample root(Colour(0.5f, 0.25f, 1, 1)), first(Colour(1, 0, 0, 1)),
        second(Colour(0, 1, 0, 0.5f));
    root.children = {&first, &second};
    // A node with children has a bar before its details, a leaf has blanks. The root's bar stops
    // at its last child, so the second leaf's details have none.
    const std::string expected = "-+ Shader::Sample\r\n"
                                 "   |  Colour: Colour(0.5, 0.25, 1, 1)\r\n"
                                 "   |-+ Shader::Sample\r\n"
                                 "   |      Colour: Colour(1, 0, 0, 1)\r\n"
                                 "   |-+ Shader::Sample\r\n"
                                 "          Colour: Colour(0, 1, 0, 0.5)\r\n";
    EXPECT_EQ(Dump(root), expected);
}

TEST(SampleTreeOutputter, DeeperLevelsKeepTheLinesOfUnfinishedAncestors) {
    // One value sets the three colour channels and leaves alpha at 1, so Colour(2) prints as 2, 2,
    // 2, 1.
    PrintedSample root(Colour(1)), middle(Colour(2)), grandchild(Colour(3)), last(Colour(4));
    middle.children = {&grandchild};
    root.children = {&middle, &last};
    const std::string expected = "-+ Shader::Sample\r\n"
                                 "   |  Colour: Colour(1, 1, 1, 1)\r\n"
                                 "   |-+ Shader::Sample\r\n"
                                 "   |   |  Colour: Colour(2, 2, 2, 1)\r\n"
                                 "   |   |-+ Shader::Sample\r\n"
                                 "   |          Colour: Colour(3, 3, 3, 1)\r\n"
                                 "   |-+ Shader::Sample\r\n"
                                 "          Colour: Colour(4, 4, 4, 1)\r\n";
    EXPECT_EQ(Dump(root), expected);
    // Dumped as a root, the grandchild loses the indentation and bars it had under its ancestors.
    EXPECT_EQ(Dump(grandchild), "-+ Shader::Sample\r\n      Colour: Colour(3, 3, 3, 1)\r\n");
}

// Prints what the dump's contexts tell it, and hands its first child a context.
class ContextSample : public PrintedSample {
public:
    using PrintedSample::PrintedSample;
    // Takes the place of the default details, which is why no colour line appears in the expected
    // text.
    void OutputDetails(SampleTreeOutputter& out) const override {
        // Null at the root, which has nothing above it and so prints -1.
        const SampleContext* parent = out.GetParentSampleContext();
        out.StreamLine() << "tag " << (parent ? int(parent->originTag) : -1);
        {
            LineStreamer nothing = out.StreamLine();
        }
        if (!children.empty()) {
            auto forChild = std::make_unique<SampleContext>(nullptr);
            forChild->originTag = 5;
            out.SetParentSampleContextForChildSample(children.front(), std::move(forChild));
            auto stray = std::make_unique<SampleContext>(nullptr);
            stray->originTag = 9;
            // A sample is not its own child, so tag 9 must not turn up in the dump.
            out.SetParentSampleContextForChildSample(this, std::move(stray));
            auto own = std::make_unique<SampleContext>(nullptr);
            own->originTag = 7;
            // Set after the first child's context, yet it does not override that one: the first
            // child still prints 5, and only the second falls back to 7.
            out.SetSampleContext(std::move(own));
            seenOwnTag = out.GetSampleContext()->originTag;
        }
    }
    // Mutable because OutputDetails is const; it stays -1 in a sample without children.
    mutable int seenOwnTag = -1;
};

TEST(SampleTreeOutputter, ContextsGoToTheChildTheyAreMeantFor) {
    ContextSample root(Colour(1)), first(Colour(2)), second(Colour(3));
    root.children = {&first, &second};
    // The first child reads the context its parent gave it; the second has none of its own, so
    // it reads the nearest one above: the parent's own. The stray context for a sample that is
    // no child is dropped, and an empty line streamer prints nothing.
    const std::string expected = "-+ Shader::Sample\r\n"
                                 "   |  tag -1\r\n"
                                 "   |-+ Shader::Sample\r\n"
                                 "   |      tag 5\r\n"
                                 "   |-+ Shader::Sample\r\n"
                                 "          tag 7\r\n";
    EXPECT_EQ(Dump(root), expected);
    EXPECT_EQ(root.seenOwnTag, 7);
}

TEST(SampleTreeOutputter, AnOutputterDumpsAgainTheSameWay) {
    PrintedSample root(Colour(1)), leaf(Colour(2));
    root.children = {&leaf};
    // One outputter is streamed twice, so anything the first dump left behind would show up as a
    // difference in the second.
    SampleTreeOutputter out(root);
    std::ostringstream first, second;
    first << out;
    second << out;
    EXPECT_EQ(first.str(), second.str());
    // Both texts are already compared by now; this only checks that the call returns when no dump
    // is running.
    out.PrintLine("outside a dump goes nowhere");
}

} // namespace
