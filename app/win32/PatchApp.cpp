#include "app/win32/PatchApp.h"

#include "app/ExitStatus.h"
#include "app/win32/PatchDialog.h"
#include "app/win32/ResourcePayloads.h"
#include "app/win32/RunScreens.h"
#include "app/win32/UnattendedRun.h"
#include "app/win32/UpdateProgress.h"
#include "platform/win32/ModuleNames.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Errors.h"
#include "platform/win32/Win32Files.h"
#include "platform/win32/Win32Registry.h"
#include "update/UpdateDriver.h"

namespace velmora {

namespace {

// Whether a window made here can be seen and answered: not in a service's window station, nor
// without a desktop, where the dialog would wait for a click that can never come.
bool onAVisibleDesktop(std::string& why) {
    if (GetThreadDesktop(GetCurrentThreadId()) == nullptr) {
        why = "the program has no desktop";
        return false;
    }
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    // A system that cannot say leaves it to the dialog, which fails if it cannot be made.
    if (!GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags, &needed))
        return true;
    if (flags.dwFlags & WSF_VISIBLE) return true;
    why = "the program runs in a window station nobody sees (a service's, or a scheduled task's)";
    return false;
}

std::string quoted(const std::wstring& argument) { return "\"" + narrowToUtf8(argument) + "\""; }

}  // namespace

int PatchApp::run(HINSTANCE instance, const Switches& switches) {
    instance_ = instance;
    // A drive without a medium, or a file the loader cannot open, must come back to us as an
    // error instead of as a system box asking the player to insert a disk.
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const std::wstring path = modulePath();
    applicationName_ = applicationNameOf(path);
    helpPath_ = helpPathOf(path);

    if (switches.log) {
        log_ = RunLog::open(*switches.log);
        // Said only where a debugger listens: the run goes on as without the log.
        if (!log_.isOpen()) explainToDebugger(log_.failure());
    }
    explain(narrowToUtf8(path) + ", command line: " + narrowToUtf8(GetCommandLineW()));
    if (!switches.ignored.empty()) {
        std::string ignored = "ignored, being none of the switches:";
        for (const std::wstring& argument : switches.ignored) ignored += " " + quoted(argument);
        explain(ignored);
    }
    const int status = runAsAsked(switches);
    explain("exit status " + std::to_string(status));
    return status;
}

int PatchApp::runAsAsked(const Switches& switches) {
    if (switches.unattended) {
        // Nobody is at the screen: a box would keep the script waiting for ever.
        if (switches.usage) {
            explain("/? beside a silent switch: no list is shown, and nothing is done");
            return exitUsage;
        }
        explain("updating without the dialog");
        QuietScreen screen(log_);
        Win32Files files(screen);
        Win32Registry registry(screen);
        ResourcePayloads payloads(applicationName_);
        return runUnattended(files, registry, screen, payloads);
    }
    // Neither the dialog nor the list may wait where nobody can answer it.
    if (std::string why; !onAVisibleDesktop(why)) {
        explain(std::string(switches.usage ? "the list of switches" : "the dialog") + " cannot be shown: " +
                why + "; nothing was done");
        return exitNoWindow;
    }
    if (switches.usage) {
        if (showSwitches()) return exitUpdated;
        explain("the list of switches could not be shown: " + inWords(GetLastError()));
        return exitNoWindow;
    }
    return runDialog();
}

int PatchApp::runDialog() {
    DialogScreen screen(log_, applicationName_);
    Win32Files files(screen);
    Win32Registry registry(screen);
    ResourcePayloads payloads(applicationName_);
    bool raised = false;
    // Controls have been drawn in 3-D by the system itself since Windows 95: nothing to
    // enable here.
    PatchDialog dialog(instance_, applicationName_, helpPath_, [&](HWND window) {
        screen.setMessageOwner(window);
        UpdateProgress progress(window);
        // The progress shows in the window, and a flush waits there, answering.
        screen.setProgressView(&progress);
        files.setProgressView(&progress);
        // However the update ends, neither may keep a view that is about to go.
        struct Detach {
            DialogScreen& screen;
            Win32Files& files;
            ~Detach() {
                screen.setProgressView(nullptr);
                files.setProgressView(nullptr);
            }
        } detach{screen, files};
        try {
            runUpdate(files, registry, screen, payloads);
        } catch (...) {
            // Shown in the dialog's box, which then waits for another try.
            raised = true;
            explainRaised(screen);
            throw;
        }
    });
    const INT_PTR result = dialog.runModal(nullptr);
    if (result == -1) {
        // No display (under Wine, no X server), or no dialog template: nothing was asked, so
        // nothing was done, and the status must not say that all is well.
        explain("the dialog could not be shown: " + inWords(GetLastError()) +
                ": no display or desktop to show it on, or no dialog in the program; nothing was done");
        return exitNoWindow;
    }
    if (result == IDCANCEL)
        explain(raised ? "the dialog was cancelled after the update raised an error"
                       : "the dialog was cancelled: nothing was done");
    // Everything happened inside the dialog: no message loop follows, and the process ends.
    // The player has seen the outcome in its box; the status says nothing more.
    return exitUpdated;
}

bool PatchApp::showSwitches() const {
    // A box that could not be made answers 0 (Wine: -1); the only button of a shown one, IDOK.
    return MessageBoxW(nullptr, usageText(applicationName_).c_str(), applicationName_.c_str(),
                       MB_OK | MB_ICONINFORMATION) > 0;
}

void PatchApp::explain(std::string_view line) {
    explainToDebugger(line);
    log_.write(line);
}

}  // namespace velmora
