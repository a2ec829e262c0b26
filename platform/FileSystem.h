// The files the patcher works on: finding, opening and creating them, and one open file. The
// core reaches them only through this port, so that it can be run against an in-memory fake
// that fails any chosen call. No system header is included here.
//
// How it fails, on every platform alike:
// - Opening a file (openForReading, openForUpdate, createNew) never raises: it hands out no
//   file and says why in an OpenFailure. The caller decides what a missing file means.
// - Working on an open file (length, reads, writes, copies, flush, close) raises FileError:
//   the update cannot go on, and the error passes up to whoever shows it.
// - Changing a file's names (rename, removeName, discard) answers false and keeps the
//   system's words for lastFailure(): a refused rename is a step the update undoes, not an
//   error.
// - A search (findFirst) answers false for nothing found and for a search that failed alike.
// - Any of them may raise std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace velmora {

// Raised by length, reads, writes, copies, flush and close, and for a short write. Carries
// the system's own error code (errno or GetLastError) and the file it concerns; opening a
// file never raises it, it reports failure as a result instead. A platform also gives the
// system's own words for the code and what it was doing ("writing", "flushing"), and what()
// says all of it in one line: "writing D:\Data\Data09.pak failed: No space left on device
// (error 28)".
class FileError : public std::runtime_error {
public:
    FileError(int osError, std::string fileName, std::string systemText = {},
              std::string action = {});

    int osError() const { return osError_; }
    const std::string& fileName() const { return fileName_; }
    // The system's description of osError(), UTF-8; empty when the platform gave none.
    const std::string& systemText() const { return systemText_; }

private:
    int osError_;
    std::string fileName_;
    std::string systemText_;
};

// Why an open handed out no file.
enum class OpenFailure {
    missing,   // nothing bears the name
    notAFile,  // a directory, a device, or a link the open refuses to follow
    held,      // open elsewhere: another program, or another run of this one
    denied,    // no access, or the name already taken (a create)
    other,
};

// A few words for the failure, for diagnostics.
const char* describe(OpenFailure failure);

// An open file, held alone: while it is open no one else can open it. Destroying an open
// file closes it and swallows any error: the explicit close() is where a failure is
// reported.
class File {
public:
    virtual ~File() = default;

    virtual std::uint64_t length() = 0;
    // Reads up to `count` bytes from `offset`; fewer only at the end of the file.
    virtual std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t count) = 0;
    // Writes all `count` bytes at `offset` or raises (a short write raises as "disk full").
    virtual void writeAt(std::uint64_t offset, const void* buffer, std::size_t count) = 0;
    // Writes `count` bytes of `source`, taken from `sourceOffset`, at `offset`: the same as
    // reading and writing them, but the system may share the blocks instead of copying them.
    // Raises like readAt and writeAt, and as "end of file" when `source` ends first.
    virtual void copyFrom(File& source, std::uint64_t sourceOffset, std::uint64_t offset,
                          std::uint64_t count) = 0;
    // Puts the contents, and the file's name in its directory, on stable storage.
    virtual void flush() = 0;
    // Raises on failure, after the file has been marked closed.
    virtual void close() = 0;

    // The file's names are changed through the open file itself, so that they act on this
    // very file whatever its old name leads to by now.
    //
    // Gives the file the name `newPath`, in the same directory, never replacing anything
    // that bears it, also where the file system cannot refuse to replace by itself; the
    // change is on stable storage when this returns. False when the name could not be
    // changed or the change not be put on stable storage: the file then keeps its old name
    // (or, where even giving that back failed, the new one, which later calls act on).
    virtual bool rename(const std::string& newPath) = 0;
    // Removes the file's name (where the system cannot do it at once, when the file is
    // closed). Its contents stay readable here; the system reclaims them on close.
    virtual bool removeName() = 0;
    // Gives up a file that is provably the caller's own and worth nothing (a cut-short new
    // archive): empties it, closes it, and only then removes its name, as long as that still
    // leads to this very file. Space first and the file closed: a full volume may refuse to
    // remove the name of an open file (ntfs-3g hides one under another name first, which
    // needs room). Closed whatever happens; true when the name is gone.
    virtual bool discard() = 0;
    // Whether `path` leads to this very file: another name of it, such as a hard link.
    // Resolved where the file's own name is: in the directory it was opened in.
    virtual bool isReachedBy(const std::string& path) = 0;
    // Why the last rename, removeName or discard that failed did so, in the system's words
    // with its error number; empty when nothing is known.
    virtual std::string lastFailure() const = 0;
    // Whether that failure was for want of room on the volume: the same call may succeed
    // once the caller gives room back.
    virtual bool lastFailureWasForRoom() const = 0;
};

// Closes a file the caller is done with, where a failure to close changes nothing for it.
inline void closeQuietly(std::unique_ptr<File>& file) {
    if (!file) return;
    try {
        file->close();
    } catch (const FileError&) {
    }
    file.reset();
}

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // An existing regular file, for reading, held alone. Null when the file is missing, is
    // not a regular file, is open anywhere else, or access is denied; `failure`, when given,
    // says which.
    virtual std::unique_ptr<File> openForReading(const std::string& path,
                                                 OpenFailure* failure = nullptr) = 0;
    // The same, for a file the caller will also rename or remove through the File. A link
    // under the name is refused rather than followed.
    virtual std::unique_ptr<File> openForUpdate(const std::string& path,
                                                OpenFailure* failure = nullptr) = 0;
    // A new, empty file, for writing, held alone: never an existing file, and never through
    // a link or junction lying under the name. A create that the system refuses after it
    // made the file removes what it made. Where the system allows, the new file takes
    // `modelledOn`'s permissions, owner and group; where the file system keeps permissions
    // and this one cannot be given them, the create is refused (and says why) rather than
    // leaving a file that would let fewer users read the game. `failure`, when given, says
    // why no file was made.
    virtual std::unique_ptr<File> createNew(const std::string& path, File* modelledOn,
                                            OpenFailure* failure = nullptr) = 0;

    // True when a directory search finds at least one file or directory for `pattern`;
    // '*' and '?' in its last component act as wildcards.
    virtual bool findFirst(const std::string& pattern) = 0;
};

}  // namespace velmora
