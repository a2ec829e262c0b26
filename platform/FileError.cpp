#include "platform/Platform.h"

#include <utility>

namespace velmora {

FileError::FileError(int osError, std::string fileName)
    : std::runtime_error("file error " + std::to_string(osError) + " on " + fileName),
      osError_(osError),
      fileName_(std::move(fileName)) {}

}  // namespace velmora
