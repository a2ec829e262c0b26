// The names the program derives from its own file: the application name (captions, and the
// module that holds the payloads) and the help file beside it.
#pragma once

#include <string>
#include <string_view>

namespace velmora {

// The running program's full path.
std::wstring modulePath();

// The file name without its directory and without its last extension:
// "C:\Games\VelmoraPatch.exe" -> "VelmoraPatch".
std::wstring applicationNameOf(std::wstring_view path);

// The path with the file's last extension replaced by ".HLP" (appended when it has none).
std::wstring helpPathOf(std::wstring_view path);

}  // namespace velmora
