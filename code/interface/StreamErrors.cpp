/*
 * Gives the stream and I/O exceptions their messages. WatchwordMismatch is itself a StreamDesync,
 * so a handler for that type catches it too, and its two values travel in members, not in the
 * text. TooBigForArchitecture is a separate runtime_error.
 */
#include "interface/StreamErrors.h"

namespace Vorel::Interface {

StreamDesync::StreamDesync() : std::runtime_error("StreamDesync") {}

StreamDesync::StreamDesync(const std::string& message) : std::runtime_error(message) {}

WatchwordMismatch::WatchwordMismatch(std::int32_t found, std::int32_t expected)
    : StreamDesync("Watchword mismatch"), found_(found), expected_(expected) {}

TooBigForArchitecture::TooBigForArchitecture() : std::runtime_error("TooBigForArchitecture") {}

} // namespace Vorel::Interface

namespace Vorel {

const char* VorelIOException::what() const noexcept {
    return "VorelIOException";
}

const char* UserCancelledException::what() const noexcept {
    return "UserCancelledException";
}

} // namespace Vorel
