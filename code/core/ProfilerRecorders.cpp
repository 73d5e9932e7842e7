/*
 * Writes out finished periods, either one by one or as a tree. The TTY and log recorders ignore
 * Begin and write a line at each End, so an inner period appears before the one around it. The
 * hierarchical recorder links nested periods as they open and prints them, outermost first, only
 * when the outermost one ends.
 */
#include "core/ProfilerRecorders.h"

#include "core/Logstream.h"
#include "core/Timer.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cassert>
#include <iostream>
#include <ostream>

namespace Vorel::Profiler {

void TTYRecorder::Begin(const Period&) {}

void TTYRecorder::End(const Period& period) {
    std::cout << period.GetFileName() << "(" << period.GetLineNumber()
              << ") : " << period.ElapsedMilliseconds() << "millisecs" << std::endl;
}

void LogRecorder::Begin(const Period&) {}

void LogRecorder::End(const Period& period) {
    Logstream::Out() << "+" << period.GetFileName() << "(" << period.GetLineNumber() << ") "
                     << period.GetFunctionName() << " " << period.GetAdditionalInfo() << " "
                     << period.ElapsedMilliseconds() << " millisecs" << std::endl;
}

HierarchicalRecorder::HierarchicalRecorder(std::ostream& out) : out_(out) {}

void HierarchicalRecorder::Begin(const Period& period) {
    auto node = std::make_shared<Node>();
    node->period = period;
    // The link upwards is weak while children are held strongly, so a parent and its child do not
    // keep each other alive.
    node->parent = current_;
    if (current_)
        current_->children.push_back(node);
    current_ = node;
    if (!root_)
        root_ = node;
}

void HierarchicalRecorder::End(const Period& period) {
    assert(current_ && "End without an open period");
    // The copy taken in Begin had no end time yet; this one has.
    current_->period = period;
    // Locking fails for the outermost period alone, because root_ keeps the open ancestors alive
    // through their children.
    if (std::shared_ptr<Node> parent = current_->parent.lock()) {
        current_ = parent;
        return;
    }
    OutputHierachy(*root_, 0);
    // With both pointers cleared, the next Begin starts a new tree.
    current_.reset();
    root_.reset();
}

void HierarchicalRecorder::OutputHierachy(const Node& node, int depth) {
    const Period& period = node.period;
    out_ << std::string(static_cast<std::size_t>(depth), ' ');
    const std::streamsize precision = out_.precision(4);
    out_ << period.GetFunctionName() << " "
         << "[" << period.GetAdditionalInfo() << "] " << period.ElapsedMilliseconds() << " ms ";
    out_ << (period.GetStartTime() - Timer::s_globalStart).total_milliseconds() << " ms ";
    if (period.GetThreadID() == std::thread::id()) {
        out_ << "{Not-any-thread}";
    } else {
        // Without restoring the flags, hex would stay on and the line numbers written next would
        // come out in hexadecimal.
        const std::ios_base::fmtflags flags = out_.flags();
        out_ << std::hex << period.GetThreadID();
        out_.flags(flags);
    }
    out_ << " " << period.GetFileName() << "(" << period.GetLineNumber() << ") " << std::endl;
    // One more space per level: A around B around C prints with 0, 1 and 2 spaces.
    for (const std::shared_ptr<Node>& child : node.children)
        OutputHierachy(*child, depth + 1);
    out_.precision(precision);
}

} // namespace Vorel::Profiler
