#include "TestFiles.h"

#include <windows.h>

#include <algorithm>

namespace velmora::wintest {

std::optional<Bytes> readWholeFile(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    LARGE_INTEGER size{};
    std::optional<Bytes> bytes;
    if (GetFileSizeEx(file, &size)) {
        Bytes content(std::size_t(size.QuadPart));
        DWORD got = 0;
        if (content.empty() ||
            (ReadFile(file, content.data(), DWORD(content.size()), &got, nullptr) &&
             got == content.size()))
            bytes = std::move(content);
    }
    CloseHandle(file);
    return bytes;
}

bool writeWholeFile(const std::wstring& path, const Bytes& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = bytes.empty() || (WriteFile(file, bytes.data(), DWORD(bytes.size()),
                                                &written, nullptr) &&
                                      written == bytes.size());
    return CloseHandle(file) && ok;
}

bool makeFolders(const std::wstring& path) {
    for (std::size_t slash = path.find(L'\\', 3); ; slash = path.find(L'\\', slash + 1)) {
        const std::wstring prefix = path.substr(0, slash);
        if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
        if (slash == std::wstring::npos) return true;
    }
}

bool removeTree(const std::wstring& path) {
    for (const std::wstring& name : folderNames(path)) {
        const std::wstring child = path + L"\\" + name;
        const DWORD attributes = GetFileAttributesW(child.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            removeTree(child);
        else
            DeleteFileW(child.c_str());
    }
    RemoveDirectoryW(path.c_str());
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

std::vector<std::wstring> folderNames(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring makeTempFolder(const std::wstring& prefix) {
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    for (unsigned attempt = 0;; ++attempt) {
        const std::wstring path = std::wstring(base) + prefix + L"-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(attempt);
        if (CreateDirectoryW(path.c_str(), nullptr)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
}

std::wstring programPath(const char* buildPath) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, buildPath, -1, nullptr, 0);
    if (length <= 1) return {};
    std::wstring path(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, buildPath, -1, path.data(), length);
    path.resize(std::size_t(length - 1));
    std::replace(path.begin(), path.end(), L'/', L'\\');
    if (!path.empty() && path.front() == L'\\') path.insert(0, L"Z:");
    return path;
}

}  // namespace velmora::wintest
