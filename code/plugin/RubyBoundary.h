#pragma once

// The one road from C++ into Ruby and back. rb_raise and every Ruby call that raises leave by
// longjmp, which skips C++ destructors, and a C++ exception that reaches the interpreter ends the
// host. So Ruby calls that can raise run under Protect, which turns the jump into a C++ exception;
// each module function runs its C++ body inside RunModuleFunction, which catches everything and
// raises only once every C++ object of the call has died.

#include <ruby.h>

#include <exception>
#include <string>
#include <type_traits>

namespace KorvaneRubyExtension {

// The interpreter's own error (or a throw, break or Thread#kill) stopped a protected call. The
// error stays with the interpreter and is passed on unchanged by rb_jump_tag.
class RubyJump : public std::exception {
public:
    explicit RubyJump(int state) : state_(state) {}
    int state() const { return state_; }
    const char* what() const noexcept override;

private:
    int state_;
};

// A failure to raise in Ruby as an instance of the top-level class className (a KV class of the
// error-class script, or a built-in such as ArgumentError), with the message as data.
class RubyError : public std::exception {
public:
    RubyError(std::string className, std::string message);
    const std::string& className() const { return className_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string className_;
    std::string message_;
};

// A call's outcome with every C++ object gone: trivially destructible, so the frame that raises
// it skips no destructor.
struct SettledResult {
    int jumpState = 0; // not 0: pass the interpreter's error on
    VALUE value = Qnil;
    ID errorClass = 0; // not 0: raise this top-level class with message
    VALUE message = Qnil;
};
static_assert(std::is_trivially_destructible_v<SettledResult>);

// The deferred result of a module function: a value, or a class name and a message. It holds no
// Ruby string, so the catch handlers that build it call no Ruby.
struct ResultDetails {
    bool success = true;
    VALUE value = Qnil;
    std::string className;
    std::string message;

    // Looks the message over into a Ruby string; the class is looked up only when raising.
    SettledResult Settle() const;
};

ResultDetails CreateRubySuccessResult(VALUE value);
ResultDetails CreateRubyExceptionResult(const char* className, std::string message);

// Returns the value or raises; call it as the last statement, from a frame that owns no C++
// object.
VALUE ReturnToRubyOrRaise(const SettledResult& result);

// Runs f, a lambda that only calls the Ruby C API (no C++ object may live in it: a raise jumps
// straight out), under rb_protect. A raise becomes RubyJump.
template <class F> auto Protect(F&& f);

namespace Detail {

template <class Fn, class R> struct ProtectedCall {
    Fn* function;
    R result{};
};

template <class Fn> struct ProtectedCall<Fn, void> { Fn* function; };

template <class Call> VALUE RunProtected(VALUE data) {
    auto* call = reinterpret_cast<Call*>(data);
    if constexpr (std::is_same_v<decltype((*call->function)()), void>)
        (*call->function)();
    else
        call->result = (*call->function)();
    return Qnil;
}

SettledResult SettleFailure(const char* functionName, std::exception_ptr error) noexcept;

} // namespace Detail

template <class F> auto Protect(F&& f) {
    using Fn = std::remove_reference_t<F>;
    using R = decltype(f());
    Detail::ProtectedCall<Fn, R> call{&f};
    int state = 0;
    rb_protect(&Detail::RunProtected<Detail::ProtectedCall<Fn, R>>, reinterpret_cast<VALUE>(&call),
               &state);
    if (state != 0)
        throw RubyJump(state);
    if constexpr (!std::is_same_v<R, void>)
        return call.result;
}

// Runs body (returning a VALUE) with the plug-in lock held, catching everything: the
// interpreter's error passes on unchanged, a RubyError raises its class, any other exception
// KVUnknownException "<functionName>: <what()>".
template <class Body> SettledResult RunCaught(const char* functionName, Body& body) noexcept;

template <class Body> VALUE RunModuleFunction(const char* functionName, Body&& body) {
    const SettledResult result = RunCaught(functionName, body);
    return ReturnToRubyOrRaise(result);
}

} // namespace KorvaneRubyExtension

#include "plugin/PluginLock.h"

namespace KorvaneRubyExtension {

template <class Body> SettledResult RunCaught(const char* functionName, Body& body) noexcept {
    try {
        ResultDetails result;
        {
            PluginLock::Holder lock;
            result = CreateRubySuccessResult(body());
        }
        return result.Settle();
    } catch (...) {
        return Detail::SettleFailure(functionName, std::current_exception());
    }
}

} // namespace KorvaneRubyExtension
