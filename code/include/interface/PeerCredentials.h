#pragma once

#include <string>
#include <sys/types.h>

namespace Vorel {

// The user checks that keep the renderer to the one user who runs it.

// Whether the peer of a connected Unix-domain socket runs as the given user (SO_PEERCRED).
// False when the credentials cannot be read.
bool IsPeerOfUser(int socketDescriptor, uid_t uid);

// Whether the path names a socket file owned by the given user; a symbolic link is not followed.
bool IsSocketFileOfUser(const std::string& path, uid_t uid);

} // namespace Vorel
