#pragma once

#include <stdexcept>
#include <string>

namespace Vorel {

// A tree edit from the command stream that would break the scene graph (a cycle, moving or
// deleting a root, a replacement some reference cannot hold). Thrown before anything changes;
// the command applier writes the one log line and goes on with the next command.
class RefusedSceneEdit : public std::runtime_error {
public:
    explicit RefusedSceneEdit(const std::string& message) : std::runtime_error(message) {}
};

} // namespace Vorel
