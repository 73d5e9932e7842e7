// A test-only extension that drives the Ruby boundary the module functions share: conversions
// that raise, C++ exceptions, waits without the interpreter lock and the plug-in lock.

#include "plugin/RubyBoundary.h"
#include "plugin/RubyValues.h"
#include "plugin/RubyWait.h"

#include <ruby.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace KorvaneRubyExtension;

namespace {

std::atomic<int> liveObjects{0};

// Counts itself, so a test sees whether a raise skipped a destructor.
class LiveObject {
public:
    LiveObject() { ++liveObjects; }
    ~LiveObject() { --liveObjects; }
    LiveObject(const LiveObject&) = delete;
    LiveObject& operator=(const LiveObject&) = delete;
};

// waitMutex guards released and cancelled, the two flags the wait's predicate reads. waiting and
// lastWaitOutcome are atomic instead, because waiting? and last_wait_outcome read them without any
// lock.
std::mutex waitMutex;
std::condition_variable waitChanged;
bool released = false;
bool cancelled = false;
std::atomic<bool> waiting{false};
std::atomic<int> lastWaitOutcome{0}; // 1 released, 2 cancelled, 3 timed out

std::mutex eventsMutex;
std::vector<std::string> events;

void AddEvent(const std::string& event) {
    std::lock_guard<std::mutex> guard(eventsMutex);
    events.push_back(event);
}

// The outcome is used directly as an index, so it has to be 0 to 3; 0 means that no wait has
// finished since the last reset.
VALUE OutcomeSymbol(int outcome) {
    const char* names[] = {"none", "released", "cancelled", "timed_out"};
    return ID2SYM(rb_intern(names[outcome]));
}

// Four LiveObjects and a string are alive when the conversion runs. If value cannot be converted,
// live_objects must afterwards be back at its earlier count.
VALUE method_convert_unsigned(VALUE, VALUE value) {
    return RunModuleFunction("convert_unsigned", [value] {
        LiveObject first;
        std::vector<LiveObject> many(3);
        const std::string text = "kept alive across the conversion";
        const std::uint32_t id = UnsignedFromRuby(value);
        // A Ruby raise is a non-local jump that would skip the destructors on this frame, so calls
        // into Ruby go through Protect.
        return Protect([id] { return rb_uint2inum(id); });
    });
}

VALUE method_convert_integer(VALUE, VALUE value) {
    return RunModuleFunction("convert_integer", [value] {
        const std::int32_t number = IntegerFromRuby(value);
        return Protect([number] { return rb_int2inum(number); });
    });
}

VALUE method_convert_string(VALUE, VALUE value) {
    return RunModuleFunction("convert_string",
                             [value] { return ToRubyString(StringFromRuby(value)); });
}

VALUE method_convert_path(VALUE, VALUE value) {
    return RunModuleFunction("convert_path", [value] { return ToRubyString(PathFromRuby(value)); });
}

// Calls the block with C++ objects alive on this frame.
VALUE method_yield_with_live_objects(VALUE) {
    return RunModuleFunction("yield_with_live_objects", [] {
        LiveObject guard;
        const std::string text = "alive";
        // The block can raise or break out, which makes this the case where Ruby code chosen by
        // the test leaves the frame early.
        return Protect([] { return rb_yield(Qnil); });
    });
}

VALUE method_throw_cpp(VALUE, VALUE kind, VALUE message) {
    return RunModuleFunction("throw_cpp", [kind, message]() -> VALUE {
        LiveObject guard;
        const std::string which = StringFromRuby(kind);
        const std::string text = StringFromRuby(message);
        // The kind picks the exception: these two names become a RubyError of that class, "std" a
        // std::runtime_error, and anything else an int, which is not a std::exception and so needs
        // a handler of its own.
        if (which == "KVIOError" || which == "ArgumentError")
            throw RubyError(which, text);
        if (which == "std")
            throw std::runtime_error(text);
        throw 42;
    });
}

VALUE method_live_objects(VALUE) {
    return INT2NUM(liveObjects.load());
}

// Waits up to the given seconds for release, without the interpreter lock and holding the
// plug-in lock; Ruby's interrupt cancels it.
VALUE method_wait_for_release(VALUE, VALUE seconds) {
    return RunModuleFunction("wait_for_release", [seconds] {
        const std::int32_t limit = IntegerFromRuby(seconds);
        LiveObject guard;
        {
            // Forgets any earlier release, so a test has to see waiting? return true before it
            // calls release. As waiting is set only after this reset, a release from then on is
            // kept in the flag even if the wait itself has not begun.
            std::lock_guard<std::mutex> lock(waitMutex);
            released = cancelled = false;
        }
        lastWaitOutcome = 0;
        waiting = true;
        // Clears the flag on every way out of the lambda, including an exception.
        struct ClearWaiting {
            ~ClearWaiting() { waiting = false; }
        } clearWaiting;
        WaitWithoutGVL(
            [limit] {
                std::unique_lock<std::mutex> lock(waitMutex);
                // Runs without the interpreter lock, so nothing in this lambda may call Ruby. The
                // predicate is checked before sleeping and after each wake-up, which covers an
                // early release and spurious wake-ups. A limit of 0 times out at once unless a
                // flag is already set.
                const bool done = waitChanged.wait_for(lock, std::chrono::seconds(limit),
                                                       [] { return released || cancelled; });
                // When both flags are set, released wins and the outcome is 1.
                lastWaitOutcome = !done ? 3 : released ? 1 : 2;
            },
            [] {
                // Setting the flag under the mutex keeps it from slipping in between the waiter's
                // check and its sleep, where the notification would be lost.
                std::lock_guard<std::mutex> lock(waitMutex);
                cancelled = true;
                waitChanged.notify_all();
            });
        // Recorded before the module function returns, so a record_event held up by the plug-in
        // lock comes after it in the list.
        AddEvent("wait ended");
        return OutcomeSymbol(lastWaitOutcome);
    });
}

// These three stay outside the plug-in lock: they must work while wait_for_release holds it.
VALUE method_release(VALUE) {
    {
        std::lock_guard<std::mutex> lock(waitMutex);
        released = true;
    }
    waitChanged.notify_all();
    return Qnil;
}

VALUE method_waiting_p(VALUE) {
    return waiting ? Qtrue : Qfalse;
}

VALUE method_last_wait_outcome(VALUE) {
    return OutcomeSymbol(lastWaitOutcome);
}

// Takes the plug-in lock like every module function and records when it got in.
VALUE method_record_event(VALUE, VALUE name) {
    return RunModuleFunction("record_event", [name] {
        AddEvent(StringFromRuby(name));
        return Qnil;
    });
}

VALUE method_take_events(VALUE) {
    return RunModuleFunction("take_events", [] {
        std::vector<std::string> taken;
        {
            std::lock_guard<std::mutex> guard(eventsMutex);
            // The swap empties the shared list while the mutex is held only briefly; the Ruby
            // calls that follow may raise and run without it.
            taken.swap(events);
        }
        const VALUE list = Protect([] { return rb_ary_new(); });
        for (const std::string& event : taken) {
            const VALUE text = ToRubyString(event);
            Protect([list, text] { rb_ary_push(list, text); });
        }
        return list;
    });
}

} // namespace

// Ruby looks this function up by name when it loads the library, so it needs C linkage and must
// stay visible even in a build that hides symbols. The last argument of each registration is the
// number of Ruby arguments and has to match the C++ parameters after self.
extern "C" __attribute__((visibility("default"))) void Init_KorvaneBoundaryTest() {
    const VALUE m = rb_define_module("KorvaneBoundaryTest");
    rb_define_module_function(m, "convert_unsigned", method_convert_unsigned, 1);
    rb_define_module_function(m, "convert_integer", method_convert_integer, 1);
    rb_define_module_function(m, "convert_string", method_convert_string, 1);
    rb_define_module_function(m, "convert_path", method_convert_path, 1);
    rb_define_module_function(m, "yield_with_live_objects", method_yield_with_live_objects, 0);
    rb_define_module_function(m, "throw_cpp", method_throw_cpp, 2);
    rb_define_module_function(m, "live_objects", method_live_objects, 0);
    rb_define_module_function(m, "wait_for_release", method_wait_for_release, 1);
    rb_define_module_function(m, "release", method_release, 0);
    rb_define_module_function(m, "waiting?", method_waiting_p, 0);
    rb_define_module_function(m, "last_wait_outcome", method_last_wait_outcome, 0);
    rb_define_module_function(m, "record_event", method_record_event, 1);
    rb_define_module_function(m, "take_events", method_take_events, 0);
}
