#include "core/FileDescriptor.h"

#include <unistd.h>

namespace Vorel {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace Vorel
