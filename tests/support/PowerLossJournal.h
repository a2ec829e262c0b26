// What a power cut could leave of the in-memory disk: which directory changes and which file
// contents had reached stable storage, and every disk that could be found afterwards.
//
// The model, for a file system that journals only its metadata, or none at all:
//  - a file's contents are durable as of its last flush. Anything written since may be
//    missing, half there, or there in full, and where the size was kept but the data never
//    written (delayed allocation, metadata-only journalling) the tail reads as zeros or as
//    garbage;
//  - a flush also makes every change of names in the file's directory durable (the POSIX
//    layer syncs the directory), as does a rename, which syncs its directory before it
//    returns;
//  - of the changes of names since a directory's last sync, any subset may survive, in
//    order: each name ends leading where its last surviving change took it, or where it
//    durably led. A rename is two such changes, so one torn by the cut leaves the file under
//    both names or under neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

using Bytes = std::vector<std::uint8_t>;
// What each name holds: a disk as a test sees it.
using Disk = std::map<std::string, Bytes>;

// Names leading to files, several names perhaps to one file (a hard link, or a rename torn
// into both names), and the files' contents.
struct LinkedDisk {
    std::map<std::string, std::size_t> names;  // name -> file, an index into `contents`
    std::vector<Bytes> contents;

    Disk snapshot() const;
    // Equal disks compare equal however their files are numbered.
    LinkedDisk canonical() const;
    bool operator<(const LinkedDisk& other) const {
        return names != other.names ? names < other.names : contents < other.contents;
    }
    bool operator==(const LinkedDisk& other) const {
        return names == other.names && contents == other.contents;
    }
};

std::string directoryOf(const std::string& path);

class PowerLossJournal {
public:
    // Everything under `names` durable as it stands.
    PowerLossJournal(const std::map<std::string, std::size_t>& names,
                     const std::vector<Bytes>& contents);

    // `name` now leads to `file`, or, with none, is gone.
    void nameChanged(const std::string& name, std::optional<std::size_t> file);
    void fileSynced(std::size_t file, const Bytes& contents);
    void directorySynced(const std::string& directory);

    // Every disk a power cut at this point could leave, without repeats and in canonical
    // form; `contents` holds every file's contents as they stand.
    std::vector<LinkedDisk> possibleDisks(const std::vector<Bytes>& contents) const;

    std::map<std::string, std::size_t> durableNames;
    std::map<std::size_t, Bytes> durableContents;
    std::vector<std::pair<std::string, std::optional<std::size_t>>> unsynced;
};

}  // namespace velmora::testing
