#pragma once

#include <cstdint>
#include <string>

namespace Vorel {

// Progress of long frame-buffer loops, shown by the window's status bar. OnUpdate comes from
// worker threads. The base reports nowhere.
class FrameBufferUpdateProgress {
public:
    virtual ~FrameBufferUpdateProgress() = default;
    virtual void OnStartUpdate(const std::string&, std::uint64_t) {}
    virtual void OnUpdate(std::uint64_t) {}
    virtual void OnFinishUpdate() {}
};

// Reports one loop: its start, every 1024th index from the workers, and at the end the total and
// the finish, also when the loop throws.
class SafeScopedProgressUpdate {
public:
    SafeScopedProgressUpdate(FrameBufferUpdateProgress* progress, const std::string& name,
                             std::uint64_t total)
        : progress_(progress), total_(total) {
        if (progress_)
            progress_->OnStartUpdate(name, total_);
    }
    ~SafeScopedProgressUpdate() {
        if (progress_) {
            progress_->OnUpdate(total_);
            progress_->OnFinishUpdate();
        }
    }
    SafeScopedProgressUpdate(const SafeScopedProgressUpdate&) = delete;
    SafeScopedProgressUpdate& operator=(const SafeScopedProgressUpdate&) = delete;

    void Report(std::uint64_t index) const {
        if (progress_ && total_ != 0 && index % Interval == 0)
            progress_->OnUpdate(index);
    }

    static constexpr std::uint64_t Interval = 1024;

private:
    FrameBufferUpdateProgress* progress_;
    std::uint64_t total_;
};

} // namespace Vorel
