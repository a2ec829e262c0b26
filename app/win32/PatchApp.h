// The one application object: start-up, the confirmation dialog, and the end. There is no
// message loop beyond the dialog's own: once it closes, the process ends.
#pragma once

#include <windows.h>

#include <string>

namespace velmora {

class PatchDialog;

class PatchApp {
public:
    PatchApp();
    PatchApp(const PatchApp&) = delete;
    PatchApp& operator=(const PatchApp&) = delete;

    // The object built during static initialisation.
    static PatchApp& current();

    // Start-up, the hook, and the process's exit code. The command line is ignored.
    int run(HINSTANCE instance);

    const std::wstring& applicationName() const { return applicationName_; }
    // The dialog while it runs.
    PatchDialog* mainWindow() const { return mainWindow_; }

private:
    // Runs the dialog. False: there is no message loop to enter, and the program ends.
    bool onStart();
    // Only for a hook that answers true, which this program's never does.
    int messageLoop();

    HINSTANCE instance_ = nullptr;
    std::wstring applicationName_;
    std::wstring helpPath_;
    PatchDialog* mainWindow_ = nullptr;
};

}  // namespace velmora
