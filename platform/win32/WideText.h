// Text crossing into the wide Windows APIs. The core's paths and registry values are UTF-8,
// its outcome texts code page 932; the system speaks UTF-16. Converting here, with explicit
// code pages rather than the ANSI one, makes a Japanese install path work on a Western system
// and the other way round. Widening stays the system's conversion (its handling of bytes that
// are not UTF-8, its code page 932 table); narrowing is platform/Text.h's utf8FromUtf16, which
// converts unpaired surrogates as the system does.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Invalid input becomes U+FFFD; never fails.
std::wstring widenUtf8(std::string_view utf8);
std::wstring widenCp932(std::string_view cp932);
// Unpaired surrogates become U+FFFD; never fails.
std::string narrowToUtf8(std::wstring_view utf16);

}  // namespace velmora
