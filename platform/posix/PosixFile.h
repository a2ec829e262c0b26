// The File of an open descriptor. Internal to platform/posix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace velmora::posix {

class PosixFile final : public File {
public:
    // Takes ownership of `fd`; `path` names the file in errors and locates its directory.
    PosixFile(int fd, std::string path);
    ~PosixFile() override;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    std::uint64_t length() override;
    std::size_t read(void* buffer, std::size_t count) override;
    void write(const void* buffer, std::size_t count) override;
    void flush() override;
    void close() override;

private:
    [[noreturn]] void fail(int osError) const;
    int openFd() const;

    int fd_;
    std::string path_;
};

}  // namespace velmora::posix
