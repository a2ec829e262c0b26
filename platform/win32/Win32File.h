// One open file on Windows: positioned reads and writes on a handle that denies all sharing,
// renames and removal through that very handle, block sharing where the volume offers it, and
// a flush during which the window keeps answering.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/FileSystem.h"
#include "platform/win32/ResponsiveFlush.h"

namespace velmora {

// The view of the moment, shared by the file system and every file it opens: a file may
// outlive the file system.
using SharedView = std::shared_ptr<ProgressView*>;

// What tells one file from another on a volume, whatever names lead to it.
struct FileId {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> idOf(HANDLE handle);

class Win32File final : public File {
public:
    // Takes over `handle`.
    Win32File(HANDLE handle, std::string path, SharedView view);
    ~Win32File() override;
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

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
    std::string lastFailure() const override { return lastFailure_; }
    bool lastFailureWasForRoom() const override;
    bool isReachedBy(const std::string& path) override;

private:
    bool nameStillHere() const { return leadsHere(path_); }
    // Whether `path` leads to this very file.
    bool leadsHere(const std::string& path) const;
    HANDLE handle() const;
    static bool markForDeletion(HANDLE handle);
    std::optional<std::uint64_t> cloneCluster();
    bool cloneRange(Win32File& source, std::uint64_t offset, std::uint64_t count);
    void copyThroughBuffer(File& source, std::uint64_t sourceOffset, std::uint64_t offset,
                           std::uint64_t count);

    HANDLE handle_;
    std::string path_;
    std::optional<FileId> id_;
    SharedView view_;
    bool cloneChecked_ = false;
    std::optional<std::uint64_t> cluster_;
    std::string lastFailure_;
    DWORD lastError_ = ERROR_SUCCESS;  // of the last rename that failed
};

}  // namespace velmora
