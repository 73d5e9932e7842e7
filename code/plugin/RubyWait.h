#pragma once

#include <functional>

namespace KorvaneRubyExtension {

// Runs wait on the calling thread without the interpreter lock, so other Ruby threads run
// meanwhile; when Ruby interrupts the thread (Thread#raise, Thread#kill, a signal) it calls
// cancel, which must make wait return soon. Afterwards it raises pending interrupts as RubyJump
// and rethrows what wait threw. wait and cancel must not touch Ruby; cancel runs on another
// thread and may run before wait starts.
void WaitWithoutGVL(const std::function<void()>& wait, const std::function<void()>& cancel);

} // namespace KorvaneRubyExtension
