// Asking Wine itself. While a prefix's server runs, its registry is read through Wine's own
// reg.exe, which the server answers from memory, instead of from a system.reg that may lag.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/wine/WineRegistry.h"

namespace velmora::wine {

// Waits up to the given time; false when the wait was interrupted (the user asked to stop).
using Pause = std::function<bool(std::chrono::milliseconds)>;

// The Wine program to run: $WINE when set (a path, or a name looked up in PATH, as winetricks
// takes it), else wine or wine64 in PATH, else /usr/lib/wine/wine64 or wine (where Debian puts
// them). Nothing when none is found.
std::optional<std::string> findWineProgram();

struct LiveRead {
    enum class Result {
        found,        // `value` holds it
        missing,      // Wine ran and the key or value is not there
        failed,       // Wine did not run or did not answer in time: `detail` says why
        interrupted,  // the pause was interrupted; the child was ended
    };
    Result result = Result::failed;
    std::optional<RegistryValue> value;
    std::string detail;
};

// Reads `valueName` under HKEY_LOCAL_MACHINE\`keyPath` in the prefix, in the 32-bit or 64-bit
// view, with `wine reg export`. The child runs in its own process group with no input, its
// own signal dispositions and Wine's prefix update kept off (it must not rewrite a prefix
// made by another Wine version); after `limit` it is killed.
LiveRead readThroughWine(const std::string& wine, const std::string& prefixDir,
                         std::string_view keyPath, std::string_view valueName, bool view32,
                         const Pause& pause, std::chrono::milliseconds limit);

}  // namespace velmora::wine
