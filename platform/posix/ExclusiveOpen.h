// Opening a file so that no one else has it open: the lock, the kernel's word through a lease,
// and the scan of other processes.
// Internal to platform/posix.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/FileSystem.h"

namespace velmora::posix {

enum class OpenPurpose {
    read,    // an existing regular file, for reading
    update,  // the same, never through a symbolic link under the name
    create,  // a new file, for writing: never an existing one or a link
};

struct HeldOpen {
    int fd = -1;     // close-on-exec, blocking; -1 when the open failed
    int dirFd = -1;  // the directory the name was opened in, held with the file
    std::string name;  // the file's name within that directory
    OpenFailure failure = OpenFailure::other;
    pid_t holder = 0;         // for `held`: another process seen holding the file, if any
    std::string holderName;   // its command name
};

// Opens `path` held alone. For `read` and `update` a file that any other process has open is
// refused (held): our lock keeps out every opener that locks; a lease asked for and given up
// at once tells whether any other descriptor is open, and the scan of /proc then names its
// process (Wine's server among them), or answers alone where no lease is offered. A new
// file needs neither: no one else can have opened it before our lock unless they raced for
// the lock itself, and then we give it up. A create refused after it made the file removes
// what it made. On success the caller owns both
// descriptors.
HeldOpen openHeldAlone(const std::string& path, OpenPurpose purpose);

// The parent directory of `path` as written ("." when it has none).
std::string parentOf(const std::string& path);
// The last component of `path`.
std::string baseNameOf(const std::string& path);

}  // namespace velmora::posix
