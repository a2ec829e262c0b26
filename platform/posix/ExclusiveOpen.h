// Opening a file so that no one else has it open: the lock and the scan of other processes.
// Internal to platform/posix.
#pragma once

#include <string>

namespace velmora::posix {

enum class OpenPurpose { readExisting, createForWriting };

// A descriptor (close-on-exec, blocking) held alone, or -1. A created file is emptied only
// once it is known to be held by no one else.
int openHeldAlone(const std::string& path, OpenPurpose purpose);

}  // namespace velmora::posix
