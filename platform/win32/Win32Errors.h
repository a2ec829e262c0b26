// A system error code in words, for the explanations, the log and the boxes. Every Windows
// file of the program says an error the same way: the system's own text, in the user's
// language, then the code.
#pragma once

#include <string>

namespace velmora {

// The system's own description of a GetLastError code, in the user's language, without the
// trailing line break; a plain "エラー <code>" when the system has none.
std::wstring describeOsError(unsigned long error);

// The description as UTF-8, followed by " (error <code>)".
std::string inWords(unsigned long error);

// Throws the FileError for `error` met while doing `action` to `path`, in the system's words.
[[noreturn]] void raiseError(unsigned long error, const std::string& path, const char* action);

}  // namespace velmora
