// Process-wide guards for a program that runs elevated from a folder anyone may write to
// (typically Downloads). They must be in place before anything loads a library on demand.
#pragma once

namespace velmora {

enum class LibrarySearch {
    systemFolderOnly,      // every later load by name looks in the system folder alone
    withoutCurrentFolder,  // older systems: the current folder is left out, nothing more
    unchanged,
};

// Restricts where libraries loaded by name are looked for. A system without the restriction
// call (before Windows 8, or 7 without its update) gets the current folder removed instead.
LibrarySearch restrictLibrarySearch();

// Refuses to follow junctions and links that users without administrator rights made. True
// when the system enforces it; systems without the guard (before Windows 10 22H2) answer
// false and the program runs on unguarded.
bool refuseUserMadeRedirections();

}  // namespace velmora
