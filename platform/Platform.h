// The operating-system services the patcher's core relies on. The core (pack/, patchset/,
// update/) reaches the system only through this interface, so it can be run against an
// in-memory fake that fails any chosen call. No system header is included here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora {

// Raised by length, read, write, flush and close, and for a short write. Carries the
// system's own error code (errno or GetLastError) and the file it concerns; opening a
// file never raises it, it reports failure as a result instead.
class FileError : public std::runtime_error {
public:
    FileError(int osError, std::string fileName);

    int osError() const { return osError_; }
    const std::string& fileName() const { return fileName_; }

private:
    int osError_;
    std::string fileName_;
};

// An open file. Destroying an open file closes it and swallows any error: the explicit
// close() is where a failure is reported.
class File {
public:
    virtual ~File() = default;

    virtual std::uint64_t length() = 0;
    // Reads up to `count` bytes at the current position; fewer only at the end of the file.
    virtual std::size_t read(void* buffer, std::size_t count) = 0;
    // Writes all `count` bytes or raises (a short write raises as "disk full").
    virtual void write(const void* buffer, std::size_t count) = 0;
    // Puts the contents, and the file's name in its directory, on stable storage.
    virtual void flush() = 0;
    // Raises on failure, after the file has been marked closed.
    virtual void close() = 0;
};

// Uninitialised memory holding one whole archive image.
class ImageBuffer {
public:
    virtual ~ImageBuffer() = default;
    virtual std::uint8_t* data() = 0;
};

// A read-only view of one embedded payload, valid until the process ends.
struct Payload {
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
};

// The one registry hive the patcher reads.
enum class Hive { localMachine };

// The icons of the outcome boxes, valued as the Win32 MB_ICON flags.
enum class MessageIcon : std::uint32_t { error = 0x10, information = 0x40 };

class Platform {
public:
    virtual ~Platform() = default;

    // An existing file, for reading, denying every other open while held. Null when the
    // file is missing, is not a regular file, is open anywhere else, or access is denied.
    virtual std::unique_ptr<File> openForReading(const std::string& path) = 0;
    // Creates the file anew (truncating one that exists), for writing, denying sharing.
    virtual std::unique_ptr<File> createForWriting(const std::string& path) = 0;

    // Fails, changing nothing, when something already bears `newPath`.
    virtual bool renameFile(const std::string& oldPath, const std::string& newPath) = 0;
    virtual bool deleteFile(const std::string& path) = 0;
    // True when a directory search finds at least one file or directory for `pattern`;
    // '*' and '?' in its last component act as wildcards.
    virtual bool findFirst(const std::string& pattern) = 0;

    // Copies the value's bytes into `buffer` and stores how many were delivered. False when
    // the key or value is missing, reading is denied, or the data exceed `size`.
    virtual bool readRegistryValue(Hive hive, const std::string& keyPath,
                                   const std::string& valueName, char* buffer,
                                   std::size_t size, std::size_t& delivered) = 0;

    // Memory for an archive image of `size` bytes; raises std::bad_alloc. The default takes
    // it from the heap; a platform may do better, since faulting a large image in page by
    // page can cost more than reading the archive into it.
    virtual std::unique_ptr<ImageBuffer> allocateImage(std::size_t size);

    // The payload embedded in the running program under `payloadId`.
    virtual std::optional<Payload> loadPayload(std::uint32_t payloadId) = 0;

    // A modal box with one OK button, captioned with the application name and owned by the
    // confirmation dialog; returns once the user has closed it. `cp932Text` is code page 932.
    virtual void showMessage(std::string_view cp932Text, MessageIcon icon) = 0;

    // One line, in English, for whoever reads the program's diagnostics: what was looked at
    // and why something failed. Never shown in a box; ignored unless a platform has a place
    // for it.
    virtual void explain(std::string_view line);
};

}  // namespace velmora
