#pragma once

namespace KorvaneRubyExtension {

// Steps that must run while the interpreter still exists, such as closing renderer connections
// with bounded waits: static destructors run too late for any I/O. The steps run once, in reverse
// order of registration, from the interpreter's end procedure.
using ExitStep = void (*)();
void AddExitStep(ExitStep step);
void RunExitSteps() noexcept;

} // namespace KorvaneRubyExtension
