#include "support/FakePlatform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "patchset/EmbeddedPayloads.h"
#include "update/UpdateDriver.h"

namespace velmora::testing {

const char* opName(Op op) {
    switch (op) {
        case Op::openForReading: return "openForReading";
        case Op::createForWriting: return "createForWriting";
        case Op::length: return "length";
        case Op::read: return "read";
        case Op::write: return "write";
        case Op::flush: return "flush";
        case Op::close: return "close";
        case Op::renameFile: return "renameFile";
        case Op::deleteFile: return "deleteFile";
        case Op::findFirst: return "findFirst";
        case Op::readRegistryValue: return "readRegistryValue";
        case Op::loadPayload: return "loadPayload";
        case Op::showMessage: return "showMessage";
    }
    return "?";
}

const char* faultKindName(FaultKind kind) {
    switch (kind) {
        case FaultKind::ioError: return "ioError";
        case FaultKind::diskFull: return "diskFull";
        case FaultKind::accessDenied: return "accessDenied";
        case FaultKind::sharingViolation: return "sharingViolation";
    }
    return "?";
}

int osErrorOf(FaultKind kind) {
    switch (kind) {
        case FaultKind::ioError: return EIO;
        case FaultKind::diskFull: return ENOSPC;
        case FaultKind::accessDenied: return EACCES;
        case FaultKind::sharingViolation: return EBUSY;
    }
    return EIO;
}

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

}  // namespace

class FakeFile final : public File {
public:
    FakeFile(FakePlatform& platform, std::string path)
        : platform_(platform), path_(std::move(path)) {
        platform_.open_.insert(path_);
    }
    ~FakeFile() override { release(); }

    std::uint64_t length() override {
        if (auto fault = platform_.enter(Op::length)) raise(*fault);
        const auto reported = platform_.reportedLength.find(path_);
        return reported != platform_.reportedLength.end() ? reported->second : data().size();
    }
    std::size_t read(void* buffer, std::size_t count) override {
        if (auto fault = platform_.enter(Op::read)) raise(*fault);
        const Bytes& bytes = data();
        const std::size_t n = position_ < bytes.size() ? std::min(count, bytes.size() - position_) : 0;
        if (n) std::memcpy(buffer, bytes.data() + position_, n);
        position_ += n;
        platform_.bytesRead += n;
        return n;
    }
    void write(const void* buffer, std::size_t count) override {
        const auto fault = platform_.enter(Op::write);
        // A full disk takes what fits first: half of the bytes, then the error.
        const std::size_t n = !fault ? count : *fault == FaultKind::diskFull ? count / 2 : 0;
        Bytes& bytes = data();
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), p, p + n);
        if (fault) raise(*fault);
    }
    void flush() override {
        if (auto fault = platform_.enter(Op::flush)) raise(*fault);
        platform_.syncFile(path_);
    }
    void close() override {
        const auto fault = platform_.enter(Op::close);
        release();
        if (fault) raise(*fault);
    }

private:
    Bytes& data() { return platform_.files[path_]; }
    void release() {
        if (!open_) return;
        open_ = false;
        platform_.open_.erase(platform_.open_.find(path_));
    }
    [[noreturn]] void raise(FaultKind kind) { throw FileError(osErrorOf(kind), path_); }

    FakePlatform& platform_;
    std::string path_;
    bool open_ = true;
    std::size_t position_ = 0;
};

std::optional<FaultKind> FakePlatform::enter(Op op) {
    if (callsBeforeCrash_ && *callsBeforeCrash_ == 0) {
        callsBeforeCrash_.reset();
        crashed_ = true;
    }
    if (crashed_) throw SimulatedCrash{};
    if (callsBeforeCrash_) --*callsBeforeCrash_;
    calls.push_back(op);
    if (!fault_ || (fault_->only && *fault_->only != op)) return std::nullopt;
    ++admitted_;
    if (admitted_ == fault_->nth || (fault_->persistent && admitted_ > fault_->nth)) {
        fired_ = true;
        return fault_->kind;
    }
    return std::nullopt;
}

bool FakePlatform::calledAny(std::initializer_list<Op> ops) const {
    return std::any_of(calls.begin(), calls.end(), [&](Op call) {
        return std::find(ops.begin(), ops.end(), call) != ops.end();
    });
}

void FakePlatform::setInstallDir(const std::string& installDir) {
    Bytes value(installDir.begin(), installDir.end());
    value.push_back(0);
    registry[lower(std::string(installKeyPath) + "\\" + std::string(installValueName))] = value;
}

void FakePlatform::relaunch() {
    callsBeforeCrash_.reset();
    crashed_ = false;
    fault_.reset();
    calls.clear();
    messages.clear();
    bytesRead = 0;
}

void FakePlatform::trackDurability() {
    tracking_ = true;
    inodes_.clear();
    names_.clear();
    unsynced_.clear();
    for (const auto& [name, bytes] : files) {
        names_[name] = inodes_.size();
        inodes_.push_back({bytes, {}});
    }
    durableNames_ = names_;
}

void FakePlatform::recordNameChange(std::optional<std::string> from,
                                    std::optional<std::string> to) {
    if (!tracking_) return;
    std::size_t inode = inodes_.size();
    if (from) {
        inode = names_.at(*from);
        names_.erase(*from);
        if (!to) inodes_[inode].lastContents = files.at(*from);
    } else {
        inodes_.emplace_back();
    }
    if (to) names_[*to] = inode;
    unsynced_.push_back({std::move(from), std::move(to), inode});
}

namespace {

std::string directoryOf(const std::string& path) {
    return path.substr(0, path.find_last_of('\\') + 1);
}

void applyNameChange(std::map<std::string, std::size_t>& names,
                     const std::optional<std::string>& from, const std::optional<std::string>& to,
                     std::size_t inode) {
    if (from) names.erase(*from);
    if (to) names[*to] = inode;
}

}  // namespace

void FakePlatform::syncFile(const std::string& path) {
    if (!tracking_) return;
    inodes_[names_.at(path)].durable = files.at(path);
    const std::string directory = directoryOf(path);
    std::vector<NameChange> elsewhere;
    for (NameChange& change : unsynced_) {
        if ((change.from && directoryOf(*change.from) == directory) ||
            (change.to && directoryOf(*change.to) == directory))
            applyNameChange(durableNames_, change.from, change.to, change.inode);
        else
            elsewhere.push_back(std::move(change));
    }
    unsynced_ = std::move(elsewhere);
}

std::vector<Disk> FakePlatform::powerLossDisks() const {
    std::map<std::size_t, const Bytes*> current;
    for (const auto& [name, inode] : names_) current[inode] = &files.at(name);
    // What the file could hold: its durable contents, then its unflushed tail cut to none,
    // half or all. A file truncated since its last flush may also keep what it held before.
    auto versions = [&](std::size_t inode) {
        const Bytes& durable = inodes_[inode].durable;
        const auto it = current.find(inode);
        const Bytes& now = it != current.end() ? *it->second : inodes_[inode].lastContents;
        const bool appended = now.size() >= durable.size() &&
                              std::equal(durable.begin(), durable.end(), now.begin());
        const std::size_t base = appended ? durable.size() : 0;
        std::vector<Bytes> kept;
        if (!appended) kept.push_back(durable);
        std::optional<std::size_t> previous;
        for (const std::size_t cut : {base, base + (now.size() - base) / 2, now.size()}) {
            if (cut == previous) continue;  // a tail under two bytes has fewer cuts
            kept.emplace_back(now.begin(), now.begin() + std::ptrdiff_t(cut));
            previous = cut;
        }
        return kept;
    };

    std::vector<Disk> disks;
    std::map<std::string, std::size_t> names = durableNames_;
    for (std::size_t survived = 0;; ++survived) {
        std::vector<std::pair<std::string, std::vector<Bytes>>> choices;
        for (const auto& [name, inode] : names) choices.emplace_back(name, versions(inode));
        // Every combination of the files' versions, counted like an odometer.
        std::vector<std::size_t> pick(choices.size(), 0);
        for (bool more = true; more;) {
            Disk disk;
            for (std::size_t i = 0; i < choices.size(); ++i)
                disk[choices[i].first] = choices[i].second[pick[i]];
            if (std::find(disks.begin(), disks.end(), disk) == disks.end())
                disks.push_back(std::move(disk));
            std::size_t i = 0;
            while (i < pick.size() && ++pick[i] == choices[i].second.size()) pick[i++] = 0;
            more = i < pick.size();
        }
        if (survived == unsynced_.size()) break;
        const NameChange& change = unsynced_[survived];
        applyNameChange(names, change.from, change.to, change.inode);
    }
    return disks;
}

bool FakePlatform::exists(const std::string& path) const {
    return files.count(path) != 0 || directories.count(path) != 0;
}

std::unique_ptr<File> FakePlatform::openForReading(const std::string& path) {
    if (enter(Op::openForReading)) return nullptr;
    if (files.count(path) == 0 || open_.count(path) || heldElsewhere.count(path)) return nullptr;
    return std::make_unique<FakeFile>(*this, path);
}

std::unique_ptr<File> FakePlatform::createForWriting(const std::string& path) {
    if (enter(Op::createForWriting)) return nullptr;
    if (directories.count(path) || open_.count(path) || heldElsewhere.count(path)) return nullptr;
    if (files.count(path) == 0) recordNameChange(std::nullopt, path);
    files[path].clear();
    return std::make_unique<FakeFile>(*this, path);
}

bool FakePlatform::renameFile(const std::string& oldPath, const std::string& newPath) {
    if (enter(Op::renameFile)) return false;
    if (files.count(oldPath) == 0 || exists(newPath) || open_.count(oldPath) ||
        heldElsewhere.count(oldPath))
        return false;
    recordNameChange(oldPath, newPath);
    files[newPath] = std::move(files[oldPath]);
    files.erase(oldPath);
    return true;
}

bool FakePlatform::deleteFile(const std::string& path) {
    if (enter(Op::deleteFile)) return false;
    if (files.count(path) == 0 || open_.count(path) || heldElsewhere.count(path) ||
        undeletable.count(path))
        return false;
    recordNameChange(path, std::nullopt);
    files.erase(path);
    return true;
}

bool FakePlatform::findFirst(const std::string& pattern) {
    if (enter(Op::findFirst)) return false;
    auto matches = [&](const std::string& name) {
        return wildcardMatch(pattern.c_str(), name.c_str());
    };
    return std::any_of(files.begin(), files.end(), [&](const auto& f) { return matches(f.first); }) ||
           std::any_of(directories.begin(), directories.end(), matches);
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

void FakePlatform::showMessage(std::string_view cp932Text, MessageIcon icon) {
    enter(Op::showMessage);
    messages.emplace_back(std::string(cp932Text), icon);
}

}  // namespace velmora::testing
