// The in-memory disk of the fake platform, shared by the processes of one machine: names
// that lead to files (several names may lead to one file, as hard links do), directories,
// and Windows-strict sharing: a file open anywhere, in any process, cannot be opened again
// until it is closed. Its state is public, so that a test sets up and reads a disk at a
// glance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/PowerLossJournal.h"

namespace velmora::testing {

// What the file system under the disk can do, where it differs from ext4's.
struct FileSystemTraits {
    const char* name = "ext4";
    // Renames that refuse to replace (RENAME_NOREPLACE): ntfs-3g, exFAT and FAT lack them,
    // and the platform renames by link and unlink, or by a placeholder made ours first.
    bool replaceFreeRename = true;
    bool links = true;  // exFAT and FAT have no second names
    // ntfs-3g: once a write has found the volume full, it stays full until space is given
    // back, and the name of a file open anywhere cannot be removed meanwhile (the FUSE
    // library keeps such a file under a hidden name, which needs room).
    bool fullHoldsOpenNames = false;
};

// The file systems the sweeps run on.
inline constexpr FileSystemTraits ext4Like{};
inline constexpr FileSystemTraits ntfs3gLike{"NTFS through ntfs-3g", false, true, true};
inline constexpr FileSystemTraits fatLike{"exFAT or FAT through FUSE", false, false, true};

// `names` and `contents` (LinkedDisk) hold every file ever made, gone or not.
struct FakeDisk : LinkedDisk {
    FileSystemTraits fileSystem;
    // A write found the volume full, and no space has been given back since (only with
    // fileSystem.fullHoldsOpenNames).
    bool full = false;
    // How many more times a full ntfs-3g volume finds room to hide a held file whose last
    // name goes (the hidden name takes a directory entry): a removal may pass where the next
    // is refused.
    int hiddenNamesLeft = 0;

    std::set<std::string> directories;
    std::map<std::size_t, int> openCount;      // file -> handles open on it

    // Conditions a test sets up, by name.
    std::set<std::string> heldElsewhere;  // another program holds it: every open fails
    std::set<std::string> undeletable;    // its name cannot be removed (a read-only file)
    std::set<std::string> immovable;      // it cannot be renamed (held past every retry)
    // It opens for reading but not for update (denied): read-only media, a file the user may
    // read but not rename, Windows refusing the right to rename it.
    std::set<std::string> readOnly;
    std::map<std::string, std::uint64_t> reportedLength;  // instead of the true length

    // Writes and copies that did not start at the end of their file: the update promises
    // that its new archive is always a start of the complete one.
    std::size_t outOfOrderWrites = 0;

    // Present once durability is tracked (trackDurability).
    std::optional<PowerLossJournal> journal;

    // A file under `path`, made anew (a name already there leads to the new file).
    void put(const std::string& path, Bytes bytes);
    // What the name leads to; null when nothing (or a directory) bears it.
    const Bytes* file(const std::string& path) const;
    bool has(const std::string& path) const { return names.count(path) != 0; }
    void erase(const std::string& path) { names.erase(path); }
    // `newName` leads to the file `existing` leads to.
    void link(const std::string& existing, const std::string& newName);
    std::size_t openFiles() const;

    // From now on, tells what a power cut could leave; what is on disk now counts as durable.
    void trackDurability();
    // Every disk a power cut at this point could leave (PowerLossJournal.h).
    std::vector<LinkedDisk> powerLossDisks() const;
};

// A disk holding exactly `disk`, each name its own file.
FakeDisk diskWith(const Disk& disk);
// A disk holding exactly `disk`, links included.
FakeDisk diskWith(const LinkedDisk& disk);

}  // namespace velmora::testing
