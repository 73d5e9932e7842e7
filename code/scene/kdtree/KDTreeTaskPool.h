#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace Vorel {

// The tasks of one parallel kd-tree build and the queue of those not yet started. Workers take
// tasks until none is queued or running; a running task may add more.
template <class Task> class KDTreeTaskPool {
public:
    // Returns the task's number.
    std::uint32_t Add(std::unique_ptr<Task> task) {
        std::uint32_t number;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            number = static_cast<std::uint32_t>(tasks_.size());
            tasks_.push_back(std::move(task));
            queue_.push_back(tasks_.back().get());
            ++unfinished_;
            UpdateHunger();
        }
        changed_.notify_one();
        return number;
    }

    // Adds a task that the caller runs itself, through Run.
    std::uint32_t AddStarted(std::unique_ptr<Task> task) {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        ++unfinished_;
        return static_cast<std::uint32_t>(tasks_.size() - 1);
    }

    template <class Run> void RunStarted(Run& run, std::uint32_t number) {
        std::exception_ptr error;
        try {
            run(*tasks_[number]);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        Finish(error);
    }

    // Runs queued tasks until none is queued or running. After a failure the remaining tasks
    // are dropped unrun; the first failure is kept.
    template <class Run> void Work(Run& run) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (queue_.empty() && unfinished_ != 0) {
                ++waiting_;
                UpdateHunger();
                changed_.wait(lock, [this] { return !queue_.empty() || unfinished_ == 0; });
                --waiting_;
            }
            if (queue_.empty())
                return;
            Task* task = queue_.front();
            queue_.pop_front();
            UpdateHunger();
            const bool skip = failure_ != nullptr;
            lock.unlock();
            std::exception_ptr error;
            if (!skip) {
                try {
                    run(*task);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            lock.lock();
            Finish(error);
        }
    }

    // Whether a worker waits for a task that nobody has queued yet. Read without the lock: a
    // stale answer only hands a subtree out a split early or late.
    bool IsHungry() const { return hungry_.load(std::memory_order_relaxed); }

    void RethrowFailure() const {
        if (failure_)
            std::rethrow_exception(failure_);
    }
    std::size_t Size() const { return tasks_.size(); }
    Task& operator[](std::uint32_t number) { return *tasks_[number]; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Task>> tasks_;
    std::deque<Task*> queue_;
    std::size_t unfinished_ = 0;
    std::size_t waiting_ = 0;
    std::atomic<bool> hungry_{false};
    std::exception_ptr failure_;

    // Under the lock.
    void Finish(const std::exception_ptr& error) {
        if (error && !failure_)
            failure_ = error;
        if (--unfinished_ == 0)
            changed_.notify_all();
    }

    void UpdateHunger() { hungry_.store(waiting_ > queue_.size(), std::memory_order_relaxed); }
};

} // namespace Vorel
