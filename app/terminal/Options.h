// The native program's command line, read the GNU way: long options may be shortened while
// unambiguous and take their argument after '=' or as the next word, short ones may be
// grouped, "--" ends the options. The program takes no operands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct Options {
    bool help = false;
    bool version = false;
    bool yes = false;    // -y, --yes: answer the dialog with 実行
    bool check = false;  // --check: only tell the archive's state
    std::optional<std::string> prefix;      // --prefix DIR
    std::optional<std::string> installDir;  // --install-dir PATH
};

struct ParsedOptions {
    std::optional<Options> options;
    std::string error;  // when there are none: what is wrong, in GNU getopt's words
};

// `arguments` without the program's name.
ParsedOptions parseOptions(const std::vector<std::string>& arguments);

// "Usage: NAME [OPTION]..." and where to read more, each line ending in a newline.
std::string usageText(std::string_view program);

// What --help shows: every option and every exit status.
std::string helpText(std::string_view program);

}  // namespace velmora
