#include "app/terminal/Options.h"

#include <getopt.h>

namespace velmora {

namespace {

// The values getopt_long gives the options that have no short form.
enum : int { versionOption = 256, checkOption, listOption, prefixOption, installDirOption };

const option longOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, versionOption},
    {"yes", no_argument, nullptr, 'y'},
    {"verbose", no_argument, nullptr, 'v'},
    {"check", no_argument, nullptr, checkOption},
    {"list", no_argument, nullptr, listOption},
    {"prefix", required_argument, nullptr, prefixOption},
    {"install-dir", required_argument, nullptr, installDirOption},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

ParsedOptions parseOptions(std::string_view program, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{std::string(program)};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = int(words.size());

    Options options;
    const auto fail = [](std::string error) { return ParsedOptions{std::nullopt, std::move(error)}; };
    // A fresh scan for every call; getopt_long says what is wrong itself.
    optind = 0;
    opterr = 1;
    // '+': the first operand ends the options, whatever POSIXLY_CORRECT says.
    for (int option; (option = getopt_long(argc, argv.data(), "+hyv", longOptions, nullptr)) != -1;) {
        const auto nonEmpty = [&](std::optional<std::string>& into, const char* name) {
            if (*optarg == '\0') return std::string("option '--") + name + "' needs a non-empty argument";
            into = optarg;
            return std::string();
        };
        std::string error;
        switch (option) {
            case 'h': options.help = true; break;
            case versionOption: options.version = true; break;
            case 'y': options.yes = true; break;
            case 'v': options.verbose = true; break;
            case checkOption: options.check = true; break;
            case listOption: options.list = true; break;
            case prefixOption: error = nonEmpty(options.prefix, "prefix"); break;
            case installDirOption: error = nonEmpty(options.installDir, "install-dir"); break;
            default: return fail({});
        }
        if (!error.empty()) return fail(error);
    }
    if (optind < argc) return fail("unexpected argument '" + words[std::size_t(optind)] + "'");
    if (options.list && (options.yes || options.check || options.prefix || options.installDir))
        return fail("--list takes no other option than --verbose");
    return ParsedOptions{options, {}};
}

std::string usageText(std::string_view program) {
    const std::string name(program);
    return "Usage: " + name +
           " [-v] [-y] [--check | --list] [--prefix DIR] [--install-dir PATH]\n"
           "Try '" + name + " --help' for more information.\n";
}

std::string helpText(std::string_view program) {
    const std::string name(program);
    return "Usage: " + name + " [OPTION]...\n" +
           R"(Brings Velmora, installed in a Wine prefix, up to date. It asks once, in the terminal,
finds the game through the prefix's registry (HKLM\Software\Quarvane\Velmora\1.00.000,
InstallDir, as the 32-bit game reads it), and rewrites Data\Data09.pak with the new images.
Whatever happens, the archive ends as it was or completely updated.

Without --prefix or WINEPREFIX it looks for the prefix that holds the game among those of
Steam's Proton (every library, native, Flatpak and Snap), Lutris, Bottles, Heroic,
winetricks, PlayOnLinux, and ~/.wine. A prefix it refuses (another user's, or an unsafe
system.reg) is not read, and is named with the reason when none of yours holds the game.

  -y, --yes               update without asking; the outcome is one line on standard output
      --check             only tell whether the update is pending, made or cannot be told
                          (read-only: nothing is recovered, renamed or written)
      --list              only list the prefixes that hold the game: state, prefix, install
                          folder and launcher, one line each; a refused one as "refused",
                          with the reason after
      --prefix DIR        the Wine prefix; for Proton, steamapps/compatdata/<appid> will do:
                          its pfx folder is taken
      --install-dir PATH  the game's folder, as a Windows path inside the prefix
                          (C:\Games\Velmora) or as a Unix path; the registry is not read
  -v, --verbose           tell on standard error what is looked for, where, and what is read,
                          and each step of the update
  -h, --help              show this help and exit
      --version           show the version and exit

On a terminal: Enter runs the focused button, y runs, n, q, Escape or Ctrl-D cancel, Tab
moves. Otherwise lines are read: an empty line or y runs, n or q cancels.
Standard error stays quiet when all is well: it carries the reason of a failure, and the
prefix the program found by itself.
While a Wine server runs for the prefix, its registry may be ahead of system.reg: the value
is then read through Wine ($WINE, else wine or wine64 in PATH, else /usr/lib/wine), or the
program waits for the server to save it.

Exit status:
  0    updated, or already up to date (--check: the update is made; --list: found)
  11   cancelled at the question, or no answer came
  12   the install directory is not in the registry (--list: no prefix holds the game)
  13   there is no archive to update
  14   the update failed, or the archive's state could not be told; it is as it was
  15   an error was raised (shown in a box), then the question was cancelled
  16   --check: the update is pending
  17   --check: the archive's state cannot be told
  18   the prefix was refused: another user's, an unsafe system.reg, or a registry its
       running Wine server kept unsaved; or none of yours holds the game and a refused
       one may (--list: only refused ones)
  64   wrong usage, or several prefixes hold the game: name one with --prefix
  128+N  ended by signal N; SIGINT, SIGTERM and SIGHUP wait until a running update is done
)";
}

}  // namespace velmora
