#include "platform/win32/WideText.h"

#include <windows.h>

#include <climits>
#include <new>

#include "platform/Text.h"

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

// The one UTF-16 decoder every program shares: wchar_t is a UTF-16 unit here.
std::string narrowToUtf8(std::wstring_view utf16) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return utf8FromUtf16(std::u16string(utf16.begin(), utf16.end()));
}

}  // namespace velmora
