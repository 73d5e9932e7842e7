#pragma once

#include <boost/exception/exception.hpp>

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace Vorel::Interface {

// The stream's content does not fit the protocol; the rest of the connection cannot be read.
class StreamDesync : public boost::exception, public std::runtime_error {
public:
    StreamDesync();
    explicit StreamDesync(const std::string& message);
};

class WatchwordMismatch : public StreamDesync {
public:
    WatchwordMismatch(std::int32_t found, std::int32_t expected);

    std::int32_t found() const { return found_; }
    std::int32_t expected() const { return expected_; }

private:
    std::int32_t found_;
    std::int32_t expected_;
};

// A length this process cannot represent. Deliberately not a StreamDesync: the stream may be
// fine, the reader is too small for it.
class TooBigForArchitecture : public boost::exception, public std::runtime_error {
public:
    TooBigForArchitecture();
};

} // namespace Vorel::Interface

namespace Vorel {

// The connection broke or was closed.
class VorelIOException : public std::exception {
public:
    const char* what() const noexcept override;
};

// The connection's owner cancelled it.
class UserCancelledException : public std::exception {
public:
    const char* what() const noexcept override;
};

} // namespace Vorel
