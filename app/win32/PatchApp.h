// The one application object: start-up, the confirmation dialog (or, as the switches ask,
// the update without it, or the list of switches), and the end. There is no message loop
// beyond the dialog's own: once it closes, the process ends.
#pragma once

#include <windows.h>

#include <string>

#include "app/win32/Switches.h"

namespace velmora {

class PatchApp {
public:
    PatchApp() = default;
    PatchApp(const PatchApp&) = delete;
    PatchApp& operator=(const PatchApp&) = delete;

    // Start-up, the dialog or what `switches` ask for instead, and the process's exit code.
    int run(HINSTANCE instance, const Switches& switches);

private:
    void showSwitches(const std::wstring& before, UINT icon) const;

    HINSTANCE instance_ = nullptr;
    std::wstring applicationName_;
    std::wstring helpPath_;
};

}  // namespace velmora
