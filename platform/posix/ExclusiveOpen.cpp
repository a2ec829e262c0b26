#include "platform/posix/ExclusiveOpen.h"

#include <fcntl.h>
#include <signal.h>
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
        // A non-blocking open of a regular file meets this only while another holds a lease
        // on it: another run of ours in the instant of its question below, or a file server.
        case EWOULDBLOCK:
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

// What the kernel says of the other descriptors open on a file.
enum class Company {
    none,     // no other descriptor, of any process, ours included
    some,     // at least one other, or an opener arriving while we asked
    unknown,  // the file system or our rights give no answer
};

// The break of a lease is signalled to its holder, by default with SIGIO, whose default
// action ends the process: an opener arriving in the instant we hold the lease would kill
// the run. The signal is set, for our open file only, to SIGURG, whose default action is to
// ignore it (the kernel then drops it on the spot), so no process-wide disposition is
// changed and nothing is left pending. A program that handles SIGURG itself is not sent one
// it did not ask for: there the lease is not asked for and the scan answers.
bool breakWouldBeIgnored() {
    struct sigaction current {};
    return ::sigaction(SIGURG, nullptr, &current) == 0 &&
           !(current.sa_flags & SA_SIGINFO) &&
           (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN);
}

// A write lease is granted only while no other descriptor is open on the file (on a
// read-only descriptor, ours must be its only reader and it must have no writer), so asking
// for one and giving it up at once answers in constant time what the scan of every process
// answers in time growing with every descriptor on the machine. It is never kept: while held,
// every other opener (the game, a virus scanner) would wait for us, up to the kernel's
// lease-break-time.
//
// The answers, tried on this machine's mounts with a file we own (the table is in
// docs/reliability.md): ext4, XFS, Btrfs, tmpfs, overlayfs, and the FUSE file systems ntfs-3g,
// exfat-fuse and fusefat all grant the lease to a lone descriptor and refuse it (EAGAIN) while
// another process has the file open; the FUSE ones know only this machine's opens, as does the
// scan. Refused without an answer: a file of another user without CAP_LEASE (EACCES), a file
// system that offers no leases or leases switched off (EINVAL), and any other error; each of
// these leaves the answer to the scan.
Company otherDescriptors(int fd) {
    if (!breakWouldBeIgnored()) return Company::unknown;
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return Company::unknown;
    Company answer = Company::unknown;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        // A lease already being broken means someone opened the file since we asked: they
        // wait in their open until we give it up, then hold it like any other.
        answer = ::fcntl(fd, F_GETLEASE) == F_WRLCK ? Company::none : Company::some;
        if (::fcntl(fd, F_SETLEASE, F_UNLCK) != 0) answer = Company::unknown;
    } else if (errno == EAGAIN || errno == EBUSY) {
        answer = Company::some;
    }
    ::fcntl(fd, F_SETSIG, 0);
    return answer;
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
    // Locked before the question and the scan, so any open they miss came after the lock,
    // and an opener of our kind then meets the lock, our lease or our descriptor.
    if (lockedOut(fd)) return fail(OpenFailure::held, fd);
    // A Wine program holds the game's archive open with share modes that only Wine itself
    // honours, and a native tool never takes our lock, so the only sign of such a holder is
    // its descriptor: the kernel tells whether there is one; the scan of /proc, where the
    // kernel cannot tell or there is one, finds whose it is. Our own process is passed over
    // there, as the lock already keeps a second open of ours out; a descriptor the scan cannot
    // find (another user's, or one closed since) does not refuse the file.
    if (otherDescriptors(fd) != Company::none) {
        if (const std::optional<DescriptorHolder> holder =
                processHoldingFile(status.st_dev, status.st_ino)) {
            result.holder = holder->pid;
            result.holderName = holder->command;
            return fail(OpenFailure::held, fd);
        }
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
