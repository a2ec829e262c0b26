// The in-memory machine that drives the core: one process on a machine whose disk
// (FakeDisk) it may share with other processes, serving every port the core takes (files,
// registry, screen, payloads). It records every call and fails or crashes at the one a test
// chooses (FaultPlan), answers the registry from a table, and keeps the boxes, diagnostics and
// progress the core reports. A power cut is the disk's business
// (FakeDisk::powerLossDisks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "patchset/PayloadSource.h"
#include "platform/FileSystem.h"
#include "platform/HostInterface.h"
#include "platform/Registry.h"
#include "update/UpdateDriver.h"
#include "support/FakeDisk.h"
#include "support/FaultPlan.h"

namespace velmora::testing {

class FakePlatform final : public FileSystem,
                           public Registry,
                           public HostInterface,
                           public PayloadSource {
public:
    // A process alone on a machine of its own.
    FakePlatform();
    // A process on the machine whose disk is `disk`.
    explicit FakePlatform(std::shared_ptr<FakeDisk> disk);
    // Copies make a second machine: the disk is copied too. Only with no file open.
    FakePlatform(const FakePlatform& other);
    FakePlatform& operator=(const FakePlatform& other);

    FakeDisk& disk() { return *disk_; }
    const FakeDisk& disk() const { return *disk_; }
    const std::shared_ptr<FakeDisk>& sharedDisk() const { return disk_; }

    // Registry values keyed by lower-cased "key\value".
    std::map<std::string, Bytes> registry;
    FaultPlan faults;
    std::vector<std::pair<std::string, MessageIcon>> messages;
    // With `snapshotAtMessages`, the disk as each box found it.
    bool snapshotAtMessages = false;
    std::vector<Disk> disksAtMessages;
    std::vector<std::string> explanations;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    std::uint64_t bytesRead = 0;

    // Conveniences over the disk and the fault plan.
    void put(const std::string& path, Bytes bytes) { disk_->put(path, std::move(bytes)); }
    const Bytes* file(const std::string& path) const { return disk_->file(path); }
    Disk files() const { return disk_->snapshot(); }
    std::size_t openFiles() const { return disk_->openFiles(); }
    const std::vector<Op>& calls() const { return faults.calls; }
    bool calledAny(std::initializer_list<Op> ops) const;
    void setFault(Fault fault) { faults.setFault(fault); }
    void clearFault() { faults.clearFault(); }
    bool faultFired() const { return faults.faultFired(); }
    void crashAfter(std::size_t callCount) { faults.crashAfter(callCount); }
    bool crashed() const { return faults.crashed(); }

    void setInstallDir(const std::string& installDir);
    // The next launch on the same machine after this process died: the disk, and how much
    // of it is durable, as the dead process left them; the calls, boxes and faults start
    // afresh.
    void relaunch();

    std::unique_ptr<File> openForReading(const std::string& path,
                                         OpenFailure* failure = nullptr) override;
    std::unique_ptr<File> openForUpdate(const std::string& path,
                                        OpenFailure* failure = nullptr) override;
    std::unique_ptr<File> createNew(const std::string& path, File* modelledOn,
                                    OpenFailure* failure = nullptr) override;
    bool findFirst(const std::string& pattern) override;
    bool readRegistryValue(Hive hive, const std::string& keyPath, const std::string& valueName,
                           char* buffer, std::size_t size, std::size_t& delivered) override;
    std::optional<Payload> loadPayload(std::uint32_t payloadId) override;
    void showMessage(std::string_view cp932Text, MessageIcon icon, std::string_view inEnglish) override;
    void explain(std::string_view line) override;
    void reportProgress(std::uint64_t done, std::uint64_t total) override;

private:
    friend class FakeFile;
    // Counts the call (FaultPlan::enter), then settles what the previous call left pending.
    std::optional<FaultKind> enter(Op op);
    std::unique_ptr<File> open(Op op, const std::string& path, OpenFailure* failure);

    std::shared_ptr<FakeDisk> disk_;
    // A rename syncs its directory before it returns; the sync is settled at this process's
    // next call, so that a power cut right after the rename can still find it torn.
    std::optional<std::string> pendingDirectorySync_;
};

// The whole update, on every port of `process`.
inline Outcome runUpdate(FakePlatform& process) {
    return velmora::runUpdate(process, process, process, process);
}

}  // namespace velmora::testing
