// Tells whether the archive still needs the update, from its header and directory alone.
#pragma once

#include <string>

#include "pack/ArchiveHead.h"
#include "platform/FileSystem.h"

namespace velmora {

enum class UpdateState {
    pending,     // the key entry exists with a nonzero storageMode
    applied,     // the key entry is stored (storageMode 0) and every stored entry of a
                 // patched name lies inside the file: the update was made
    cannotTell,  // not openable (held elsewhere, denied, a directory), no entries, no key
                 // entry, a malformed directory, or a stored patched entry past the end (a
                 // rewrite cut short)
};

// The state that a head read by readArchiveHead shows, from the head alone; for cannotTell,
// `reason` (when given) receives a few words saying why.
UpdateState updateStateOf(ArchiveHead& head, const char** reason = nullptr);

// A look that changes nothing, for where nothing may be renamed (a check) or the archive
// cannot be opened for update: opens the archive for reading, alone, reads its header and
// directory (readArchiveHead) and closes it before deciding. Never reads the data area.
// For cannotTell, `whyNot` (when given) receives the line that says why: the archive could not
// be opened, or what in its head leaves the state unknown. Says nothing itself. Raises
// FileError for a failing length, read or close.
UpdateState isUpdatePending(FileSystem& files, const std::string& archivePath,
                            std::string* whyNot = nullptr);

}  // namespace velmora
