#include "platform/posix/PosixFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/posix/ExclusiveOpen.h"

namespace velmora::posix {

namespace {

// One read() or write() moves at most a little under 2 GiB on Linux and a count beyond
// SSIZE_MAX is undefined, so larger transfers are made in pieces.
constexpr std::size_t maxTransfer = std::size_t{1} << 30;
// The buffer of a copy the kernel would not make itself.
constexpr std::size_t copyBufferSize = std::size_t{1} << 20;

// A directory sync that the file system does not offer (EINVAL) is no failure: it keeps
// its names however it keeps them, and nothing better can be done.
bool syncDirectory(int dirFd) { return ::fsync(dirFd) == 0 || errno == EINVAL; }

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

void PosixFile::fail(int osError) const { throw FileError(osError, path_); }

int PosixFile::openFd() const {
    if (fd_ < 0) fail(EBADF);
    return fd_;
}

std::uint64_t PosixFile::length() {
    struct stat status;
    if (::fstat(openFd(), &status) != 0) fail(errno);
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
            fail(errno);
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
            fail(errno);
        }
        // A write that moves nothing without an error would only repeat itself.
        if (put == 0) fail(ENOSPC);
        done += static_cast<std::size_t>(put);
    }
}

void PosixFile::copyThroughBuffer(File& source, std::uint64_t sourceOffset, std::uint64_t offset,
                                  std::uint64_t count) {
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(copyBufferSize);
    while (count > 0) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(count, copyBufferSize));
        const std::size_t got = source.readAt(sourceOffset, buffer.get(), want);
        if (got == 0) fail(ENODATA);  // the source ended before the range did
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
    if (::fsync(openFd()) != 0) fail(errno);
    // The name lives in the directory; syncing it also makes a rename into it durable.
    if (!syncDirectory(dirFd_)) fail(errno);
}

void PosixFile::close() {
    if (fd_ < 0) return;
    const int fd = std::exchange(fd_, -1);
    // Not retried on EINTR: Linux releases the descriptor whatever close() returns.
    if (::close(fd) != 0) fail(errno);
}

bool PosixFile::nameLeadsHere() const {
    struct stat named;
    return ::fstatat(dirFd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           named.st_dev == device_ && named.st_ino == inode_;
}

bool PosixFile::rename(const std::string& newPath) {
    // Only within the directory the file was found in, and only while our name still leads
    // to it: whatever another program put under that name meanwhile is not ours to move.
    if (parentOf(newPath) != parentOf(path_) || !nameLeadsHere()) return false;
    const std::string newName = baseNameOf(newPath);
    if (::renameat2(dirFd_, name_.c_str(), dirFd_, newName.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
            return false;
        // The file system cannot refuse to replace, but link can; a crash between the two
        // calls leaves both names on the file, which the next run's recovery resolves.
        if (::linkat(dirFd_, name_.c_str(), dirFd_, newName.c_str(), 0) != 0) return false;
        if (::unlinkat(dirFd_, name_.c_str(), 0) != 0) {
            ::unlinkat(dirFd_, newName.c_str(), 0);
            return false;
        }
    }
    name_ = newName;
    path_ = newPath;
    // Durable before anything else happens, so that no later change can reach the disk
    // without it: a file system that keeps an arbitrary choice of unsynced changes could
    // otherwise keep a create under the old name and lose the move that freed it.
    syncDirectory(dirFd_);
    return true;
}

bool PosixFile::removeName() {
    return nameLeadsHere() && ::unlinkat(dirFd_, name_.c_str(), 0) == 0;
}

bool PosixFile::isReachedBy(const std::string& path) {
    struct stat named;
    return ::lstat(path.c_str(), &named) == 0 && named.st_dev == device_ &&
           named.st_ino == inode_;
}

void PosixFile::takeAttributesOf(const PosixFile& model) {
    struct stat status;
    if (fd_ < 0 || model.fd_ < 0 || ::fstat(model.fd_, &status) != 0) return;
    // Owner first: changing it clears the set-id bits that the mode may then set again. Not
    // being allowed to give the file away (not root) is no failure; the group alone may
    // still be ours to set.
    if (::fchown(fd_, status.st_uid, status.st_gid) != 0)
        (void)!::fchown(fd_, uid_t(-1), status.st_gid);
    (void)!::fchmod(fd_, status.st_mode & 07777);
}

}  // namespace velmora::posix
