#pragma once

#include "interface/StreamErrors.h"
#include "plugin/RubyBoundary.h"

namespace KorvaneRubyExtension {

// Runs send; a transport failure (no connection, or a failed write after which the exporter
// has dropped its connection) becomes KVIOError with the function's fixed message.
template <class Send> void SendOrRaise(const char* message, Send&& send) {
    try {
        send();
    } catch (const Vorel::VorelIOException&) {
        throw RubyError("KVIOError", message);
    }
}

} // namespace KorvaneRubyExtension
