// The system services on Windows, one idea to a file:
//   Win32Files.cpp     finding and opening files, and why an open failed
//   Win32File.cpp      one open file: reads, writes, copies and clones, renames, removal
//   ResponsiveFlush.cpp  the flush during which the window keeps answering
//   Win32Registry.cpp  the game's registry value
//   Win32Payloads.cpp  the images carried as resources
//   Win32Screen.cpp    the outcome box, the progress and the explanations
//   Win32Errors.cpp    a system error in words
#include "platform/win32/Win32Platform.h"

#include <utility>

namespace velmora {

Win32Platform::Win32Platform(std::wstring applicationName)
    : applicationName_(std::move(applicationName)) {}

}  // namespace velmora
