// The one application object: start-up, the confirmation dialog, and the end. There is no
// message loop beyond the dialog's own: once it closes, the process ends.
#pragma once

#include <windows.h>

#include <string>

namespace velmora {

class PatchApp {
public:
    PatchApp() = default;
    PatchApp(const PatchApp&) = delete;
    PatchApp& operator=(const PatchApp&) = delete;

    // Start-up, the dialog, and the process's exit code. The command line is ignored.
    int run(HINSTANCE instance);

private:
    HINSTANCE instance_ = nullptr;
    std::wstring applicationName_;
    std::wstring helpPath_;
};

}  // namespace velmora
