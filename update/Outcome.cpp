#include "update/Outcome.h"

namespace velmora {

namespace {

// The outcome texts in code page 932, made at build time from the UTF-8 of
// update/OutcomeTexts.h.
#include "OutcomeTexts932.inc"

}  // namespace

OutcomeMessage outcomeMessage(Outcome outcome) {
    switch (outcome) {
        case Outcome::installDirNotFound:
            return {installDirNotFoundText, MessageIcon::error};
        case Outcome::archiveNotFound:
            return {archiveNotFoundText, MessageIcon::error};
        case Outcome::alreadyMade:
            return {alreadyMadeText, MessageIcon::information};
        case Outcome::updateFailed:
            return {updateFailedText, MessageIcon::error};
        case Outcome::updateSucceeded:
            break;
    }
    return {updateSucceededText, MessageIcon::information};
}

std::string_view outcomeInEnglish(Outcome outcome) {
    switch (outcome) {
        case Outcome::installDirNotFound: return "the install directory was not found";
        case Outcome::archiveNotFound: return "the file to update was not found";
        case Outcome::alreadyMade: return "the update has already been made";
        case Outcome::updateFailed: return "the update failed";
        case Outcome::updateSucceeded: break;
    }
    return "the update finished successfully";
}

}  // namespace velmora
