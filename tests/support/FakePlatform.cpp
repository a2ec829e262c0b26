#include "support/FakePlatform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "patchset/EmbeddedPayloads.h"
#include "update/ArchiveLookup.h"

namespace velmora::testing {

namespace {

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

// '*' and '?' as a Windows directory search reads them, within the last component only.
bool wildcardMatch(const char* pattern, const char* name) {
    if (*pattern == 0) return *name == 0;
    if (*pattern == '*') {
        for (const char* n = name;; ++n) {
            if (wildcardMatch(pattern + 1, n)) return true;
            if (*n == 0 || *n == '\\') return false;
        }
    }
    if (*name == 0 || (*pattern != '?' && *pattern != *name)) return false;
    return wildcardMatch(pattern + 1, name + 1);
}

OpenFailure failureOf(FaultKind kind) {
    switch (kind) {
        case FaultKind::sharingViolation: return OpenFailure::held;
        case FaultKind::accessDenied: return OpenFailure::denied;
        case FaultKind::ioError:
        case FaultKind::diskFull: break;
    }
    return OpenFailure::other;
}

}  // namespace

// A handle on one file of the disk. Its name is the one it was opened or last renamed by.
class FakeFile final : public File {
public:
    FakeFile(FakePlatform& process, std::size_t file, std::string path)
        : process_(process), file_(file), path_(std::move(path)) {
        ++disk().openCount[file_];
        const auto reported = disk().reportedLength.find(path_);
        if (reported != disk().reportedLength.end()) reportedLength_ = reported->second;
    }
    ~FakeFile() override { release(); }

    std::uint64_t length() override {
        if (auto fault = process_.enter(Op::length)) raise(*fault);
        return reportedLength_ ? *reportedLength_ : bytes().size();
    }
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (auto fault = process_.enter(Op::readAt)) raise(*fault);
        const Bytes& data = bytes();
        const std::size_t n = offset < data.size() ? std::size_t(std::min<std::uint64_t>(count, data.size() - offset)) : 0;
        if (n) std::memcpy(buffer, data.data() + offset, n);
        process_.bytesRead += n;
        return n;
    }
    void writeAt(std::uint64_t offset, const void* buffer, std::size_t count) override {
        const auto fault = stillFull(process_.enter(Op::writeAt), count);
        // A full disk takes what fits first: half of the bytes, then the error.
        const std::size_t n = !fault ? count : *fault == FaultKind::diskFull ? count / 2 : 0;
        put(offset, static_cast<const std::uint8_t*>(buffer), n);
        if (fault) raise(*fault);
    }
    void copyFrom(File& source, std::uint64_t sourceOffset, std::uint64_t offset,
                  std::uint64_t count) override {
        const auto fault = stillFull(process_.enter(Op::copyFrom), count);
        const Bytes& from = static_cast<FakeFile&>(source).bytes();
        const std::uint64_t available =
            sourceOffset < from.size() ? std::min<std::uint64_t>(count, from.size() - sourceOffset) : 0;
        const std::uint64_t n = !fault ? available : *fault == FaultKind::diskFull ? available / 2 : 0;
        const Bytes piece(from.begin() + std::ptrdiff_t(sourceOffset),
                          from.begin() + std::ptrdiff_t(sourceOffset + n));
        put(offset, piece.data(), piece.size());
        if (fault) raise(*fault);
        if (available < count) throw FileError(ENODATA, path_);
    }
    void flush() override {
        if (auto fault = process_.enter(Op::flush)) raise(*fault);
        if (disk().journal) {
            disk().journal->fileSynced(file_, bytes());
            disk().journal->directorySynced(directoryOf(path_));
        }
    }
    void close() override {
        const auto fault = process_.enter(Op::close);
        release();
        if (fault) raise(*fault);
    }

    bool rename(const std::string& newPath) override {
        if (process_.enter(Op::rename)) return false;
        FakeDisk& d = disk();
        if (!nameLeadsHere() || d.immovable.count(path_) || d.heldElsewhere.count(path_) ||
            d.names.count(newPath) || d.directories.count(newPath) ||
            directoryOf(newPath) != directoryOf(path_))
            return false;
        if (!d.fileSystem.replaceFreeRename) {
            // As the platform renames there: a second step, each a call of its own, after a
            // first that already changed the disk (a link, or a placeholder made under the
            // new name).
            const std::size_t placeholder = d.contents.size();
            const std::size_t first = d.fileSystem.links ? file_ : placeholder;
            if (!d.fileSystem.links) d.contents.emplace_back();
            nameChanged(newPath, first);
            const bool noRoom = d.fileSystem.links && holdsOpenNames() && !hideName();
            if (process_.enter(Op::rename).has_value() || noRoom) {
                // What the first step made goes again: never the file's last name, so even a
                // full volume lets it go.
                nameChanged(newPath, std::nullopt);
                lastFailureWasForRoom_ = noRoom;
                return false;
            }
        }
        nameChanged(path_, std::nullopt);
        nameChanged(newPath, file_);
        if (d.journal) process_.pendingDirectorySync_ = directoryOf(newPath);
        path_ = newPath;
        return true;
    }
    bool removeName() override {
        if (process_.enter(Op::removeName)) return false;
        FakeDisk& d = disk();
        if (!nameLeadsHere() || d.undeletable.count(path_) || d.heldElsewhere.count(path_) ||
            holdsOpenNames())
            return false;
        nameChanged(path_, std::nullopt);
        return true;
    }
    bool discard() override {
        const auto fault = process_.enter(Op::discard);
        if (fault) {
            release();
            return false;
        }
        // Closed already (a close that failed): only its name is left to give up, as the
        // platforms do.
        if (!open_) return removeName();
        FakeDisk& d = disk();
        // A read-only file refuses being emptied as it refuses losing its name.
        if (d.undeletable.count(path_)) {
            release();
            return false;
        }
        // Emptied, which gives the space back, then closed, then the name goes.
        d.contents[file_].clear();
        d.full = false;
        release();
        if (!nameLeadsHere() || d.heldElsewhere.count(path_) || holdsOpenNames()) return false;
        nameChanged(path_, std::nullopt);
        return true;
    }
    std::string lastFailure() const override { return {}; }
    bool lastFailureWasForRoom() const override { return lastFailureWasForRoom_; }
    bool isReachedBy(const std::string& path) override {
        if (process_.enter(Op::isReachedBy)) return false;
        const auto it = disk().names.find(path);
        return it != disk().names.end() && it->second == file_;
    }

    const Bytes& bytes() const { return process_.disk().contents[file_]; }

private:
    FakeDisk& disk() { return process_.disk(); }
    // A full ntfs-3g volume cannot let go of a name while its file is open anywhere.
    bool holdsOpenNames() {
        return disk().fileSystem.fullHoldsOpenNames && disk().full && disk().openCount.count(file_) != 0;
    }
    void nameChanged(const std::string& name, std::optional<std::size_t> file) {
        if (file) {
            disk().names[name] = *file;
        } else {
            disk().names.erase(name);
        }
        if (disk().journal) disk().journal->nameChanged(name, file);
    }
    // A write or copy that meets a volume still full fails as a full disk does; one that
    // fails as a full disk leaves it full.
    std::optional<FaultKind> stillFull(std::optional<FaultKind> fault, std::uint64_t count) {
        FakeDisk& d = disk();
        if (!d.fileSystem.fullHoldsOpenNames) return fault;
        if (!fault && d.full && count > 0) fault = FaultKind::diskFull;
        if (fault == FaultKind::diskFull) d.full = true;
        return fault;
    }
    // Spends one of the hidden names a full volume still has room for.
    bool hideName() {
        if (disk().hiddenNamesLeft <= 0) return false;
        --disk().hiddenNamesLeft;
        return true;
    }
    bool nameLeadsHere() {
        const auto it = disk().names.find(path_);
        return it != disk().names.end() && it->second == file_;
    }
    void put(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
        Bytes& target = disk().contents[file_];
        if (offset != target.size()) ++disk().outOfOrderWrites;
        if (target.size() < offset + n) target.resize(std::size_t(offset + n));
        std::copy(data, data + n, target.begin() + std::ptrdiff_t(offset));
    }
    void release() {
        if (!open_) return;
        open_ = false;
        if (--disk().openCount[file_] != 0) return;
        disk().openCount.erase(file_);
        // A file with no name left gives its space back once nothing holds it.
        const auto& names = disk().names;
        if (std::none_of(names.begin(), names.end(), [&](const auto& n) { return n.second == file_; }))
            disk().full = false;
    }
    [[noreturn]] void raise(FaultKind kind) { throw FileError(osErrorOf(kind), path_); }

    FakePlatform& process_;
    std::size_t file_;
    std::string path_;
    bool open_ = true;
    bool lastFailureWasForRoom_ = false;
    std::optional<std::uint64_t> reportedLength_;
};

FakePlatform::FakePlatform() : disk_(std::make_shared<FakeDisk>()) {}

FakePlatform::FakePlatform(std::shared_ptr<FakeDisk> disk) : disk_(std::move(disk)) {}

FakePlatform::FakePlatform(const FakePlatform& other)
    : FileSystem(other),
      Registry(other),
      HostInterface(other),
      PayloadSource(other),
      registry(other.registry),
      faults(other.faults),
      messages(other.messages),
      snapshotAtMessages(other.snapshotAtMessages),
      disksAtMessages(other.disksAtMessages),
      explanations(other.explanations),
      progress(other.progress),
      bytesRead(other.bytesRead),
      disk_(std::make_shared<FakeDisk>(*other.disk_)),
      pendingDirectorySync_(other.pendingDirectorySync_) {}

FakePlatform& FakePlatform::operator=(const FakePlatform& other) {
    if (this != &other) {
        FakePlatform copy(other);
        registry = std::move(copy.registry);
        faults = std::move(copy.faults);
        messages = std::move(copy.messages);
        snapshotAtMessages = copy.snapshotAtMessages;
        disksAtMessages = std::move(copy.disksAtMessages);
        explanations = std::move(copy.explanations);
        progress = std::move(copy.progress);
        bytesRead = copy.bytesRead;
        disk_ = std::move(copy.disk_);
        pendingDirectorySync_ = std::move(copy.pendingDirectorySync_);
    }
    return *this;
}

std::optional<FaultKind> FakePlatform::enter(Op op) {
    const std::optional<FaultKind> fault = faults.enter(op);
    if (pendingDirectorySync_) {
        if (disk_->journal) disk_->journal->directorySynced(*pendingDirectorySync_);
        pendingDirectorySync_.reset();
    }
    return fault;
}

bool FakePlatform::calledAny(std::initializer_list<Op> ops) const {
    return std::any_of(calls().begin(), calls().end(), [&](Op call) {
        return std::find(ops.begin(), ops.end(), call) != ops.end();
    });
}

void FakePlatform::setInstallDir(const std::string& installDir) {
    Bytes value(installDir.begin(), installDir.end());
    value.push_back(0);
    registry[lower(std::string(installKeyPath) + "\\" + std::string(installValueName))] = value;
}

void FakePlatform::relaunch() {
    faults.reset();
    messages.clear();
    disksAtMessages.clear();
    explanations.clear();
    progress.clear();
    bytesRead = 0;
    // The dead process never synced what it meant to.
    pendingDirectorySync_.reset();
}

std::unique_ptr<File> FakePlatform::open(Op op, const std::string& path, OpenFailure* failure) {
    OpenFailure ignored{};
    OpenFailure& why = failure ? *failure : ignored;
    if (const auto fault = enter(op)) {
        why = failureOf(*fault);
        return nullptr;
    }
    const auto it = disk_->names.find(path);
    if (it == disk_->names.end()) {
        why = disk_->directories.count(path) ? OpenFailure::notAFile : OpenFailure::missing;
        return nullptr;
    }
    if (disk_->openCount.count(it->second) || disk_->heldElsewhere.count(path)) {
        why = OpenFailure::held;
        return nullptr;
    }
    if (op == Op::openForUpdate && disk_->readOnly.count(path)) {
        why = OpenFailure::denied;
        return nullptr;
    }
    return std::make_unique<FakeFile>(*this, it->second, path);
}

std::unique_ptr<File> FakePlatform::openForReading(const std::string& path, OpenFailure* failure) {
    return open(Op::openForReading, path, failure);
}

std::unique_ptr<File> FakePlatform::openForUpdate(const std::string& path, OpenFailure* failure) {
    return open(Op::openForUpdate, path, failure);
}

std::unique_ptr<File> FakePlatform::createNew(const std::string& path, File*, OpenFailure* failure) {
    OpenFailure ignored{};
    OpenFailure& why = failure ? *failure : ignored;
    if (const auto fault = enter(Op::createNew)) {
        why = failureOf(*fault);
        return nullptr;
    }
    if (disk_->names.count(path) || disk_->directories.count(path)) {
        why = OpenFailure::denied;
        return nullptr;
    }
    const std::size_t file = disk_->contents.size();
    disk_->contents.emplace_back();
    disk_->names[path] = file;
    if (disk_->journal) disk_->journal->nameChanged(path, file);
    return std::make_unique<FakeFile>(*this, file, path);
}

bool FakePlatform::findFirst(const std::string& pattern) {
    if (enter(Op::findFirst)) return false;
    auto matches = [&](const std::string& name) {
        return wildcardMatch(pattern.c_str(), name.c_str());
    };
    return std::any_of(disk_->names.begin(), disk_->names.end(),
                       [&](const auto& entry) { return matches(entry.first); }) ||
           std::any_of(disk_->directories.begin(), disk_->directories.end(), matches);
}

bool FakePlatform::readRegistryValue(Hive, const std::string& keyPath,
                                     const std::string& valueName, char* buffer,
                                     std::size_t size, std::size_t& delivered) {
    if (enter(Op::readRegistryValue)) return false;
    const auto it = registry.find(lower(keyPath + "\\" + valueName));
    if (it == registry.end() || it->second.size() > size) return false;
    std::copy(it->second.begin(), it->second.end(), buffer);
    delivered = it->second.size();
    return true;
}

std::optional<Payload> FakePlatform::loadPayload(std::uint32_t payloadId) {
    if (enter(Op::loadPayload)) return std::nullopt;
    return embeddedPayload(payloadId);
}

void FakePlatform::showMessage(std::string_view cp932Text, MessageIcon icon, std::string_view) {
    enter(Op::showMessage);
    messages.emplace_back(std::string(cp932Text), icon);
    if (snapshotAtMessages) disksAtMessages.push_back(disk_->snapshot());
}

void FakePlatform::explain(std::string_view line) { explanations.emplace_back(line); }

void FakePlatform::reportProgress(std::uint64_t done, std::uint64_t total) {
    progress.emplace_back(done, total);
}

}  // namespace velmora::testing
