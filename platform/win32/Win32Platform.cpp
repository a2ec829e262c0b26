#include "platform/win32/Win32Platform.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/win32/WideText.h"

namespace velmora {

namespace {

// One ReadFile or WriteFile moves at most a DWORD's worth; stay well below it.
constexpr std::size_t ioChunk = 0x40000000;

[[noreturn]] void raiseLastError(const std::string& path) {
    throw FileError(int(GetLastError()), path);
}

class Win32File final : public File {
public:
    Win32File(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    ~Win32File() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    std::uint64_t length() override {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(handle_, &size)) raiseLastError(path_);
        return std::uint64_t(size.QuadPart);
    }

    std::size_t read(void* buffer, std::size_t count) override {
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::size_t done = 0;
        while (done < count) {
            const DWORD want = DWORD(std::min(count - done, ioChunk));
            DWORD got = 0;
            if (!ReadFile(handle_, out + done, want, &got, nullptr)) raiseLastError(path_);
            if (got == 0) break;  // end of file
            done += got;
        }
        return done;
    }

    void write(const void* buffer, std::size_t count) override {
        const auto* in = static_cast<const std::uint8_t*>(buffer);
        std::size_t done = 0;
        while (done < count) {
            const DWORD want = DWORD(std::min(count - done, ioChunk));
            DWORD written = 0;
            if (!WriteFile(handle_, in + done, want, &written, nullptr)) raiseLastError(path_);
            // A disk file takes all or fails; fewer bytes only when the volume filled up.
            if (written != want) throw FileError(ERROR_DISK_FULL, path_);
            done += written;
        }
    }

    // Not retried: after a failed flush the system may have dropped the dirty pages, and a
    // second call that succeeds would vouch for data that never reached the disk.
    void flush() override {
        if (!FlushFileBuffers(handle_)) raiseLastError(path_);
    }

    void close() override {
        const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
        if (!CloseHandle(handle)) raiseLastError(path_);
    }

private:
    HANDLE handle_;
    std::string path_;
};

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

HKEY hiveKey(Hive hive) {
    switch (hive) {
        case Hive::localMachine:
            break;
    }
    return HKEY_LOCAL_MACHINE;
}

}  // namespace

Win32Platform::Win32Platform(std::wstring applicationName)
    : applicationName_(std::move(applicationName)) {}

std::unique_ptr<File> Win32Platform::openForReading(const std::string& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory fails to open, as it must.
    const HANDLE handle = CreateFileW(widenUtf8(path).c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    // A device name ("NUL", "CON", a pipe) opens too, but is no archive.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    return std::make_unique<Win32File>(handle, path);
}

std::unique_ptr<File> Win32Platform::createForWriting(const std::string& path) {
    const HANDLE handle = CreateFileW(widenUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<Win32File>(handle, path);
}

bool Win32Platform::renameFile(const std::string& oldPath, const std::string& newPath) {
    const std::wstring from = widenUtf8(oldPath);
    const std::wstring to = widenUtf8(newPath);
    // No MOVEFILE_REPLACE_EXISTING: an occupied name fails at once (ERROR_ALREADY_EXISTS is
    // not retried), which the core relies on to never lose a file.
    return retryWhileHeld(
        [&] { return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE; });
}

bool Win32Platform::deleteFile(const std::string& path) {
    const std::wstring name = widenUtf8(path);
    return retryWhileHeld([&] { return DeleteFileW(name.c_str()) != FALSE; });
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
    HKEY key = nullptr;
    if (RegOpenKeyExW(hiveKey(hive), widenUtf8(keyPath).c_str(), 0,
                      KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return false;
    const std::wstring name = widenUtf8(valueName);
    // The value may grow between asking its size and reading it: ask again then.
    std::vector<BYTE> data;
    LSTATUS status = ERROR_MORE_DATA;
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    for (int attempt = 0; attempt < 4 && status == ERROR_MORE_DATA; ++attempt) {
        status = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, &bytes);
        if (status != ERROR_SUCCESS) break;
        data.resize(std::max<DWORD>(bytes, 1));
        status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &bytes);
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return false;

    // As a narrow read delivers it: the string types converted, exactly the delivered code
    // units with whatever NULs they hold (an odd last byte is no character); every other type
    // as its bytes.
    std::string value;
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        std::wstring utf16(bytes / sizeof(wchar_t), L'\0');
        if (!utf16.empty()) std::memcpy(utf16.data(), data.data(), utf16.size() * sizeof(wchar_t));
        value = narrowToUtf8(utf16);
    } else {
        value.assign(reinterpret_cast<const char*>(data.data()), bytes);
    }
    if (value.size() > size) return false;
    if (!value.empty()) std::memcpy(buffer, value.data(), value.size());
    delivered = value.size();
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

void Win32Platform::showMessage(std::string_view cp932Text, MessageIcon icon) {
    MessageBoxW(owner_, widenCp932(cp932Text).c_str(), applicationName_.c_str(),
                MB_OK | UINT(icon));
}

std::wstring describeOsError(DWORD error) {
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
