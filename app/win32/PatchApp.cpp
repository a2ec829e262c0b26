#include "app/win32/PatchApp.h"

#include "app/win32/PatchDialog.h"
#include "app/win32/UnattendedRun.h"
#include "app/win32/UpdateProgress.h"
#include "platform/win32/ModuleNames.h"
#include "platform/win32/Win32Platform.h"
#include "update/UpdateDriver.h"

namespace velmora {

int PatchApp::run(HINSTANCE instance, const Switches& switches) {
    instance_ = instance;
    // A drive without a medium, or a file the loader cannot open, must come back to us as an
    // error instead of as a system box asking the player to insert a disk.
    SetErrorMode(SetErrorMode(0) | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const std::wstring path = modulePath();
    applicationName_ = applicationNameOf(path);
    helpPath_ = helpPathOf(path);

    if (switches.unknown) {
        // Nothing is done on a command line the program does not understand. With nobody at
        // the screen a box would wait for ever: the status alone says it then.
        if (!switches.unattended)
            showSwitches(L"Unknown switch: " + *switches.unknown + L"\n\n", MB_ICONERROR);
        return exitUsage;
    }
    if (switches.usage) {
        showSwitches(L"", MB_ICONINFORMATION);
        return 0;
    }
    Win32Platform platform(applicationName_);
    if (switches.unattended) return runUnattended(platform);

    // Controls have been drawn in 3-D by the system itself since Windows 95: nothing to
    // enable here.
    PatchDialog dialog(instance_, applicationName_, helpPath_, [&platform](HWND window) {
        platform.setMessageOwner(window);
        UpdateProgress progress(window);
        platform.setProgressView(&progress);
        // However the update ends, the platform must not keep a view that is about to go.
        struct Detach {
            Win32Platform& platform;
            ~Detach() { platform.setProgressView(nullptr); }
        } detach{platform};
        runUpdate(platform);
    });
    dialog.runModal(nullptr);
    // Everything happened inside the dialog: no message loop follows, and the process ends.
    // The player has seen the outcome in its box; the status says nothing more.
    return 0;
}

void PatchApp::showSwitches(const std::wstring& before, UINT icon) const {
    MessageBoxW(nullptr, (before + usageText(applicationName_)).c_str(), applicationName_.c_str(),
                MB_OK | icon);
}

}  // namespace velmora
