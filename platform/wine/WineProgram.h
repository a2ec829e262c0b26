// Asking Wine itself. While a prefix's server runs, its registry is read through Wine's own
// reg.exe, which the server answers from memory, instead of from a system.reg that may lag.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wine/WineRegistry.h"

namespace velmora::wine {

// Waits up to the given time; false when the wait was interrupted (the user asked to stop).
using Pause = std::function<bool(std::chrono::milliseconds)>;

// The Wine programs to try, in order: $WINE alone when set (a path, or a name looked up in
// PATH, as winetricks takes it); else wine and wine64 in PATH, then /usr/lib/wine/wine64 and
// wine (where Debian puts its loaders), each file once. Being found is not being able to run:
// Debian's `wine` is a script that starts the 32-bit loader, which a kernel without 32-bit
// support refuses, so callers take the first that runs (readThroughFirstWine). Empty when
// there is none.
std::vector<std::string> findWinePrograms();

struct LiveRead {
    enum class Result {
        found,        // `value` holds it
        missing,      // Wine ran and the key or value is not there
        failed,       // Wine did not answer in time, or none could ask: `detail` says why
        interrupted,  // the pause was interrupted; the child was ended
        // This Wine cannot run here (not executable on this machine, a wrapper script that
        // could not start its loader) or did not run in the prefix (another version than the
        // prefix's server, say): `detail` says why. Another Wine may.
        unusable,
    };
    Result result = Result::failed;
    std::optional<RegistryValue> value;
    std::string detail;
    std::string wine;  // the Wine that was asked
};

// Reads `valueName` under HKEY_LOCAL_MACHINE\`keyPath` in the prefix, in the 32-bit or 64-bit
// view, with `wine reg export`. The child runs in its own process group with no input, its
// own signal dispositions and Wine's prefix update kept off (it must not rewrite a prefix
// made by another Wine version); after `limit` it is killed.
LiveRead readThroughWine(const std::string& wine, const std::string& prefixDir,
                         std::string_view keyPath, std::string_view valueName, bool view32,
                         const Pause& pause, std::chrono::milliseconds limit);

// readThroughWine with each of `wines` in turn, until one runs in the prefix; `passedOver`
// hears each that did not, and why. A Wine that is asked and does not answer in time ends the
// search: the next would wait on the same server. With none left, `failed` says why each was
// passed over. `limit` holds for the whole search.
LiveRead readThroughFirstWine(const std::vector<std::string>& wines, const std::string& prefixDir,
                              std::string_view keyPath, std::string_view valueName, bool view32,
                              const Pause& pause, std::chrono::milliseconds limit,
                              const std::function<void(std::string_view)>& passedOver);

}  // namespace velmora::wine
