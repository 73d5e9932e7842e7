#pragma once

#include <stdexcept>
#include <string>

// A failure of the XMP toolkit: a packet that does not parse, a property name that is not an
// XML name, a toolkit that does not start. Carries the toolkit's error code.
class XMPError : public std::runtime_error {
public:
    XMPError(const std::string& what, int code)
        : std::runtime_error(what + " (XMP error " + std::to_string(code) + ")"), code_(code) {}

    int GetCode() const { return code_; }

private:
    int code_;
};
