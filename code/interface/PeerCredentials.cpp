/*
 * Checks whether the process at the other end of a Unix socket, or a socket file, belongs to a
 * given user; a failed lookup counts as no.
 */
#include "interface/PeerCredentials.h"

#include <sys/socket.h>
#include <sys/stat.h>

namespace Vorel {

bool IsPeerOfUser(int socketDescriptor, uid_t uid) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof(credentials))
        return false;
    return credentials.uid == uid;
}

bool IsSocketFileOfUser(const std::string& path, uid_t uid) {
    struct stat status {};
    // lstat does not follow symbolic links, so a link to a socket gives false.
    if (::lstat(path.c_str(), &status) != 0)
        return false;
    return S_ISSOCK(status.st_mode) && status.st_uid == uid;
}

} // namespace Vorel
