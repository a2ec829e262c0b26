// The File of an open descriptor, held together with its directory. Internal to
// platform/posix.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/FileSystem.h"

namespace velmora::posix {

class PosixFile final : public File {
public:
    // Takes ownership of `fd` and `dirFd`, the directory holding the file under `name`;
    // `path` names the file in errors.
    PosixFile(int fd, int dirFd, std::string name, std::string path);
    ~PosixFile() override;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    std::uint64_t length() override;
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t count) override;
    void writeAt(std::uint64_t offset, const void* buffer, std::size_t count) override;
    void copyFrom(File& source, std::uint64_t sourceOffset, std::uint64_t offset,
                  std::uint64_t count) override;
    void flush() override;
    void close() override;

    bool rename(const std::string& newPath) override;
    bool removeName() override;
    bool discard() override;
    bool isReachedBy(const std::string& path) override;
    std::string lastFailure() const override;
    bool lastFailureWasForRoom() const override;

    // Gives the file `model`'s owner, group and permission bits, as far as this process may.
    // Empty when it has them, or the file system keeps no permissions to give; otherwise
    // why not, in words.
    std::string takeAttributesOf(const PosixFile& model);

private:
    [[noreturn]] void fail(int osError, const char* action) const;
    int openFd() const;
    // Whether our name in our directory still leads to this file.
    bool nameLeadsHere() const;
    // Moves the name `from` in our directory to `to`, never replacing what bears `to`.
    // 0, or the error.
    int moveName(const std::string& from, const std::string& to);
    // Remembers why an operation failed, for lastFailure(); returns false.
    bool failed(int osError, std::string action);
    // Copies through a buffer, for what the kernel would not copy itself.
    void copyThroughBuffer(File& source, std::uint64_t sourceOffset, std::uint64_t offset,
                           std::uint64_t count);

    int fd_;
    int dirFd_;
    std::string name_;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool kernelCopies_ = true;
    std::string lastFailure_;
    int lastError_ = 0;
};

}  // namespace velmora::posix
