// The switches VelmoraPatch.exe takes, as installers take theirs, for scripts that run it
// with nobody at the screen. Without any, it asks in its dialog as it always has. Every other
// argument is ignored, as the program always ignored its arguments: the path of a file dropped
// on its icon, a launcher's options for a game.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

struct Switches {
    bool unattended = false;  // /S, /quiet or /VERYSILENT: no dialog, no box, an exit status
    bool usage = false;       // /?: the box listing the switches
    // /LOG or /LOG=FILE: the run's explanations written to FILE; empty for the default log in
    // the user's temporary folder. The last one given counts.
    std::optional<std::wstring> log;
    // The arguments that are none of the switches, in their order: changing nothing, they are
    // only named in the log.
    std::vector<std::wstring> ignored;
};

// `arguments` as the runtime split the command line, without the program's own name. A switch
// begins with '/' or '-', and its name is matched without regard to case.
Switches parseSwitches(const std::vector<std::wstring>& arguments);

// The text of the box that lists the switches, for the program named `applicationName`.
std::wstring usageText(const std::wstring& applicationName);

}  // namespace velmora
