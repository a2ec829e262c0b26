// An in-memory platform for driving the core: files, directories and one registry hive,
// with Windows-strict sharing (an open file cannot be opened, renamed or deleted), a record
// of every call, and faults injected at the Nth call of any operation, once or from then on.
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

class FakePlatform final : public Platform {
public:
    std::map<std::string, Bytes> files;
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

    std::optional<Fault> fault_;
    std::size_t admitted_ = 0;
    bool fired_ = false;
    std::multiset<std::string> open_;
};

}  // namespace velmora::testing
