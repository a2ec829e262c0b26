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

// `names` and `contents` (LinkedDisk) hold every file ever made, gone or not.
struct FakeDisk : LinkedDisk {
    std::set<std::string> directories;
    std::map<std::size_t, int> openCount;      // file -> handles open on it

    // Conditions a test sets up, by name.
    std::set<std::string> heldElsewhere;  // another program holds it: every open fails
    std::set<std::string> undeletable;    // its name cannot be removed (a read-only file)
    std::set<std::string> immovable;      // it cannot be renamed (held past every retry)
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
