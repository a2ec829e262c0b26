#include "platform/win32/WideText.h"

#include <windows.h>

#include <climits>
#include <new>

namespace velmora {

namespace {

std::wstring widen(UINT codePage, std::string_view text) {
    if (text.empty()) return {};
    // Every caller's text is far below INT_MAX; refuse rather than truncate silently.
    if (text.size() > std::size_t(INT_MAX)) throw std::bad_alloc();
    const int length = int(text.size());
    const int needed = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring out(std::size_t(needed), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), length, out.data(), needed);
    return out;
}

}  // namespace

std::wstring widenUtf8(std::string_view utf8) { return widen(CP_UTF8, utf8); }

// Code page 932 by number: the ANSI code page of a Western system would turn every outcome
// text into mojibake.
std::wstring widenCp932(std::string_view cp932) { return widen(932, cp932); }

std::string narrowToUtf8(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    if (utf16.size() > std::size_t(INT_MAX)) throw std::bad_alloc();
    const int length = int(utf16.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string out(std::size_t(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, out.data(), needed, nullptr, nullptr);
    return out;
}

}  // namespace velmora
