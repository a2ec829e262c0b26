// Process-wide guards for a program that runs elevated from a folder anyone may write to
// (typically Downloads). They must be in place before anything loads a library on demand.
#pragma once

#include <windows.h>

namespace velmora {

enum class LibrarySearch {
    systemFolderOnly,      // every later load by name looks in the system folder alone
    withoutCurrentFolder,  // older systems: the current folder is left out, nothing more
    unchanged,
};

// Restricts where libraries loaded by name are looked for. A system without the restriction
// call (Vista, or 7 without its loader update KB2533623) gets the current folder removed
// instead. `asOnASystemWithoutIt` takes that road on any system, for the tests.
LibrarySearch restrictLibrarySearch(bool asOnASystemWithoutIt = false);

// Loads one of the system's own libraries from the system folder, by its full path where the
// system cannot be asked to search that folder alone (the systems above); null when it
// cannot. `asOnASystemWithoutIt` as above.
HMODULE loadSystemLibrary(const wchar_t* name, bool asOnASystemWithoutIt = false);

// Refuses to follow junctions and links that users without administrator rights made. True
// when the system enforces it; systems without the guard (before Windows 10 22H2) answer
// false and the program runs on unguarded.
bool refuseUserMadeRedirections();

}  // namespace velmora
