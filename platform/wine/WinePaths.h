// Windows paths and names as a Wine prefix resolves them on the host file system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::wine {

// True when `path` is a Windows path: it names a drive ("C:") or holds a backslash. Anything
// else is a path of the host.
bool isWindowsPath(std::string_view path);

// True when the UTF-8 names are equal with letters folded to one case (ASCII, Latin, Greek,
// Cyrillic and full-width letters); bytes that are not UTF-8 compare exactly.
bool equalIgnoringCase(std::string_view a, std::string_view b);

// True when `name` matches the Windows wildcard `pattern` ('*': any run, '?': one character),
// without regard to case.
bool matchesWildcard(std::string_view pattern, std::string_view name);

// The host path that `windowsPath` names inside the prefix at `prefixDir`, each existing
// component spelt as on disk; nothing when the path lies on no drive of the prefix, or when
// `prefixDir` is empty. As in Wine, "\\?\unix\..." names the host's own files, prefix or not.
std::optional<std::string> hostPathFor(const std::string& prefixDir, std::string_view windowsPath);

// True when the directory that `windowsPattern` names holds an entry matching its last
// component as a wildcard.
bool anyEntryMatches(const std::string& prefixDir, std::string_view windowsPattern);

}  // namespace velmora::wine
