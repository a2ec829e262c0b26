#include "platform/posix/ExclusiveOpen.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/posix/ProcessScan.h"

namespace velmora::posix {

namespace {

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
    // A Wine program holds the game's archive open with share modes that only Wine itself
    // honours, and a native tool never takes our lock, so the only sign of such a holder is
    // a descriptor in its /proc entry. Our own process is passed over there, as the lock
    // already keeps a second open of ours out.
    if (const std::optional<DescriptorHolder> holder =
            processHoldingFile(status.st_dev, status.st_ino)) {
        result.holder = holder->pid;
        result.holderName = holder->command;
        return fail(OpenFailure::held, fd);
    }
    // Non-blocking was only wanted for the open itself (a FIFO would otherwise wait there).
    const int fileFlags = ::fcntl(fd, F_GETFL);
    if (fileFlags < 0 || ::fcntl(fd, F_SETFL, fileFlags & ~O_NONBLOCK) != 0)
        return fail(OpenFailure::other, fd);
    result.fd = fd;
    result.dirFd = dirFd;
    return result;
}

}  // namespace velmora::posix
