// Finding and opening the archive and its companions on Windows: which names are refused
// (links, folders, devices) and why an open failed, in the terms the update acts on.
#include "platform/win32/Win32Files.h"

#include <windows.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "platform/win32/Win32File.h"
#include "platform/win32/WideText.h"

namespace velmora {

namespace {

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

}  // namespace

std::unique_ptr<File> Win32Files::openForReading(const std::string& path, OpenFailure* failure) {
    return openExisting(path, GENERIC_READ, true, progressView_, failure);
}

std::unique_ptr<File> Win32Files::openForUpdate(const std::string& path, OpenFailure* failure) {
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
    if (link) host_.explain(describe(*link, path));
    return file;
}

std::unique_ptr<File> Win32Files::createNew(const std::string& path, File*, OpenFailure* failure) {
    // CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT: a name already taken, by a file or by a
    // link or junction (even one leading nowhere), refuses the create rather than being
    // written through.
    const HANDLE handle =
        CreateFileW(widenUtf8(path).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                    nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (failure) *failure = failureOf(GetLastError(), widenUtf8(path));
        return nullptr;
    }
    return std::make_unique<Win32File>(handle, path, progressView_);
}

bool Win32Files::findFirst(const std::string& pattern) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(widenUtf8(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

}  // namespace velmora
