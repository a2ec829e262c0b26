// One whole update, from the registered install directory to exactly one outcome box.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Platform.h"
#include "update/Outcome.h"

namespace velmora {

inline constexpr std::string_view installKeyPath = "Software\\Quarvane\\Velmora\\1.00.000";
inline constexpr std::string_view installValueName = "InstallDir";

// Reads the install directory from the registry. False, with `installDir` empty, when the
// value is missing, unreadable, or does not fit 1024 bytes with its NUL in code page 932.
bool findInstallDir(Platform& platform, std::string& installDir);

// Whether a directory search finds anything for `path` ('*' and '?' are wildcards).
bool fileExists(Platform& platform, const std::string& path);

// Runs the update and shows its one outcome box. A FileError or std::bad_alloc raised on
// the way passes through, with no box shown.
Outcome runUpdate(Platform& platform);

}  // namespace velmora
