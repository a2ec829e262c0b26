// The five ways an update ends, and the message box that tells each: its text, in code page
// 932 as the game writes every text, and its icon.
#pragma once

#include <string_view>

#include "platform/HostInterface.h"

namespace velmora {

enum class Outcome {
    installDirNotFound = 1,
    archiveNotFound = 2,
    alreadyMade = 3,
    updateFailed = 4,
    updateSucceeded = 5,
};

struct OutcomeMessage {
    std::string_view text;  // code page 932
    MessageIcon icon;
};

OutcomeMessage outcomeMessage(Outcome outcome);

// What the box says, in English, for diagnostics and a script's one line: "the update failed".
std::string_view outcomeInEnglish(Outcome outcome);

}  // namespace velmora
