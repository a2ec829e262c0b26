/*
 * Turns a Windows error code into the system's own message, trimmed, and from it builds the UTF-8
 * log text and the thrown FileError.
 */
#include "platform/win32/Win32Errors.h"

#include <windows.h>

#include "platform/FileSystem.h"
#include "platform/win32/WideText.h"

namespace velmora {

std::wstring describeOsError(unsigned long error) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its pointer
    // through this argument, hence the cast; LocalFree releases it below.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return L"エラー " + std::to_wstring(error);
    std::wstring description(text, length);
    LocalFree(text);
    // Trailing CR, LF and spaces are stripped: "Access is denied.\r\n" becomes "Access is
    // denied.".
    while (!description.empty() && (description.back() == L'\n' || description.back() == L'\r' ||
                                     description.back() == L' '))
        description.pop_back();
    return description;
}

std::string inWords(unsigned long error) {
    return narrowToUtf8(describeOsError(error)) + " (error " + std::to_string(error) + ")";
}

void raiseError(unsigned long error, const std::string& path, const char* action) {
    throw FileError(int(error), path, narrowToUtf8(describeOsError(error)), action);
}

}  // namespace velmora
