#include "platform/win32/ModuleNames.h"

#include <windows.h>

namespace velmora {

namespace {

std::size_t fileNameStart(std::wstring_view path) {
    const std::size_t slash = path.find_last_of(L"\\/:");
    return slash == std::wstring_view::npos ? 0 : slash + 1;
}

// Where the file name's last extension starts, or the path's end. A dot in a directory
// name is no extension.
std::size_t extensionStart(std::wstring_view path) {
    const std::size_t start = fileNameStart(path);
    const std::size_t dot = path.find_last_of(L'.');
    return dot == std::wstring_view::npos || dot < start ? path.size() : dot;
}

}  // namespace

std::wstring modulePath() {
    // GetModuleFileNameW truncates silently when the buffer is short; grow until it fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring applicationNameOf(std::wstring_view path) {
    const std::size_t start = fileNameStart(path);
    return std::wstring(path.substr(start, extensionStart(path) - start));
}

std::wstring helpPathOf(std::wstring_view path) {
    return std::wstring(path.substr(0, extensionStart(path))) + L".HLP";
}

}  // namespace velmora
