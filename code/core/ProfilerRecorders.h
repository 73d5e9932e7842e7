#pragma once

#include "core/Profiler.h"

#include <iosfwd>
#include <memory>
#include <vector>

namespace Vorel::Profiler {

// Writes each ended period to standard output.
class TTYRecorder : public RecorderInterface {
public:
    void Begin(const Period& period) override;
    void End(const Period& period) override;
};

// Writes each ended period to the log.
class LogRecorder : public RecorderInterface {
public:
    void Begin(const Period& period) override;
    void End(const Period& period) override;
};

// Builds the tree of nested periods of one thread and writes it, indented one blank per level,
// when the outermost period ends. A recorder destroyed mid-tree drops the tree unwritten.
class HierarchicalRecorder : public RecorderInterface {
public:
    // The stream must outlive the recorder.
    explicit HierarchicalRecorder(std::ostream& out);

    void Begin(const Period& period) override;
    void End(const Period& period) override;

private:
    struct Node {
        Period period;
        std::vector<std::shared_ptr<Node>> children;
        std::weak_ptr<Node> parent;
    };

    void OutputHierachy(const Node& node, int depth);

    std::shared_ptr<Node> current_;
    std::shared_ptr<Node> root_;
    std::ostream& out_;
};

} // namespace Vorel::Profiler
