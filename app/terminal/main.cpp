// velmora-patch: updates a Velmora installed in a Wine prefix (--prefix, else $WINEPREFIX, else
// the one prefix of a launcher that holds the game, else ~/.wine). The prefix's registry says
// where the game is, unless --install-dir does.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/terminal/DesktopDialogs.h"
#include "app/terminal/Diagnostics.h"
#include "app/terminal/GameLocation.h"
#include "app/terminal/GameSearch.h"
#include "app/terminal/Interrupts.h"
#include "app/terminal/Launch.h"
#include "app/terminal/Options.h"
#include "app/terminal/PatchSession.h"
#include "app/terminal/TerminalScreen.h"
#include "app/terminal/TerminalUi.h"
#include "app/terminal/UpdateCheck.h"
#include "patchset/EmbeddedPayloads.h"
#include "platform/posix/PosixFiles.h"
#include "platform/wine/WinePrefix.h"

namespace {

// The executable's file name without its directory and last extension: the caption of
// every box.
std::string applicationName(const char* argv0) {
    std::string name = argv0 && *argv0 ? argv0 : "velmora-patch";
    name = name.substr(name.find_last_of('/') + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

// --list: one line for each copy of the game that the launchers' prefixes hold.
int listCopies(const std::string& program, bool verbose) {
    const std::optional<std::vector<velmora::GameCopy>> copies =
        velmora::findGameCopies([&](std::string_view line) {
            if (verbose) velmora::writeDiagnostic(stderr, program, line);
        });
    if (!copies) {
        velmora::writeDiagnostic(stderr, program, "no home directory is known (set HOME)");
        return velmora::exitInstallDirNotFound;
    }
    for (const velmora::GameCopy& copy : *copies) std::printf("%s\n", velmora::listLine(copy).c_str());
    std::fflush(stdout);
    if (!copies->empty() && velmora::usableCopies(*copies) == 0) {
        velmora::writeDiagnostic(stderr, program,
                                 "no prefix of yours holds the game; the program refuses the ones "
                                 "listed, which may (the reason is their fifth field)");
        return velmora::exitPrefixRefused;
    }
    if (copies->empty()) {
        velmora::writeDiagnostic(stderr, program,
                                 "no prefix of Steam, Lutris, Bottles, Heroic, winetricks or "
                                 "PlayOnLinux, nor ~/.wine, holds the game (-v says where the "
                                 "program looked)");
        return velmora::exitInstallDirNotFound;
    }
    return velmora::exitUpdated;
}

}  // namespace

int main(int argc, char** argv) {
    using velmora::ExitStatus;
    // How the program was started, before anything is opened: a closed standard input is part
    // of it.
    velmora::LaunchFacts launch = velmora::observeLaunch();
    velmora::keepStandardDescriptorsOpen();
    const std::string program = applicationName(argv[0]);
    const velmora::ParsedOptions parsed =
        velmora::parseOptions(program, std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        if (!parsed.error.empty()) velmora::writeDiagnostic(stderr, program, parsed.error);
        std::fputs(velmora::usageText(program).c_str(), stderr);
        return velmora::exitUsage;
    }
    const velmora::Options& options = *parsed.options;
    if (options.help) {
        std::fputs(velmora::helpText(program).c_str(), stdout);
        return velmora::exitUpdated;
    }
    if (options.version) {
        std::printf("%s %s\n", program.c_str(), VELMORA_PATCH_VERSION);
        return velmora::exitUpdated;
    }

    // Nobody at a terminal: the question in desktop dialogs, else in a terminal window opened
    // for it (which runs the program anew, and returns only when none opens), else as always.
    launch.answerYes = options.yes;
    launch.asks = !options.check && !options.list;
    std::optional<velmora::DialogProgram> dialogProgram;
    if (velmora::wantsDesktopDialogs(launch)) {
        dialogProgram = velmora::findDialogProgram();
        if (!dialogProgram)
            velmora::rerunInTerminal(std::vector<std::string>(argv + 1, argv + argc), argv[0]);
    }

    // A reader that went away must not end the program in the middle of an update: writes
    // to it fail instead.
    ::signal(SIGPIPE, SIG_IGN);
    // The dialogs are children waited for: however SIGCHLD came to us, their exit statuses
    // must stay ours to read.
    ::signal(SIGCHLD, SIG_DFL);
    if (options.list) return listCopies(program, options.verbose);
    velmora::interrupts::deferFromNowOn();

    velmora::TerminalUi terminalUi(program, STDIN_FILENO, stdout, options.yes);
    std::optional<velmora::DesktopDialogs> dialogs;
    if (dialogProgram) {
        dialogs.emplace(*dialogProgram, program, [&program](std::string_view line) {
            velmora::writeDiagnostic(stderr, program, line);
        });
    }
    velmora::PatchUi& ui = dialogs ? static_cast<velmora::PatchUi&>(*dialogs) : terminalUi;
    velmora::TerminalScreen host(ui, dialogs ? &*dialogs : nullptr, program, options.verbose);
    velmora::PosixFiles files([&host](std::string_view line) { host.explain(line); });
    velmora::GameLocation location = velmora::locateGame(
        options, [&host](std::string_view line) { host.explain(line); },
        [&host](std::string_view line) { host.trace(line); });
    if (location.ambiguous || location.refused) {
        const int status = location.refused ? velmora::exitPrefixRefused : velmora::exitUsage;
        if (dialogs) dialogs->finish(status);
        return status;
    }
    location.options.winePrograms = velmora::wine::findWinePrograms();
    location.options.pause = velmora::interrupts::pause;
    velmora::WinePrefix prefix(location.prefixDir, files, host, location.options);
    velmora::EmbeddedPayloads payloads;

    int status = velmora::exitCancelled;
    try {
        status = options.check
                     ? velmora::runUpdateCheck(prefix, prefix, host, stdout, velmora::describeOsError)
                     : velmora::runPatchSession(prefix, prefix, host, payloads, ui,
                                                velmora::describeOsError);
    } catch (const velmora::wine::UnusableRegistry& refused) {
        if (refused.reason() != velmora::wine::UnusableRegistry::Reason::interrupted)
            host.explain(refused.what());
        status = velmora::exitPrefixRefused;
    }
    if (status == velmora::exitInstallDirNotFound && location.searched) {
        host.explain("no prefix of Steam, Lutris, Bottles, Heroic, winetricks or PlayOnLinux "
                     "holds the game either (-v says where the program looked); pass --prefix, "
                     "or set WINEPREFIX");
    }
    // The desktop's outcome box, which a signal closes like the terminal's.
    if (dialogs) dialogs->finish(status);
    // A signal held back during the update ends the program now that its outcome is out.
    if (const int signal = velmora::interrupts::arrived()) {
        host.explain(std::string("ended by ") + velmora::interrupts::signalName(signal));
        status = velmora::exitBySignal + signal;
    }
    return status;
}
