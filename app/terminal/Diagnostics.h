// The program's diagnostics: one line each on standard error, in English.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace velmora {

// `line` fit to be written to a terminal as one line: control characters, C1 controls and
// bytes that are not UTF-8 become \xNN, so that a file or registry name can neither break
// the line nor send the terminal a command.
std::string printableLine(std::string_view line);

// Writes "<program>: <line>\n" to `stream` and flushes it.
void writeDiagnostic(std::FILE* stream, std::string_view program, std::string_view line);

}  // namespace velmora
