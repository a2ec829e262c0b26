#include "platform/posix/PosixFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "platform/posix/ExclusiveOpen.h"
#include "platform/posix/PosixFiles.h"

namespace velmora::posix {

namespace {

// One read() or write() moves at most a little under 2 GiB on Linux and a count beyond
// SSIZE_MAX is undefined, so larger transfers are made in pieces.
constexpr std::size_t maxTransfer = std::size_t{1} << 30;
// The buffer of a copy the kernel would not make itself.
constexpr std::size_t copyBufferSize = std::size_t{1} << 20;

// The one policy for syncing a directory, in flush and in rename alike. A file system that
// does not offer the sync (EINVAL, ENOTSUP/EOPNOTSUPP, ENOSYS) keeps its names however it
// keeps them, and nothing better can be done: no failure. Anything else (EIO, ENOSPC) is one.
// 0, or the error.
int syncDirectory(int dirFd) {
    if (::fsync(dirFd) == 0) return 0;
    const int error = errno;
    if (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS) return 0;
    return error;
}

// What a file system answers when it cannot rename without replacing, or make a second name.
bool renameWithoutReplaceMissing(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}
bool linksMissing(int error) {
    return error == EPERM || error == EMLINK || error == ENOTSUP || error == EOPNOTSUPP ||
           error == ENOSYS;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string inWords(int osError) {
    return describeOsError(osError) + " (error " + std::to_string(osError) + ")";
}

}  // namespace

PosixFile::PosixFile(int fd, int dirFd, std::string name, std::string path)
    : fd_(fd), dirFd_(dirFd), name_(std::move(name)), path_(std::move(path)) {
    struct stat status;
    if (::fstat(fd_, &status) == 0) {
        device_ = status.st_dev;
        inode_ = status.st_ino;
    }
}

PosixFile::~PosixFile() {
    if (fd_ >= 0) ::close(fd_);
    if (dirFd_ >= 0) ::close(dirFd_);
}

void PosixFile::fail(int osError, const char* action) const {
    throw FileError(osError, path_, describeOsError(osError), action);
}

int PosixFile::openFd() const {
    if (fd_ < 0) fail(EBADF, "using the closed file");
    return fd_;
}

bool PosixFile::failed(int osError, std::string action) {
    lastFailure_ = std::move(action) + ": " + inWords(osError);
    return false;
}

std::string PosixFile::lastFailure() const { return lastFailure_; }

std::uint64_t PosixFile::length() {
    struct stat status;
    if (::fstat(openFd(), &status) != 0) fail(errno, "asking the length of");
    return static_cast<std::uint64_t>(status.st_size);
}

std::size_t PosixFile::readAt(std::uint64_t offset, void* buffer, std::size_t count) {
    const int fd = openFd();
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, bytes + done, std::min(count - done, maxTransfer),
                                    off_t(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(errno, "reading");
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void PosixFile::writeAt(std::uint64_t offset, const void* buffer, std::size_t count) {
    const int fd = openFd();
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(fd, bytes + done, std::min(count - done, maxTransfer),
                                     off_t(offset + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            fail(errno, "writing");
        }
        // A write that moves nothing without an error would only repeat itself.
        if (put == 0) fail(ENOSPC, "writing");
        done += static_cast<std::size_t>(put);
    }
}

void PosixFile::copyThroughBuffer(File& source, std::uint64_t sourceOffset, std::uint64_t offset,
                                  std::uint64_t count) {
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(copyBufferSize);
    while (count > 0) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(count, copyBufferSize));
        const std::size_t got = source.readAt(sourceOffset, buffer.get(), want);
        if (got == 0) fail(ENODATA, "copying into");  // the source ended before the range did
        writeAt(offset, buffer.get(), got);
        sourceOffset += got;
        offset += got;
        count -= got;
    }
}

void PosixFile::copyFrom(File& source, std::uint64_t sourceOffset, std::uint64_t offset,
                         std::uint64_t count) {
    const int fd = openFd();
    auto* posixSource = dynamic_cast<PosixFile*>(&source);
    if (posixSource == nullptr) {
        // Not one of ours: through the File interface.
        copyThroughBuffer(source, sourceOffset, offset, count);
        return;
    }
    const int sourceFd = posixSource->openFd();
    // copy_file_range lets the kernel copy without the data passing through us, and lets
    // btrfs and XFS share the blocks instead. Any refusal (an old kernel, two file systems, a
    // sandbox that forbids the call), or a stop before the end, hands the rest to an ordinary
    // copy from where it stopped, which also tells a true error or end of file.
    while (count > 0 && kernelCopies_) {
        loff_t in = loff_t(sourceOffset);
        loff_t out = loff_t(offset);
        const ssize_t copied = ::copy_file_range(
            sourceFd, &in, fd, &out, std::size_t(std::min<std::uint64_t>(count, maxTransfer)), 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied <= 0) {
            if (copied < 0) kernelCopies_ = false;
            break;
        }
        sourceOffset += std::uint64_t(copied);
        offset += std::uint64_t(copied);
        count -= std::uint64_t(copied);
    }
    if (count > 0) copyThroughBuffer(source, sourceOffset, offset, count);
}

void PosixFile::flush() {
    // A failed fsync is never retried: the kernel may already have dropped the dirty pages
    // and cleared the error, so a second call could report success for lost data.
    if (::fsync(openFd()) != 0) fail(errno, "flushing");
    // The name lives in the directory; syncing it also makes a rename into it durable.
    if (const int error = syncDirectory(dirFd_)) fail(error, "flushing the folder of");
}

void PosixFile::close() {
    if (fd_ < 0) return;
    const int fd = std::exchange(fd_, -1);
    // Not retried on EINTR: Linux releases the descriptor whatever close() returns.
    if (::close(fd) != 0) fail(errno, "closing");
}

bool PosixFile::nameLeadsHere() const {
    struct stat named;
    return ::fstatat(dirFd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == device_ && named.st_ino == inode_;
}

int PosixFile::moveName(const std::string& from, const std::string& to) {
    if (::renameat2(dirFd_, from.c_str(), dirFd_, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int error = errno;
    if (!renameWithoutReplaceMissing(error)) return error;
    // The file system cannot refuse to replace (ntfs-3g, exFAT and FAT through FUSE), but
    // link can; a crash between the two calls leaves both names on the file, which the next
    // run's recovery resolves.
    if (::linkat(dirFd_, from.c_str(), dirFd_, to.c_str(), 0) == 0) {
        if (::unlinkat(dirFd_, from.c_str(), 0) == 0) return 0;
        error = errno;
        ::unlinkat(dirFd_, to.c_str(), 0);
        return error;
    }
    error = errno;
    if (!linksMissing(error)) return error;
    // No links either (exFAT, FAT): the new name is made ours first, by an exclusive create
    // that refuses anything already there, and the plain rename then replaces only that
    // empty placeholder, as long as the name still leads to it. A crash between the two
    // leaves an empty file under the new name, which recovery recognises as nobody's data.
    // Closed before the rename: a FUSE file system would otherwise keep the replaced
    // placeholder alive under a hidden name.
    const int placeholder = ::openat(dirFd_, to.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                     0600);
    if (placeholder < 0) return errno;
    struct stat made {};
    const bool known = ::fstat(placeholder, &made) == 0;
    ::close(placeholder);
    struct stat named {};
    auto stillOurs = [&] {
        return known && ::fstatat(dirFd_, to.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               sameFile(named, made) && named.st_size == 0;
    };
    if (!stillOurs()) return EEXIST;  // someone else's now: left alone
    if (::renameat(dirFd_, from.c_str(), dirFd_, to.c_str()) == 0) return 0;
    error = errno;
    if (stillOurs()) ::unlinkat(dirFd_, to.c_str(), 0);
    return error;
}

bool PosixFile::rename(const std::string& newPath) {
    // Only within the directory the file was found in, and only while our name still leads
    // to it: whatever another program put under that name meanwhile is not ours to move.
    if (parentOf(newPath) != parentOf(path_))
        return failed(EXDEV, "moving " + path_ + " to " + newPath + ", another folder");
    if (!nameLeadsHere())
        return failed(ENOENT, "moving " + path_ + " (its name leads elsewhere now)");
    const std::string newName = baseNameOf(newPath);
    if (const int error = moveName(name_, newName))
        return failed(error, "moving " + path_ + " to " + newPath);
    const std::string oldName = std::exchange(name_, newName);
    const std::string oldPath = std::exchange(path_, newPath);
    // Durable before anything else happens, so that no later change can reach the disk
    // without it: a file system that keeps an arbitrary choice of unsynced changes could
    // otherwise keep a create under the old name and lose the move that freed it. A move
    // that cannot be made durable is given back, as far as that can be done.
    if (const int error = syncDirectory(dirFd_)) {
        failed(error, "syncing the folder after moving " + oldPath + " to " + newPath);
        if (moveName(name_, oldName) == 0) {
            name_ = oldName;
            path_ = oldPath;
            (void)syncDirectory(dirFd_);
        }
        return false;
    }
    return true;
}

bool PosixFile::removeName() {
    if (!nameLeadsHere()) return failed(ENOENT, "removing " + path_ + " (its name leads elsewhere now)");
    if (::unlinkat(dirFd_, name_.c_str(), 0) != 0) return failed(errno, "removing " + path_);
    return true;
}

bool PosixFile::discard() {
    if (fd_ < 0) return removeName();
    // Its space goes first: a full volume may need it to let the name go.
    if (::ftruncate(fd_, 0) != 0) failed(errno, "emptying " + path_);
    // Held without being open, so that the name is still checked against this very file
    // once it is closed (a FUSE file system numbers its files only while they are in use).
    const int pin = ::openat(dirFd_, name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat pinned {};
    const bool ours = pin >= 0 && ::fstat(pin, &pinned) == 0 && pinned.st_dev == device_ &&
                      pinned.st_ino == inode_;
    ::close(std::exchange(fd_, -1));
    bool removed = false;
    struct stat named {};
    if (!ours) {
        failed(ENOENT, "removing " + path_ + " (its name leads elsewhere now)");
    } else if (::fstatat(dirFd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
               !sameFile(named, pinned)) {
        failed(ENOENT, "removing " + path_ + " (its name leads elsewhere now)");
    } else if (::unlinkat(dirFd_, name_.c_str(), 0) != 0) {
        failed(errno, "removing " + path_);
    } else {
        removed = true;
    }
    if (pin >= 0) ::close(pin);
    return removed;
}

bool PosixFile::isReachedBy(const std::string& path) {
    // Only names in our directory are asked about, and they are resolved in it.
    if (parentOf(path) != parentOf(path_)) return false;
    struct stat named;
    return ::fstatat(dirFd_, baseNameOf(path).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == device_ && named.st_ino == inode_;
}

std::string PosixFile::takeAttributesOf(const PosixFile& model) {
    struct stat status;
    if (fd_ < 0 || model.fd_ < 0) return "cannot give " + path_ + " the permissions of " + model.path_;
    if (::fstat(model.fd_, &status) != 0)
        return "cannot read the permissions of " + model.path_ + ": " + inWords(errno);
    // Owner first: changing it clears the set-id bits that the mode may then set again. Not
    // being allowed to give the file away (not root) is no failure; the group alone may
    // still be ours to set.
    if (::fchown(fd_, status.st_uid, status.st_gid) != 0)
        (void)!::fchown(fd_, uid_t(-1), status.st_gid);
    const mode_t wanted = status.st_mode & 07777;
    if (::fchmod(fd_, wanted) == 0) return {};
    const int error = errno;
    struct stat made;
    if (::fstat(fd_, &made) == 0) {
        const mode_t has = made.st_mode & 07777;
        if (has == wanted) return {};
        // A file system without permissions (FAT through FUSE says ENOSYS, the kernel's FAT
        // EPERM) shows every file with the mount's fixed ones, whatever it was created with;
        // one that keeps them shows the 0600 this file was made with.
        if (error == ENOSYS) return {};
        if ((error == EPERM || error == ENOTSUP || error == EOPNOTSUPP) && (has & ~mode_t(0600)) != 0)
            return {};
    }
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", unsigned(wanted));
    return "cannot give the new archive " + path_ + " the permissions " + octal + " of " +
           model.path_ + ": " + inWords(error);
}

}  // namespace velmora::posix
