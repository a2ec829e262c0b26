#include "platform/Platform.h"

#include <utility>

namespace velmora {

FileError::FileError(int osError, std::string fileName)
    : std::runtime_error("file error " + std::to_string(osError) + " on " + fileName),
      osError_(osError),
      fileName_(std::move(fileName)) {}

const char* describe(OpenFailure failure) {
    switch (failure) {
        case OpenFailure::missing: return "no such file";
        case OpenFailure::notAFile: return "not a regular file";
        case OpenFailure::held: return "held open by another program";
        case OpenFailure::denied: return "access denied";
        case OpenFailure::other: break;
    }
    return "the system refused";
}

void Platform::explain(std::string_view) {}

void Platform::reportProgress(std::uint64_t, std::uint64_t) {}

}  // namespace velmora
