// The native program's command line, read by getopt_long the GNU way: long options may be
// shortened while unambiguous and take their argument after '=' or as the next word, short
// ones may be grouped, "--" ends the options. The program takes no operands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct Options {
    bool help = false;
    bool version = false;
    bool yes = false;      // -y, --yes: answer the dialog with 実行, one line for the outcome
    bool check = false;    // --check: only tell the archive's state
    bool list = false;     // --list: only list the prefixes that hold the game
    bool verbose = false;  // -v, --verbose: the whole trace on standard error
    std::optional<std::string> prefix;      // --prefix DIR
    std::optional<std::string> installDir;  // --install-dir PATH
};

struct ParsedOptions {
    std::optional<Options> options;
    // When there are none: what is wrong, unless getopt_long has already said it on standard
    // error (in GNU's words, after `program`).
    std::string error;
};

// `arguments` without the program's name; `program` names the program in getopt's messages.
ParsedOptions parseOptions(std::string_view program, const std::vector<std::string>& arguments);

// "Usage: NAME [OPTION]..." and where to read more, each line ending in a newline.
std::string usageText(std::string_view program);

// What --help shows: every option and every exit status.
std::string helpText(std::string_view program);

}  // namespace velmora
