// The one application object: start-up, the confirmation dialog (or, as the switches ask,
// the update without it, or the list of switches), and the end. There is no message loop
// beyond the dialog's own: once it closes, the process ends.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "app/win32/RunLog.h"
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
    int runAsAsked(const Switches& switches);
    int runDialog();
    // Shows the box listing the switches; false when no box could be shown.
    bool showSwitches() const;
    // To the system's debug output and the log.
    void explain(std::string_view line);

    HINSTANCE instance_ = nullptr;
    std::wstring applicationName_;
    std::wstring helpPath_;
    RunLog log_;
};

}  // namespace velmora
