// The terminal program's whole life after start-up: the dialog, the update on 実行, and the
// error box that sends the user back to the dialog when the update raised an error.
#pragma once

#include "app/ExitStatus.h"
#include "app/terminal/PatchUi.h"
#include "patchset/PayloadSource.h"
#include "platform/FileSystem.h"
#include "platform/HostInterface.h"
#include "platform/Registry.h"

namespace velmora {

// Describes a system error code for the error box.
using ErrorDescriber = std::string (*)(int osError);

// An error that the update or the check raised, in one line for the diagnostics: the
// system's words, the code and the file.
std::string describeRaised(const FileError& error, ErrorDescriber describe);

// Runs the update (update/UpdateDriver.h) on 実行. Says why in `host`'s explanations whenever
// the update raised an error, or the input ended with nothing answered.
int runPatchSession(FileSystem& files, Registry& registry, HostInterface& host,
                    PayloadSource& payloads, PatchUi& ui, ErrorDescriber describe);

}  // namespace velmora
