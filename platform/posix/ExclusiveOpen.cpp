#include "platform/posix/ExclusiveOpen.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace velmora::posix {

namespace {

// True when one of the descriptors listed in a /proc/<pid>/fd directory leads to the file.
// Takes ownership of `fdDirFd`.
bool listsFile(int fdDirFd, dev_t device, ino_t inode) {
    DIR* fds = ::fdopendir(fdDirFd);
    if (!fds) {
        ::close(fdDirFd);
        return false;
    }
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(fds);
        if (!entry) break;
        if (entry->d_name[0] == '.') continue;
        // The entries are links that stat follows to the open file itself, even one that has
        // since been renamed or deleted, so identity is compared rather than names.
        struct stat target;
        found = ::fstatat(::dirfd(fds), entry->d_name, &target, 0) == 0 &&
                target.st_dev == device && target.st_ino == inode;
    }
    ::closedir(fds);
    return found;
}

bool isPidName(const char* name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

// A Wine program holds the game's archive open with share modes that only Wine itself
// honours, and a native tool never takes our lock, so the only sign of such a holder is a
// descriptor in its /proc entry. Processes whose descriptors we may not list are passed
// over: what cannot be seen cannot be refused. Our own process is skipped, as the lock
// already keeps a second open of ours out.
bool openInAnotherProcess(dev_t device, ino_t inode) {
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return false;
    DIR* processes = ::fdopendir(procFd);
    if (!processes) {
        ::close(procFd);
        return false;
    }
    char self[24];
    std::snprintf(self, sizeof self, "%ld", static_cast<long>(::getpid()));

    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(processes);
        if (!entry) break;
        if (!isPidName(entry->d_name) || std::strcmp(entry->d_name, self) == 0) continue;
        char fdDirName[sizeof entry->d_name + 4];
        std::snprintf(fdDirName, sizeof fdDirName, "%s/fd", entry->d_name);
        const int fdDirFd = ::openat(procFd, fdDirName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fdDirFd >= 0) found = listsFile(fdDirFd, device, inode);
    }
    ::closedir(processes);
    return found;
}

bool takeAlone(int fd, OpenPurpose purpose) {
    struct stat status;
    if (::fstat(fd, &status) != 0) return false;
    if (purpose == OpenPurpose::readExisting && !S_ISREG(status.st_mode)) return false;
    if (S_ISDIR(status.st_mode)) return false;
    // Locked before the scan, so any open the scan misses came after the lock, and an
    // opener of our kind then meets the lock or finds us in its own scan.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    if (openInAnotherProcess(status.st_dev, status.st_ino)) return false;
    // Only now may a file that existed lose its contents. Devices have none to lose.
    if (purpose == OpenPurpose::createForWriting && S_ISREG(status.st_mode) &&
        ::ftruncate(fd, 0) != 0)
        return false;
    // Non-blocking was only wanted for the open itself (a FIFO would otherwise wait there).
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

int openHeldAlone(const std::string& path, OpenPurpose purpose) {
    // No O_TRUNC: the file may still turn out to be someone else's.
    const int access = purpose == OpenPurpose::readExisting ? O_RDONLY : O_WRONLY | O_CREAT;
    const int fd = ::open(path.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    if (!takeAlone(fd, purpose)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace velmora::posix
