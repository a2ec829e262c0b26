#include "platform/posix/ExclusiveOpen.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace velmora::posix {

namespace {

struct Identity {
    dev_t device;
    ino_t inode;
};

// True when one of the descriptors listed in a /proc/<pid>/fd directory leads to the file.
// Takes ownership of `fdDirFd`.
bool listsFile(int fdDirFd, Identity file) {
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
        // The entries are links that lead to the open file itself, even one since renamed or
        // deleted, so identity is compared rather than names. Without AT_STATX_DONT_SYNC a
        // descriptor on a dead network mount would block the scan until the server answered.
        struct statx target;
        found = ::statx(::dirfd(fds), entry->d_name, AT_STATX_DONT_SYNC, STATX_INO, &target) == 0 &&
                makedev(target.stx_dev_major, target.stx_dev_minor) == file.device &&
                target.stx_ino == file.inode;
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

std::string commandName(int procFd, const char* pid) {
    const std::string path = std::string(pid) + "/comm";
    const int fd = ::openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char name[64] = {};
    const ssize_t n = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    std::string text(name, n > 0 ? std::size_t(n) : 0);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// A Wine program holds the game's archive open with share modes that only Wine itself
// honours, and a native tool never takes our lock, so the only sign of such a holder is a
// descriptor in its /proc entry. Processes whose descriptors we may not list are passed
// over: what cannot be seen cannot be refused. Our own process is skipped, as the lock
// already keeps a second open of ours out.
bool openInAnotherProcess(Identity file, HeldOpen& result) {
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
        if (fdDirFd >= 0 && listsFile(fdDirFd, file)) {
            found = true;
            result.holder = pid_t(std::atol(entry->d_name));
            result.holderName = commandName(procFd, entry->d_name);
        }
    }
    ::closedir(processes);
    return found;
}

OpenFailure failureOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return OpenFailure::missing;
        case ELOOP:
        case EISDIR:
        case ENXIO:
            return OpenFailure::notAFile;
        case EACCES:
        case EPERM:
        case EEXIST:
        case EROFS:
            return OpenFailure::denied;
        case ETXTBSY:
        case EBUSY:
            return OpenFailure::held;
        default:
            return OpenFailure::other;
    }
}

// The lock. EWOULDBLOCK is the one answer that means another holder; a file system that
// cannot lock (flock over NFS on a read-only descriptor gives EBADF, some give ENOLCK or
// EOPNOTSUPP) leaves the decision to the scan.
bool lockedOut(int fd) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return false;
    return errno == EWOULDBLOCK;
}

}  // namespace

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

HeldOpen openHeldAlone(const std::string& path, OpenPurpose purpose) {
    HeldOpen result;
    result.name = baseNameOf(path);
    if (result.name.empty() || result.name == "." || result.name == "..") {
        result.failure = OpenFailure::notAFile;
        return result;
    }
    // The file is opened inside a directory we keep, so that its later renames act on the
    // directory it was found in, whatever is swapped in under that directory's path meanwhile.
    const int dirFd = ::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        result.failure = failureOf(errno);
        return result;
    }
    auto fail = [&](OpenFailure failure, int fd) {
        if (fd >= 0) ::close(fd);
        ::close(dirFd);
        result.failure = failure;
        return result;
    };

    if (purpose == OpenPurpose::create) {
        // O_EXCL refuses any name already taken, a symbolic link (even a dangling one) too.
        const int fd = ::openat(dirFd, result.name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                0600);
        if (fd < 0) return fail(failureOf(errno), -1);
        if (lockedOut(fd)) {
            // Someone opened and locked it in the moment since we made it: it goes again,
            // as long as the name still leads to what we made.
            struct stat made, named;
            if (::fstat(fd, &made) == 0 &&
                ::fstatat(dirFd, result.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                made.st_dev == named.st_dev && made.st_ino == named.st_ino)
                ::unlinkat(dirFd, result.name.c_str(), 0);
            return fail(OpenFailure::held, fd);
        }
        result.fd = fd;
        result.dirFd = dirFd;
        return result;
    }

    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                      (purpose == OpenPurpose::update ? O_NOFOLLOW : 0);
    const int fd = ::openat(dirFd, result.name.c_str(), flags);
    if (fd < 0) return fail(failureOf(errno), -1);
    struct stat status;
    if (::fstat(fd, &status) != 0) return fail(failureOf(errno), fd);
    if (!S_ISREG(status.st_mode)) return fail(OpenFailure::notAFile, fd);
    // Locked before the scan, so any open the scan misses came after the lock, and an opener
    // of our kind then meets the lock or finds us in its own scan.
    if (lockedOut(fd)) return fail(OpenFailure::held, fd);
    if (openInAnotherProcess({status.st_dev, status.st_ino}, result))
        return fail(OpenFailure::held, fd);
    // Non-blocking was only wanted for the open itself (a FIFO would otherwise wait there).
    const int fileFlags = ::fcntl(fd, F_GETFL);
    if (fileFlags < 0 || ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) != 0)
        return fail(OpenFailure::other, fd);
    result.fd = fd;
    result.dirFd = dirFd;
    return result;
}

}  // namespace velmora::posix
