#include "app/win32/RunLog.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/win32/WideText.h"
#include "platform/win32/Win32Errors.h"

namespace velmora {

namespace {

std::wstring defaultPath() {
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return L"VelmoraPatch.log";
    return std::wstring(folder, length) + L"VelmoraPatch.log";
}

std::wstring fullPathOf(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
        if (length == 0) return path;
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

// The first bytes of every log: the byte order mark and a date.
bool beginsLikeALog(const char* bytes, DWORD count) {
    if (count < 14 || std::memcmp(bytes, "\xEF\xBB\xBF", 3) != 0) return false;
    for (int i = 3; i < 13; ++i) {
        const bool digit = bytes[i] >= '0' && bytes[i] <= '9';
        if (i == 7 || i == 10 ? bytes[i] != '-' : !digit) return false;
    }
    return bytes[13] == ' ';
}

// Why what bears `path` may not be replaced by a log, UTF-8; empty when it may: nothing (or a
// link leading nowhere), an empty file, or an earlier log. A mistyped /LOG=FILE must never
// cost the player a file: the game's archive, a save. Looked at through any link, whose target
// is what the name stands for to whoever reads it.
std::string whyNotReplaced(const std::wstring& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
        return "cannot tell what it is: " + inWords(error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    char head[14];
    DWORD got = 0;
    const bool folder =
        GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    const bool read = !folder && ReadFile(file, head, sizeof head, &got, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (folder) return "it is a folder";
    if (!read) return "cannot tell what it is: " + inWords(error);
    if (got == 0 || beginsLikeALog(head, got)) return {};
    return "it is no log of this program";
}

// Gives the file `handle` holds the name `path`, replacing what bears it (a link or junction
// itself, never what it leads to; the system refuses a folder). A scanner that opened the
// file just made may hold it a moment.
bool giveName(HANDLE handle, const std::wstring& path) {
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + path.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = DWORD(path.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, path.data(), info->FileNameLength);
    for (int attempt = 1;; ++attempt) {
        if (SetFileInformationByHandle(handle, FileRenameInfo, info, DWORD(buffer.size()))) return true;
        const DWORD error = GetLastError();
        if (attempt == 5 || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)) return false;
        Sleep(100);
    }
}

}  // namespace

RunLog::~RunLog() { close(); }

RunLog::RunLog(RunLog&& other) noexcept
    : file_(std::exchange(other.file_, INVALID_HANDLE_VALUE)),
      path_(std::move(other.path_)),
      failure_(std::move(other.failure_)) {}

RunLog& RunLog::operator=(RunLog&& other) noexcept {
    if (this != &other) {
        close();
        file_ = std::exchange(other.file_, INVALID_HANDLE_VALUE);
        path_ = std::move(other.path_);
        failure_ = std::move(other.failure_);
    }
    return *this;
}

void RunLog::close() noexcept {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE));
}

RunLog RunLog::open(const std::wstring& path) {
    RunLog log;
    log.path_ = fullPathOf(path.empty() ? defaultPath() : path);
    if (const std::string why = whyNotReplaced(log.path_); !why.empty()) {
        log.failure_ = "no log: " + narrowToUtf8(log.path_) + " is left as it is, " + why;
        return log;
    }
    // CREATE_NEW with FILE_FLAG_OPEN_REPARSE_POINT makes a new file or nothing: any name
    // already taken, by a link leading nowhere too, refuses it. A few names are tried, so that
    // one left by a run that crashed in between does not stand in the way.
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_SUCCESS;
    for (unsigned attempt = 0; attempt < 8 && file == INVALID_HANDLE_VALUE; ++attempt) {
        const std::wstring fresh = log.path_ + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(attempt) + L".new";
        file = CreateFileW(fresh.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        log.failure_ = "cannot create a log beside " + narrowToUtf8(log.path_) + ": " + inWords(error);
        return log;
    }
    if (!giveName(file, log.path_)) {
        error = GetLastError();
        // Ours alone and empty: it goes when the handle closes.
        FILE_DISPOSITION_INFO remove{TRUE};
        SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
        CloseHandle(file);
        log.failure_ = "cannot put the log at " + narrowToUtf8(log.path_) + ": " + inWords(error);
        return log;
    }
    log.file_ = file;
    // The byte order mark tells Notepad, on every Windows the program runs on, that the text
    // is UTF-8 and not the system's code page.
    static constexpr char bom[] = "\xEF\xBB\xBF";
    log.append(std::string_view(bom, 3));
    return log;
}

void RunLog::write(std::string_view line) {
    if (!isOpen()) return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u  ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    std::string text = stamp;
    text.reserve(text.size() + line.size() + 2);
    for (const char c : line) text += c == '\r' || c == '\n' ? ' ' : c;
    text += "\r\n";
    append(text);
}

void RunLog::append(std::string_view bytes) {
    // Written at once, without a buffer of ours: what the system has taken survives a crash of
    // the program.
    DWORD written = 0;
    const bool wrote = WriteFile(file_, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    if (wrote && written == bytes.size()) return;
    // A file takes all or fails; fewer bytes only when the volume filled up.
    const DWORD error = wrote ? DWORD(ERROR_DISK_FULL) : GetLastError();
    failure_ = "writing the log " + narrowToUtf8(path_) + " failed: " + inWords(error);
    close();
}

}  // namespace velmora
