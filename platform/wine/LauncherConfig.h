// The launchers' own files (Lutris's and Bottles' YAML, Heroic's JSON): read whole when they
// are safe to read, and the scalars found at given places in them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::wine {

// Far above any launcher's configuration file; a larger one is not read.
inline constexpr std::size_t configFileLimit = std::size_t{1} << 20;

// Mappings and sequences nest at most this deep; a deeper text is refused once the reading
// gets there. Launchers' files nest a few levels; and libyaml's scanner spends, on every
// token, time in proportion to the number of open [ and { collections, so that an unbounded
// depth makes a file's cost grow with the square of its size.
inline constexpr int configMaxDepth = 64;

// The whole file at `path` when it is a regular file of at most configFileLimit bytes; nothing
// otherwise. Opened without blocking, so that a FIFO under the name is never waited on.
std::optional<std::string> readConfigFile(const std::string& path);

// Where a scalar lies: the keys of nested mappings from the top, "*" standing for any key.
using ConfigPath = std::vector<std::string_view>;

// For each of `paths`, the scalars of a YAML text (JSON is YAML to libyaml) found there, in
// the text's order: a key given twice gives both, the last being the one the launchers'
// loaders keep. A null (a plain ~, null, Null, NULL or nothing) is no scalar. Nothing at all
// for a text that libyaml cannot read to its end, or that nests deeper than configMaxDepth.
// Reads the text once, front to back.
std::optional<std::vector<std::vector<std::string>>> configScalars(
    std::string_view text, const std::vector<ConfigPath>& paths);

}  // namespace velmora::wine
