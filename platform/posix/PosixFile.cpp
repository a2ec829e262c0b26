#include "platform/posix/PosixFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace velmora::posix {

namespace {

// One read() or write() moves at most a little under 2 GiB on Linux and a count beyond
// SSIZE_MAX is undefined, so larger transfers are made in pieces.
constexpr std::size_t maxTransfer = std::size_t{1} << 30;

std::string parentDirectory(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

PosixFile::PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

PosixFile::~PosixFile() {
    if (fd_ >= 0) ::close(fd_);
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

std::size_t PosixFile::read(void* buffer, std::size_t count) {
    const int fd = openFd();
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd, bytes + done, std::min(count - done, maxTransfer));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void PosixFile::write(const void* buffer, std::size_t count) {
    const int fd = openFd();
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd, bytes + done, std::min(count - done, maxTransfer));
        if (put < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        // A write that moves nothing without an error would only repeat itself.
        if (put == 0) fail(ENOSPC);
        done += static_cast<std::size_t>(put);
    }
}

void PosixFile::flush() {
    // A failed fsync is never retried: the kernel may already have dropped the dirty pages
    // and cleared the error, so a second call could report success for lost data.
    if (::fsync(openFd()) != 0) fail(errno);
    // The name lives in the directory; syncing it also makes a rename into it durable.
    const int dirFd =
        ::open(parentDirectory(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) fail(errno);
    if (::fsync(dirFd) != 0) {
        const int error = errno;
        ::close(dirFd);
        fail(error);
    }
    ::close(dirFd);
}

void PosixFile::close() {
    if (fd_ < 0) return;
    const int fd = std::exchange(fd_, -1);
    // Not retried on EINTR: Linux releases the descriptor whatever close() returns.
    if (::close(fd) != 0) fail(errno);
}

}  // namespace velmora::posix
