#include "platform/FileSystem.h"

#include <utility>

namespace velmora {

namespace {

std::string describeFileError(int osError, const std::string& fileName,
                              const std::string& systemText, const std::string& action) {
    std::string text = (action.empty() ? std::string("a file operation on ") : action + " ") +
                       fileName + " failed: ";
    text += systemText.empty() ? "error " + std::to_string(osError)
                               : systemText + " (error " + std::to_string(osError) + ")";
    return text;
}

}  // namespace

FileError::FileError(int osError, std::string fileName, std::string systemText,
                     std::string action)
    : std::runtime_error(describeFileError(osError, fileName, systemText, action)),
      osError_(osError),
      fileName_(std::move(fileName)),
      systemText_(std::move(systemText)) {}

const char* describe(OpenFailure failure) {
    switch (failure) {
        case OpenFailure::missing: return "no such file";
        case OpenFailure::notAFile: return "not a regular file (a folder, a device, or a link not followed)";
        case OpenFailure::held: return "held open by another program";
        case OpenFailure::denied: return "access denied";
        case OpenFailure::other: break;
    }
    return "the system refused";
}

}  // namespace velmora
