// An in-memory platform for driving the core: files, directories and one registry hive,
// with Windows-strict sharing (an open file cannot be opened, renamed or deleted), a record
// of every call, faults injected at the Nth call of any operation, once or from then on,
// and crashes: the process stopping dead after a chosen call, or the power going, with what
// a journalling file system could then have kept of the writes, creations, renames and
// deletions that no flush had made durable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Platform.h"

namespace velmora::testing {

enum class Op {
    openForReading,
    createForWriting,
    length,
    read,
    write,
    flush,
    close,
    renameFile,
    deleteFile,
    findFirst,
    readRegistryValue,
    loadPayload,
    showMessage,
};
const char* opName(Op op);

enum class FaultKind { ioError, diskFull, accessDenied, sharingViolation };
const char* faultKindName(FaultKind kind);
int osErrorOf(FaultKind kind);

struct Fault {
    std::size_t nth = 1;        // counted among the calls that `only` admits, from 1
    bool persistent = false;    // every later admitted call fails too
    FaultKind kind = FaultKind::ioError;
    std::optional<Op> only;     // none: every operation counts
};

using Bytes = std::vector<std::uint8_t>;
using Disk = std::map<std::string, Bytes>;

// Thrown by the call a simulated crash stops. Deliberately no std::exception, so that no
// handler in the core can catch it and carry on as a dying process could not.
struct SimulatedCrash {};

class FakePlatform final : public Platform {
public:
    Disk files;
    std::set<std::string> directories;
    // Registry values keyed by lower-cased "key\value".
    std::map<std::string, Bytes> registry;
    // Held open by "another process": every open of these fails.
    std::set<std::string> heldElsewhere;
    // Files that cannot be deleted (read-only).
    std::set<std::string> undeletable;
    // Lengths reported instead of the true ones, for sizes no test could hold in memory.
    std::map<std::string, std::uint64_t> reportedLength;

    std::vector<std::pair<std::string, MessageIcon>> messages;
    std::vector<Op> calls;
    std::uint64_t bytesRead = 0;

    void setFault(Fault fault) { fault_ = fault; admitted_ = 0; fired_ = false; }
    void clearFault() { fault_.reset(); }
    bool faultFired() const { return fired_; }
    std::size_t openFiles() const { return open_.size(); }
    void setInstallDir(const std::string& installDir);
    bool calledAny(std::initializer_list<Op> ops) const;

    // The process dies once `callCount` more calls have been made: the next one throws
    // SimulatedCrash without taking effect, and so does every one after it. Files left open
    // are closed as the system closes a dead process's handles, their contents untouched.
    void crashAfter(std::size_t callCount) { callsBeforeCrash_ = callCount; crashed_ = false; }
    bool crashed() const { return crashed_; }
    // The next launch on the same machine after the process died: the disk, and how much of
    // it is durable, as the dead process left them; the call record and boxes start afresh.
    void relaunch();

    // From now on, tells what a power loss could leave. Everything on disk at this point
    // counts as durable. A flush makes its file's contents durable together with every
    // creation, rename and deletion made so far in its directory (as the POSIX layer syncs
    // the directory too); nothing else is ever durable.
    void trackDurability();
    // Every disk a power loss at this point could leave, without repeats. The directory
    // changes since the last sync survive as a prefix of their order, from none to all, as
    // a journal commits them; independently, each file's contents past its last flush are
    // absent, half there or all there (data written before the size that covers it, as
    // ext4 orders them, so never garbage). A file whose creation did not survive is gone.
    std::vector<Disk> powerLossDisks() const;
    std::unique_ptr<File> openForReading(const std::string& path) override;
    std::unique_ptr<File> createForWriting(const std::string& path) override;
    bool renameFile(const std::string& oldPath, const std::string& newPath) override;
    bool deleteFile(const std::string& path) override;
    bool findFirst(const std::string& pattern) override;
    bool readRegistryValue(Hive hive, const std::string& keyPath, const std::string& valueName,
                           char* buffer, std::size_t size, std::size_t& delivered) override;
    std::optional<Payload> loadPayload(std::uint32_t payloadId) override;
    void showMessage(std::string_view cp932Text, MessageIcon icon) override;

    // Records the call and answers whether it fails, and how.
    std::optional<FaultKind> enter(Op op);

private:
    friend class FakeFile;
    bool exists(const std::string& path) const;

    // A file's identity apart from its name, so that its contents follow it through renames
    // and a deletion that did not survive brings back what the file held.
    struct Inode {
        Bytes durable;
        Bytes lastContents;  // kept once no name leads to it any more
    };
    struct NameChange {
        std::optional<std::string> from;  // none: created
        std::optional<std::string> to;    // none: deleted
        std::size_t inode;
    };
    void recordNameChange(std::optional<std::string> from, std::optional<std::string> to);
    void syncFile(const std::string& path);

    std::optional<Fault> fault_;
    std::size_t admitted_ = 0;
    bool fired_ = false;
    std::multiset<std::string> open_;

    std::optional<std::size_t> callsBeforeCrash_;
    bool crashed_ = false;

    bool tracking_ = false;
    std::vector<Inode> inodes_;
    std::map<std::string, std::size_t> names_;
    std::map<std::string, std::size_t> durableNames_;
    std::vector<NameChange> unsynced_;
};

}  // namespace velmora::testing
