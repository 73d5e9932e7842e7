/*
 * Carries the outcome of C++ code over to Ruby in two steps. First a result or a caught exception
 * is settled into plain Ruby handles, while C++ objects can still be destroyed normally. Then
 * ReturnToRubyOrRaise returns the value or leaves by a Ruby jump, which runs no C++ destructors on
 * its way. A jump caught earlier as RubyJump keeps its state number and is resumed rather than
 * turned into a new error.
 */
#include "plugin/RubyBoundary.h"

namespace KorvaneRubyExtension {

const char* RubyJump::what() const noexcept {
    return "Ruby exception";
}

RubyError::RubyError(std::string className, std::string message)
    : className_(std::move(className)), message_(std::move(message)) {}

ResultDetails CreateRubySuccessResult(VALUE value) {
    ResultDetails result;
    result.value = value;
    return result;
}

ResultDetails CreateRubyExceptionResult(const char* className, std::string message) {
    ResultDetails result;
    result.success = false;
    result.className = className;
    result.message = std::move(message);
    return result;
}

SettledResult ResultDetails::Settle() const {
    SettledResult settled;
    if (success) {
        settled.value = value;
        return settled;
    }
    const std::string& name = className;
    const std::string& text = message;
    settled.errorClass = Protect([&] { return rb_intern2(name.data(), long(name.size())); });
    // The explicit length keeps a message whole even when it holds a zero byte.
    settled.message = Protect([&] { return rb_utf8_str_new(text.data(), long(text.size())); });
    return settled;
}

VALUE ReturnToRubyOrRaise(const SettledResult& result) {
    if (result.jumpState != 0)
        rb_jump_tag(result.jumpState);
    if (result.errorClass != 0) {
        const VALUE errorClass = rb_const_get(rb_cObject, result.errorClass);
        rb_exc_raise(NIL_P(result.message) ? rb_exc_new(errorClass, "", 0)
                                           : rb_exc_new_str(errorClass, result.message));
    }
    return result.value;
}

namespace Detail {

namespace {

ResultDetails FailureDetails(const char* functionName, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const RubyError& failure) {
        return CreateRubyExceptionResult(failure.className().c_str(), failure.what());
    } catch (const std::exception& failure) {
        // For KorvaneGetLocalProductPath and a what() of "disk full" the message reads
        // "KorvaneGetLocalProductPath: disk full".
        return CreateRubyExceptionResult("KVUnknownException",
                                         std::string(functionName) + ": " + failure.what());
    } catch (...) {
        return CreateRubyExceptionResult("KVUnknownException",
                                         std::string(functionName) + ": unknown error");
    }
}

} // namespace

SettledResult SettleFailure(const char* functionName, std::exception_ptr error) noexcept {
    SettledResult settled;
    try {
        // This first rethrow only sorts out a Ruby jump, which must go on unchanged; any other
        // exception is swallowed here and described below.
        std::rethrow_exception(error);
    } catch (const RubyJump& jump) {
        settled.jumpState = jump.state();
        return settled;
    } catch (...) {
    }
    try {
        return FailureDetails(functionName, error).Settle();
    } catch (const RubyJump& jump) {
        // Creating the Ruby name and message can itself jump, and that jump then replaces the
        // failure being described.
        settled.jumpState = jump.state();
    } catch (...) {
        // Out of memory while describing the failure: raise the class alone.
        settled.errorClass = rb_intern("KVUnknownException");
    }
    return settled;
}

} // namespace Detail
} // namespace KorvaneRubyExtension
