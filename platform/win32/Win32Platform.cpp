#include "platform/win32/Win32Platform.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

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

// The error with the system's own words for it (FormatMessage, in the user's language) and
// what was being done.
[[noreturn]] void raiseError(DWORD error, const std::string& path, const char* action) {
    throw FileError(int(error), path, narrowToUtf8(describeOsError(error)), action);
}

std::string inWords(DWORD error) {
    return narrowToUtf8(describeOsError(error)) + " (error " + std::to_string(error) + ")";
}

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED overlapped{};
    overlapped.Offset = DWORD(offset);
    overlapped.OffsetHigh = DWORD(offset >> 32);
    return overlapped;
}

struct FileId {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> idOf(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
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

// FlushFileBuffers on a thread of its own: the exit code is the error, 0 for none.
DWORD WINAPI flushFile(LPVOID handle) {
    if (FlushFileBuffers(handle)) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT;
}

using SharedView = std::shared_ptr<ProgressView*>;

class Win32File final : public File {
public:
    Win32File(HANDLE handle, std::string path, SharedView view)
        : handle_(handle), path_(std::move(path)), id_(idOf(handle)), view_(std::move(view)) {}
    ~Win32File() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    std::uint64_t length() override {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(handle(), &size)) raiseError(GetLastError(), path_, "asking the length of");
        return std::uint64_t(size.QuadPart);
    }

    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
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

    void writeAt(std::uint64_t offset, const void* buffer, std::size_t count) override {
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

    void copyFrom(File& source, std::uint64_t sourceOffset, std::uint64_t offset,
                  std::uint64_t count) override;

    // Not retried: after a failed flush the system may have dropped the dirty pages, and a
    // second call that succeeds would vouch for data that never reached the disk.
    //
    // Writing out a large file's cached data takes as long as the disk needs (over half a
    // second for 1 GiB under Wine on a virtual disk, longer in its slow spells), and Windows
    // flushes a whole file or nothing: it cannot be cut into pieces short enough. So the flush
    // runs on a thread of its own while the window's thread waits in the view, answering;
    // without a view, or without a thread to spare, it runs here.
    void flush() override {
        const HANDLE file = handle();
        ProgressView* view = *view_;
        const HANDLE worker = view ? CreateThread(nullptr, 0, flushFile, file, 0, nullptr) : nullptr;
        if (worker == nullptr) {
            if (const DWORD error = flushFile(file)) raiseError(error, path_, "flushing");
            return;
        }
        // Whatever the view does, even raise, the file is not touched again before the flush
        // is over.
        struct Joined {
            HANDLE thread;
            ~Joined() {
                WaitForSingleObject(thread, INFINITE);
                CloseHandle(thread);
            }
        };
        DWORD error = ERROR_WRITE_FAULT;
        {
            Joined joined{worker};
            view->waitFor(worker);
            WaitForSingleObject(worker, INFINITE);
            if (!GetExitCodeThread(worker, &error)) error = GetLastError();
        }
        if (error != ERROR_SUCCESS) raiseError(error, path_, "flushing");
    }

    void close() override {
        const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
        if (handle == INVALID_HANDLE_VALUE) return;
        if (!CloseHandle(handle)) raiseError(GetLastError(), path_, "closing");
    }

    bool rename(const std::string& newPath) override {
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

    bool removeName() override {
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
    bool discard() override {
        if (handle_ == INVALID_HANDLE_VALUE) return removeName();
        FILE_END_OF_FILE_INFO end{};
        SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end);
        const bool marked = markForDeletion(handle_);
        if (!marked) lastFailure_ = "removing " + path_ + ": " + inWords(GetLastError());
        CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
        // Marked or not, the name is looked for again once the handle is gone.
        return marked ? !nameStillHere() : removeName();
    }

    std::string lastFailure() const override { return lastFailure_; }
    bool lastFailureWasForRoom() const override {
        return lastError_ == ERROR_DISK_FULL || lastError_ == ERROR_HANDLE_DISK_FULL;
    }

    bool isReachedBy(const std::string& path) override {
        const HANDLE other = openToLookAt(widenUtf8(path));
        if (other == INVALID_HANDLE_VALUE) return false;
        const bool same = id_ && idOf(other) == id_;
        CloseHandle(other);
        return same;
    }

private:
    // Whether our name still leads to this very file.
    bool nameStillHere() const {
        const HANDLE other = openToLookAt(widenUtf8(path_));
        if (other == INVALID_HANDLE_VALUE) return false;
        const bool same = id_ && idOf(other) == id_;
        CloseHandle(other);
        return same;
    }

    HANDLE handle() const {
        if (handle_ == INVALID_HANDLE_VALUE) raiseError(ERROR_INVALID_HANDLE, path_, "using the closed file");
        return handle_;
    }

    // The name goes at once where the system can (POSIX semantics, Windows 10 and later);
    // otherwise when the last handle closes.
    static bool markForDeletion(HANDLE handle) {
        DispositionInfoEx now{dispositionDelete | dispositionPosixSemantics};
        if (SetFileInformationByHandle(handle, fileDispositionInfoEx, &now, sizeof now)) return true;
        FILE_DISPOSITION_INFO onClose{TRUE};
        return retryWhileHeld([&] {
            return SetFileInformationByHandle(handle, FileDispositionInfo, &onClose, sizeof onClose) != FALSE;
        });
    }

    // The cluster size of a volume that can share blocks between files (ReFS, Dev Drive);
    // nothing elsewhere.
    std::optional<std::uint64_t> cloneCluster() {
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

OpenFailure failureOf(DWORD error, const std::wstring& path) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return OpenFailure::missing;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return OpenFailure::held;
        case ERROR_ACCESS_DENIED: {
            // A folder refuses an open for data the same way.
            const DWORD attributes = GetFileAttributesW(path.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return OpenFailure::notAFile;
            return OpenFailure::denied;
        }
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return OpenFailure::denied;
        default:
            return OpenFailure::other;
    }
}

// The path the system holds `handle` under, resolved through every link, junction and short
// name on the way, without the "\\?\" prefix; empty when the system cannot say.
std::wstring finalPathOf(HANDLE handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), DWORD(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length + 1);
    }
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
    if (path.starts_with(L"\\\\?\\")) return path.substr(4);
    return path;
}

// Where a link lying under `name` leads: the final path of what it opens, empty when it
// leads nowhere.
std::wstring whereLeads(const std::wstring& name) {
    const HANDLE target =
        CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) return {};
    std::wstring path = finalPathOf(target);
    CloseHandle(target);
    return path;
}

// Where the file `handle` holds lies when that is not under `name` itself: then the name is a
// link. Windows marks its own links as reparse points, and an open that does not follow them
// holds the link itself. Wine 8 marks a host's symbolic link to a file as nothing: the open,
// told not to follow, follows it all the same, and the handle holds the link's target, which
// a rename through the handle would move out of its folder. So the file's resolved path is
// compared with where its name lies: the name's folder, resolved the same way, and the name's
// entry as that folder lists it (its long name, in the case it has on the disk). Compared
// without regard to case, as the system matches names. Nothing when it lies under its name,
// or when the system cannot say either path (then the reparse mark alone decides).
std::optional<std::wstring> linkedTarget(HANDLE handle, const std::wstring& name) {
    const std::size_t separator = name.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return std::nullopt;
    const std::wstring held = finalPathOf(handle);
    if (held.empty()) return std::nullopt;
    const std::wstring folderName = name.substr(0, separator == 2 && name[1] == L':' ? 3 : separator);
    const HANDLE folder = CreateFileW(folderName.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring expected = finalPathOf(folder);
    CloseHandle(folder);
    WIN32_FIND_DATAW entry;
    const HANDLE search =
        FindFirstFileExW(name.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
    if (expected.empty() || search == INVALID_HANDLE_VALUE) {
        if (search != INVALID_HANDLE_VALUE) FindClose(search);
        return std::nullopt;
    }
    FindClose(search);
    if (!expected.ends_with(L'\\')) expected += L'\\';
    expected += entry.cFileName;
    if (CompareStringOrdinal(held.c_str(), int(held.size()), expected.c_str(), int(expected.size()), TRUE) ==
        CSTR_EQUAL)
        return std::nullopt;
    return held;
}

// What an open that does not follow links refused: a link, to where it leads (empty when
// nowhere, or when that cannot be told), or a reparse point of another kind.
struct RefusedLink {
    std::string kind;
    std::wstring target;
};

std::string describe(const RefusedLink& link, const std::string& path) {
    std::string line = path + " is " + link.kind;
    if (!link.target.empty()) line += " to " + narrowToUtf8(link.target);
    return line + ", which the update does not write through or replace: put a copy of the archive there "
                  "instead of the link to update it";
}

// What a reparse point under `name`, held by `handle`, is.
RefusedLink reparsePointOf(HANDLE handle, const std::wstring& name) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag);
    if (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK) return {"a symbolic link", whereLeads(name)};
    if (tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT) return {"a junction", whereLeads(name)};
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(tag.ReparseTag));
    return {std::string("a reparse point (tag 0x") + hex + ")", {}};
}

// An existing regular file, alone. `followLinks` false refuses a link (or junction, or other
// reparse point) under the name instead of opening what it leads to, and says in `refused`
// what it was.
std::unique_ptr<File> openExisting(const std::string& path, DWORD access, bool followLinks,
                                   const SharedView& view, OpenFailure* failure,
                                   std::optional<RefusedLink>* refused = nullptr) {
    OpenFailure ignored{};
    OpenFailure& why = failure ? *failure : ignored;
    const std::wstring name = widenUtf8(path);
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory fails to open, as it must.
    const HANDLE handle = CreateFileW(
        name.c_str(), access, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_SEQUENTIAL_SCAN | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why = failureOf(GetLastError(), name);
        return nullptr;
    }
    // A device name ("NUL", "CON", a pipe) opens too, but is no archive; nor is a link.
    BY_HANDLE_FILE_INFORMATION info{};
    const bool onDisk = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info);
    std::optional<RefusedLink> link;
    if (onDisk && !followLinks) {
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            link = reparsePointOf(handle, name);
        } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            if (std::optional<std::wstring> target = linkedTarget(handle, name))
                link = RefusedLink{"a symbolic link", std::move(*target)};
        }
    }
    if (!onDisk || link || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        CloseHandle(handle);
        if (refused) *refused = std::move(link);
        why = OpenFailure::notAFile;
        return nullptr;
    }
    return std::make_unique<Win32File>(handle, path, view);
}

// The game's 32-bit installer writes its key where 32-bit programs see it. A 32-bit program
// sees that view without asking, on 64-bit Windows and on 32-bit Windows (which has no other);
// only a 64-bit build must ask for it.
#ifdef _WIN64
constexpr REGSAM gameRegistryView = KEY_WOW64_32KEY;
#else
constexpr REGSAM gameRegistryView = 0;
#endif

HKEY hiveKey(Hive hive) {
    switch (hive) {
        case Hive::localMachine:
            break;
    }
    return HKEY_LOCAL_MACHINE;
}

struct RegistryRead {
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    bool keyOpened = false;
    DWORD type = REG_NONE;
    std::string value;  // as a narrow read delivers it
};

// One value of one registry view. The string types come as UTF-8, exactly the delivered code
// units with whatever NULs they hold (an odd last byte is no character); every other type as
// its bytes.
RegistryRead readValue(HKEY hive, const std::string& keyPath, const std::string& valueName, REGSAM view) {
    RegistryRead read;
    HKEY key = nullptr;
    read.status = RegOpenKeyExW(hive, widenUtf8(keyPath).c_str(), 0, KEY_READ | view, &key);
    if (read.status != ERROR_SUCCESS) return read;
    read.keyOpened = true;
    const std::wstring name = widenUtf8(valueName);
    // The value may grow between asking its size and reading it: ask again then.
    std::vector<BYTE> data;
    read.status = ERROR_MORE_DATA;
    DWORD bytes = 0;
    for (int attempt = 0; attempt < 4 && read.status == ERROR_MORE_DATA; ++attempt) {
        read.status = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, &bytes);
        if (read.status != ERROR_SUCCESS) break;
        data.resize(std::max<DWORD>(bytes, 1));
        read.status = RegQueryValueExW(key, name.c_str(), nullptr, &read.type, data.data(), &bytes);
    }
    RegCloseKey(key);
    if (read.status != ERROR_SUCCESS) return read;
    if (read.type == REG_SZ || read.type == REG_EXPAND_SZ || read.type == REG_MULTI_SZ) {
        std::wstring utf16(bytes / sizeof(wchar_t), L'\0');
        if (!utf16.empty()) std::memcpy(utf16.data(), data.data(), utf16.size() * sizeof(wchar_t));
        read.value = narrowToUtf8(utf16);
    } else {
        read.value.assign(reinterpret_cast<const char*>(data.data()), bytes);
    }
    return read;
}

// A value for the explanations: the text of a string, else its type and size.
std::string describeValue(const RegistryRead& read) {
    switch (read.type) {
        case REG_SZ: return read.value.substr(0, read.value.find('\0')) + " (REG_SZ)";
        case REG_EXPAND_SZ: return read.value.substr(0, read.value.find('\0')) + " (REG_EXPAND_SZ)";
        case REG_MULTI_SZ:
            return read.value.substr(0, read.value.find('\0')) + " (REG_MULTI_SZ, its first string)";
        default: break;
    }
    return "(type " + std::to_string(read.type) + ", " + std::to_string(read.value.size()) + " bytes)";
}

}  // namespace

Win32Platform::Win32Platform(std::wstring applicationName)
    : applicationName_(std::move(applicationName)) {}

std::unique_ptr<File> Win32Platform::openForReading(const std::string& path, OpenFailure* failure) {
    return openExisting(path, GENERIC_READ, true, progressView_, failure);
}

std::unique_ptr<File> Win32Platform::openForUpdate(const std::string& path, OpenFailure* failure) {
    // DELETE lets the file be renamed and removed through this very handle. Nothing is ever
    // written through it, but FlushFileBuffers asks for write access: a file that refuses it
    // (read-only) is opened without, and cannot be flushed.
    OpenFailure why{};
    std::optional<RefusedLink> link;
    std::unique_ptr<File> file =
        openExisting(path, GENERIC_READ | GENERIC_WRITE | DELETE, false, progressView_, &why, &link);
    if (!file && why == OpenFailure::denied)
        file = openExisting(path, GENERIC_READ | DELETE, false, progressView_, &why, &link);
    if (failure) *failure = why;
    // A mod manager may deploy the archive as a link to its own copy. The update neither
    // follows it nor replaces it: the copy could be shared by other installs, and a link left
    // in place would not be the update.
    if (link) explain(describe(*link, path));
    return file;
}

std::unique_ptr<File> Win32Platform::createNew(const std::string& path, File*) {
    // CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT: a name already taken, by a file or by a
    // link or junction (even one leading nowhere), refuses the create rather than being
    // written through.
    const HANDLE handle =
        CreateFileW(widenUtf8(path).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                    nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32File>(handle, path, progressView_);
}

bool Win32Platform::findFirst(const std::string& pattern) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(widenUtf8(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

bool Win32Platform::readRegistryValue(Hive hive, const std::string& keyPath,
                                      const std::string& valueName, char* buffer,
                                      std::size_t size, std::size_t& delivered) {
    const std::string where = "HKLM\\" + keyPath;
    trace("reading " + valueName + " under " + where +
          " in the 32-bit view, where the game's installer writes");
    const RegistryRead read = readValue(hiveKey(hive), keyPath, valueName, gameRegistryView);
    if (read.status != ERROR_SUCCESS) {
        if (read.status != ERROR_FILE_NOT_FOUND) {
            explain("cannot read " + valueName + " under " + where + ": " + inWords(DWORD(read.status)));
            return false;
        }
        explain(std::string(read.keyOpened ? "no value " + valueName + " under " : "no key ") + where +
                " in the 32-bit view");
        // A script that wrote the key with a 64-bit reg.exe put it where the game never looks
        // (on 32-bit Windows there is no other view, and this finds nothing either).
        const RegistryRead other = readValue(hiveKey(hive), keyPath, valueName, KEY_WOW64_64KEY);
        if (other.status == ERROR_SUCCESS)
            explain("the 64-bit view has " + valueName + " = " + describeValue(other) +
                    ", which the 32-bit game does not read (written without /reg:32?)");
        return false;
    }
    trace(valueName + " = " + describeValue(read));
    if (read.value.size() > size) {
        explain(valueName + " takes " + std::to_string(read.value.size()) + " bytes, more than the " +
                std::to_string(size) + " the program reads");
        return false;
    }
    if (!read.value.empty()) std::memcpy(buffer, read.value.data(), read.value.size());
    delivered = read.value.size();
    return true;
}

std::optional<Payload> Win32Platform::loadPayload(std::uint32_t payloadId) {
    // Null when no module of that name is loaded, which selects the running program: a
    // renamed copy of the program still finds its own payloads.
    const HMODULE module = GetModuleHandleW((applicationName_ + L".exe").c_str());
    const HRSRC resource =
        FindResourceW(module, MAKEINTRESOURCEW(payloadId & 0xFFFF), L"BINARY");
    if (resource == nullptr) return std::nullopt;
    const HGLOBAL loaded = LoadResource(module, resource);
    if (loaded == nullptr) return std::nullopt;
    const DWORD length = SizeofResource(module, resource);
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr) return std::nullopt;
    return Payload{static_cast<const std::uint8_t*>(bytes), std::uint32_t(length)};
}

void Win32Platform::reportProgress(std::uint64_t done, std::uint64_t total) {
    if (ProgressView* view = *progressView_) view->show(done, total);
}

void Win32Platform::explain(std::string_view line) {
    explainToDebugger(line);
    if (log_) log_(line);
}

void Win32Platform::trace(std::string_view line) { explain(line); }

void explainToDebugger(std::string_view line) {
    // The one place a window program always has for such lines: a debugger or DebugView shows
    // them, and Wine 8 writes them to standard error with WINEDEBUG=warn+seh.
    OutputDebugStringW((widenUtf8(line) + L"\n").c_str());
}

// The icons are the box's own flags.
static_assert(UINT(MessageIcon::error) == MB_ICONERROR);
static_assert(UINT(MessageIcon::information) == MB_ICONINFORMATION);

void Win32Platform::showMessage(std::string_view cp932Text, MessageIcon icon) {
    if (ProgressView* view = *progressView_) view->clear();
    MessageBoxW(owner_, widenCp932(cp932Text).c_str(), applicationName_.c_str(),
                MB_OK | UINT(icon));
}

std::wstring describeOsError(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return L"エラー " + std::to_wstring(error);
    std::wstring description(text, length);
    LocalFree(text);
    while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r' ||
                                     description.back() == L' '))
        description.pop_back();
    return description;
}

}  // namespace velmora
