#include "platform/win32/Win32File.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/win32/Win32Errors.h"
#include "platform/win32/WideText.h"

namespace velmora {

namespace {

// One ReadFile or WriteFile moves at most a DWORD's worth; stay well below it.
constexpr std::size_t ioChunk = 0x40000000;
// The buffer of a copy the volume does not make itself.
constexpr std::size_t copyBufferSize = std::size_t{1} << 20;

// Names the MinGW headers lack (Windows 10 1709 and later, and ReFS block cloning).
constexpr FILE_INFO_BY_HANDLE_CLASS fileDispositionInfoEx = FILE_INFO_BY_HANDLE_CLASS(21);
constexpr DWORD dispositionDelete = 0x1;
constexpr DWORD dispositionPosixSemantics = 0x2;
struct DispositionInfoEx {
    DWORD flags;
};
constexpr DWORD supportsBlockRefcounting = 0x08000000;
constexpr DWORD duplicateExtentsToFile = 0x00098344;  // FSCTL_DUPLICATE_EXTENTS_TO_FILE
constexpr DWORD getIntegrityInformation = 0x0009027C;  // FSCTL_GET_INTEGRITY_INFORMATION
struct DuplicateExtentsData {
    HANDLE fileHandle;
    LARGE_INTEGER sourceFileOffset;
    LARGE_INTEGER targetFileOffset;
    LARGE_INTEGER byteCount;
};
// The layout the system expects from a program of either width: a 32-bit program's handle
// is padded to the offsets' 8-byte alignment, which 64-bit Windows takes as its 32-bit form
// of the request.
static_assert(offsetof(DuplicateExtentsData, sourceFileOffset) == 8);
static_assert(sizeof(DuplicateExtentsData) == 32);
struct IntegrityInformation {
    WORD checksumAlgorithm;
    WORD reserved;
    DWORD flags;
    DWORD checksumChunkSizeInBytes;
    DWORD clusterSizeInBytes;
};

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED overlapped{};
    overlapped.Offset = DWORD(offset);
    overlapped.OffsetHigh = DWORD(offset >> 32);
    return overlapped;
}

// Opens whatever bears the name just to look at it, beside any handle that denies sharing.
HANDLE openToLookAt(const std::wstring& path, DWORD access = FILE_READ_ATTRIBUTES) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// A file that was just written or renamed is often opened at once by a virus scanner or the
// search indexer, which then refuses deleting or renaming it for a moment with a sharing
// violation or access denied. Waiting up to about two seconds rides that out; a file held
// for longer (or truly protected) makes the operation fail as it would have anyway.
template <typename Operation>
bool retryWhileHeld(Operation operation) {
    constexpr int attempts = 20;
    constexpr DWORD pauseMs = 100;
    for (int attempt = 1;; ++attempt) {
        if (operation()) return true;
        const DWORD error = GetLastError();
        if (attempt == attempts ||
            (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED))
            return false;
        Sleep(pauseMs);
    }
}

std::string parentOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

bool sameParent(const std::string& a, const std::string& b) {
    const std::string x = parentOf(a), y = parentOf(b);
    return x.size() == y.size() && CompareStringOrdinal(widenUtf8(x).c_str(), -1, widenUtf8(y).c_str(), -1,
                                                        TRUE) == CSTR_EQUAL;
}

}  // namespace

std::optional<FileId> idOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

Win32File::Win32File(HANDLE handle, std::string path, SharedView view)
    : handle_(handle), path_(std::move(path)), id_(idOf(handle)), view_(std::move(view)) {}

Win32File::~Win32File() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

std::uint64_t Win32File::length() {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle(), &size)) raiseError(GetLastError(), path_, "asking the length of");
    return std::uint64_t(size.QuadPart);
}

std::size_t Win32File::readAt(std::uint64_t offset, void* buffer, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const DWORD want = DWORD(std::min(count - done, ioChunk));
        DWORD got = 0;
        OVERLAPPED position = at(offset + done);
        if (!ReadFile(handle(), out + done, want, &got, &position)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            raiseError(error, path_, "reading");
        }
        if (got == 0) break;  // end of file
        done += got;
    }
    return done;
}

void Win32File::writeAt(std::uint64_t offset, const void* buffer, std::size_t count) {
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const DWORD want = DWORD(std::min(count - done, ioChunk));
        DWORD written = 0;
        OVERLAPPED position = at(offset + done);
        if (!WriteFile(handle(), in + done, want, &written, &position))
            raiseError(GetLastError(), path_, "writing");
        // A disk file takes all or fails; fewer bytes only when the volume filled up.
        if (written != want) raiseError(ERROR_DISK_FULL, path_, "writing");
        done += written;
    }
}


void Win32File::flush() { flushWhileAnswering(handle(), *view_, path_); }

void Win32File::close() {
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    if (handle == INVALID_HANDLE_VALUE) return;
    if (!CloseHandle(handle)) raiseError(GetLastError(), path_, "closing");
}

bool Win32File::rename(const std::string& newPath) {
    if (handle_ == INVALID_HANDLE_VALUE || !sameParent(path_, newPath)) return false;
    const std::wstring name = widenUtf8(newPath);
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), info->FileNameLength);
    // Through the handle: the file it holds moves, whatever its old name leads to now,
    // and the rename never replaces what bears the new one (ERROR_ALREADY_EXISTS is not
    // retried). NTFS journals the change before any that follows.
    if (!retryWhileHeld([&] {
            return SetFileInformationByHandle(handle_, FileRenameInfo, info, DWORD(buffer.size())) != FALSE;
        })) {
        lastError_ = GetLastError();
        lastFailure_ = "moving " + path_ + " to " + newPath + ": " + inWords(lastError_);
        return false;
    }
    path_ = newPath;
    return true;
}

bool Win32File::removeName() {
    if (handle_ != INVALID_HANDLE_VALUE) {
        if (markForDeletion(handle_)) return true;
        lastFailure_ = "removing " + path_ + ": " + inWords(GetLastError());
        return false;
    }
    // Closed already (a close that failed): the name is removed only while it still
    // leads to this file.
    const HANDLE again = openToLookAt(widenUtf8(path_), DELETE | FILE_READ_ATTRIBUTES);
    if (again == INVALID_HANDLE_VALUE) return false;
    const bool removed = id_ && idOf(again) == id_ && markForDeletion(again);
    CloseHandle(again);
    return removed;
}

// Emptied first, so that its space is free whatever follows; the name then goes when the
// handle closes (at once, with POSIX semantics).
bool Win32File::discard() {
    if (handle_ == INVALID_HANDLE_VALUE) return removeName();
    FILE_END_OF_FILE_INFO end{};
    SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end);
    const bool marked = markForDeletion(handle_);
    if (!marked) lastFailure_ = "removing " + path_ + ": " + inWords(GetLastError());
    CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
    // Marked or not, the name is looked for again once the handle is gone.
    return marked ? !nameStillHere() : removeName();
}

bool Win32File::lastFailureWasForRoom() const {
    return lastError_ == ERROR_DISK_FULL || lastError_ == ERROR_HANDLE_DISK_FULL;
}

bool Win32File::isReachedBy(const std::string& path) { return leadsHere(path); }

bool Win32File::leadsHere(const std::string& path) const {
    const HANDLE other = openToLookAt(widenUtf8(path));
    if (other == INVALID_HANDLE_VALUE) return false;
    const bool same = id_ && idOf(other) == id_;
    CloseHandle(other);
    return same;
}

HANDLE Win32File::handle() const {
    if (handle_ == INVALID_HANDLE_VALUE) raiseError(ERROR_INVALID_HANDLE, path_, "using the closed file");
    return handle_;
}

// The name goes at once where the system can (POSIX semantics, Windows 10 and later);
// otherwise when the last handle closes.
bool Win32File::markForDeletion(HANDLE handle) {
    DispositionInfoEx now{dispositionDelete | dispositionPosixSemantics};
    if (SetFileInformationByHandle(handle, fileDispositionInfoEx, &now, sizeof now)) return true;
    FILE_DISPOSITION_INFO onClose{TRUE};
    return retryWhileHeld([&] {
        return SetFileInformationByHandle(handle, FileDispositionInfo, &onClose, sizeof onClose) != FALSE;
    });
}

// The cluster size of a volume that can share blocks between files (ReFS, Dev Drive);
// nothing elsewhere.
std::optional<std::uint64_t> Win32File::cloneCluster() {
    if (!cloneChecked_) {
        cloneChecked_ = true;
        DWORD flags = 0;
        IntegrityInformation integrity{};
        DWORD returned = 0;
        if (GetVolumeInformationByHandleW(handle_, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
            (flags & supportsBlockRefcounting) &&
            DeviceIoControl(handle_, getIntegrityInformation, nullptr, 0, &integrity, sizeof integrity,
                            &returned, nullptr) &&
            integrity.clusterSizeInBytes != 0)
            cluster_ = integrity.clusterSizeInBytes;
    }
    return cluster_;
}

void Win32File::copyThroughBuffer(File& source, std::uint64_t sourceOffset, std::uint64_t offset,
                                  std::uint64_t count) {
    std::vector<std::uint8_t> buffer(copyBufferSize);
    while (count > 0) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(count, buffer.size()));
        const std::size_t got = source.readAt(sourceOffset, buffer.data(), want);
        if (got == 0) raiseError(ERROR_HANDLE_EOF, path_, "copying into");  // the source ended before the range
        writeAt(offset, buffer.data(), got);
        sourceOffset += got;
        offset += got;
        count -= got;
    }
}

// Shares the clusters of [offset, offset + count) of `source` with the same range here. The
// range must start on a cluster; only whole clusters are shared, the caller copies the rest.
// The file's end is set first, as the volume requires, so the file then holds the update's
// start followed by zeros until the clone lands: recovery takes that for a cut-short update.
bool Win32File::cloneRange(Win32File& source, std::uint64_t offset, std::uint64_t count) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = LONGLONG(offset + count);
    if (!SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end)) return false;
    // Each request stays below 4 GiB.
    constexpr std::uint64_t mostPerRequest = std::uint64_t{1} << 31;
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t piece = std::min(count - done, mostPerRequest);
        DuplicateExtentsData request{};
        request.fileHandle = source.handle_;
        request.sourceFileOffset.QuadPart = LONGLONG(offset + done);
        request.targetFileOffset.QuadPart = LONGLONG(offset + done);
        request.byteCount.QuadPart = LONGLONG(piece);
        DWORD returned = 0;
        if (!DeviceIoControl(handle_, duplicateExtentsToFile, &request, sizeof request, nullptr, 0,
                             &returned, nullptr)) {
            // Back to what was really written; the caller copies the rest.
            end.EndOfFile.QuadPart = LONGLONG(offset + done);
            SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end);
            return false;
        }
        done += piece;
    }
    return true;
}

void Win32File::copyFrom(File& source, std::uint64_t sourceOffset, std::uint64_t offset,
                         std::uint64_t count) {
    auto* windowsSource = dynamic_cast<Win32File*>(&source);
    if (windowsSource && sourceOffset == offset && handle_ != INVALID_HANDLE_VALUE) {
        if (const auto cluster = cloneCluster(); cluster && offset % *cluster == 0) {
            const std::uint64_t whole = count - count % *cluster;
            if (whole > 0 && cloneRange(*windowsSource, offset, whole)) {
                sourceOffset += whole;
                offset += whole;
                count -= whole;
            } else {
                cluster_.reset();  // refused once: copy from now on
            }
        }
    }
    if (count > 0) copyThroughBuffer(source, sourceOffset, offset, count);
}

}  // namespace velmora
