#include "app/terminal/Options.h"

#include <iterator>

namespace velmora {

namespace {

enum class Id { help, version, yes, check, prefix, installDir };

struct Spec {
    const char* longName;
    char shortName;  // 0: none
    bool takesArgument;
    Id id;
};

constexpr Spec specs[] = {
    {"help", 'h', false, Id::help},
    {"version", 0, false, Id::version},
    {"yes", 'y', false, Id::yes},
    {"check", 0, false, Id::check},
    {"prefix", 0, true, Id::prefix},
    {"install-dir", 0, true, Id::installDir},
};

// Records one option; the error is non-empty when its argument is unusable.
std::string apply(Options& options, const Spec& spec, const std::string& argument) {
    if (spec.takesArgument && argument.empty())
        return std::string("option '--") + spec.longName + "' needs a non-empty argument";
    switch (spec.id) {
        case Id::help: options.help = true; break;
        case Id::version: options.version = true; break;
        case Id::yes: options.yes = true; break;
        case Id::check: options.check = true; break;
        case Id::prefix: options.prefix = argument; break;
        case Id::installDir: options.installDir = argument; break;
    }
    return {};
}

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& arguments) {
    Options options;
    const auto fail = [](std::string error) { return ParsedOptions{std::nullopt, std::move(error)}; };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--") {
            if (i + 1 < arguments.size()) return fail("unexpected argument '" + arguments[i + 1] + "'");
            break;
        }
        if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
            const std::size_t equals = word.find('=');
            const std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
            const Spec* match = nullptr;
            std::string candidates;
            for (const Spec& spec : specs) {
                const std::string_view longName = spec.longName;
                if (longName == name) {
                    match = &spec;
                    candidates.clear();
                    break;
                }
                if (longName.substr(0, name.size()) == name) {
                    candidates += std::string(candidates.empty() ? "" : " ") + "'--" + spec.longName + "'";
                    match = match ? match : &spec;
                }
            }
            if (match == nullptr || name.empty()) return fail("unrecognized option '" + word + "'");
            if (candidates.find(' ') != std::string::npos)
                return fail("option '--" + name + "' is ambiguous; possibilities: " + candidates);
            std::string argument;
            if (match->takesArgument) {
                if (equals != std::string::npos) {
                    argument = word.substr(equals + 1);
                } else if (i + 1 < arguments.size()) {
                    argument = arguments[++i];
                } else {
                    return fail(std::string("option '--") + match->longName + "' requires an argument");
                }
            } else if (equals != std::string::npos) {
                return fail(std::string("option '--") + match->longName + "' doesn't allow an argument");
            }
            if (std::string error = apply(options, *match, argument); !error.empty()) return fail(error);
            continue;
        }
        if (word.size() > 1 && word[0] == '-' && word != "--") {
            for (std::size_t at = 1; at < word.size(); ++at) {
                const Spec* match = nullptr;
                for (const Spec& spec : specs)
                    if (spec.shortName != 0 && spec.shortName == word[at]) match = &spec;
                if (match == nullptr) return fail(std::string("invalid option -- '") + word[at] + "'");
                apply(options, *match, {});
            }
            continue;
        }
        return fail("unexpected argument '" + word + "'");
    }
    return ParsedOptions{options, {}};
}

std::string usageText(std::string_view program) {
    const std::string name(program);
    return "Usage: " + name + " [-y] [--check] [--prefix DIR] [--install-dir PATH]\n" +
           "Try '" + name + " --help' for more information.\n";
}

std::string helpText(std::string_view program) {
    const std::string name(program);
    return "Usage: " + name + " [OPTION]...\n" +
           R"(Brings Velmora, installed in a Wine prefix, up to date. It asks once, in the terminal,
finds the game through the prefix's registry (HKLM\Software\Quarvane\Velmora\1.00.000,
InstallDir, as the 32-bit game reads it), and rewrites Data\Data09.pak with the new images.
Whatever happens, the archive ends as it was or completely updated.

  -y, --yes               answer the question with Execute, for scripts; boxes close at once
      --check             only tell whether the update is pending, made or cannot be told
                          (read-only: nothing is recovered, renamed or written)
      --prefix DIR        the Wine prefix (default: $WINEPREFIX, else ~/.wine); for Proton,
                          steamapps/compatdata/<appid> will do: its pfx folder is taken
      --install-dir PATH  the game's folder, as a Windows path inside the prefix
                          (C:\Games\Velmora) or as a Unix path; the registry is not read
  -h, --help              show this help and exit
      --version           show the version and exit

On a terminal: Enter runs the focused button, y runs, n, q, Escape or Ctrl-D cancel, Tab
moves. Otherwise lines are read: an empty line or y runs, n or q cancels.
While a Wine server runs for the prefix, its registry may be ahead of system.reg: the value
is then read through Wine ($WINE, else wine or wine64 in PATH, else /usr/lib/wine), or the
program waits for the server to save it. What was read, and why anything failed, is said on
standard error.

Exit status:
  0    updated, or already up to date (--check: the update is made)
  1    cancelled at the question, or no answer came
  2    the install directory is not in the registry
  3    there is no archive to update
  4    the update failed, or the archive's state could not be told; it is as it was
  5    an error was raised (shown in a box), then the question was cancelled
  6    --check: the update is pending
  7    --check: the archive's state cannot be told
  8    the prefix was refused: another user's, an unsafe system.reg, or a registry its
       running Wine server kept unsaved
  64   wrong usage
  128+N  ended by signal N; SIGINT, SIGTERM and SIGHUP wait until a running update is done
)";
}

}  // namespace velmora
