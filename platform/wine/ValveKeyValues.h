// Valve's key-values text, the form of Steam's libraryfolders.vdf: quoted or bare tokens,
// a key followed by a string or by a block in braces, // comments, and a condition such as
// [$LINUX] after an entry (read and ignored). In quoted tokens \\, \", \n and \t are escapes;
// a backslash before anything else stands for itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::wine {

struct KeyValue {
    std::string key;
    bool isBlock = false;
    std::string value;               // a string entry's
    std::vector<KeyValue> children;  // a block's, in the file's order

    // The first entry of the block named `name`, ASCII letters compared without regard to
    // case (Steam has written both "LibraryFolders" and "libraryfolders"); null when none.
    const KeyValue* find(std::string_view name) const;
};

// Blocks nest at most this deep; deeper text is refused rather than read.
inline constexpr int keyValuesMaxDepth = 64;

// The entries of `text`; nothing when it is not well formed (a quote or block left open, a
// brace without its match, a key without its value, nesting past keyValuesMaxDepth).
std::optional<std::vector<KeyValue>> parseKeyValues(std::string_view text);

// The folders of the Steam libraries that a libraryfolders.vdf lists, in its order, each once:
// the "path" of every numbered block under "libraryfolders", or, in the older form, every
// numbered string. Empty for a text that is not well formed or lists none.
std::vector<std::string> steamLibraryFolders(std::string_view text);

}  // namespace velmora::wine
