// The switches VelmoraPatch.exe takes, as installers take theirs, for scripts that run it
// with nobody at the screen. Without any, it asks in its dialog as it always has.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct Switches {
    bool unattended = false;  // /S, /quiet or /VERYSILENT: no dialog, no box, an exit status
    bool usage = false;       // /?: the box listing the switches
    // The first argument that is none of the program's switches.
    std::optional<std::wstring> unknown;
};

// `arguments` as the runtime split the command line, without the program's own name. A switch
// begins with '/' or '-', and its name is matched without regard to case.
Switches parseSwitches(const std::vector<std::wstring>& arguments);

// The text of the box that lists the switches, for the program named `applicationName`.
std::wstring usageText(const std::wstring& applicationName);

}  // namespace velmora
