#include "plugin/RubyWait.h"

#include "plugin/RubyBoundary.h"

#include <ruby/thread.h>

#include <exception>

namespace KorvaneRubyExtension {

namespace {

struct Job {
    const std::function<void()>* wait;
    const std::function<void()>* cancel;
    std::exception_ptr error;
};

void* RunWait(void* data) {
    auto* job = static_cast<Job*>(data);
    try {
        (*job->wait)();
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

void RunCancel(void* data) {
    auto* job = static_cast<Job*>(data);
    try {
        (*job->cancel)();
    } catch (...) {
        // Nothing can be reported from the unblocking function; wait then ends by itself.
    }
}

} // namespace

void WaitWithoutGVL(const std::function<void()>& wait, const std::function<void()>& cancel) {
    Job job{&wait, &cancel, nullptr};
    // The call checks interrupts before and after the wait and raises them: hence the protection.
    Protect([&job] { rb_thread_call_without_gvl(&RunWait, &job, &RunCancel, &job); });
    if (job.error)
        std::rethrow_exception(job.error);
}

} // namespace KorvaneRubyExtension
