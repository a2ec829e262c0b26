#include "platform/wine/WinePrefix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/wine/WinePaths.h"
#include "platform/wine/WineServer.h"

namespace velmora {

namespace {

using wine::RegistryValue;
using wine::UnusableRegistry;

// Far above any real system.reg (a few megabytes, some tens in a well-used Proton prefix); a
// larger file is not a registry, and is refused before it is read.
constexpr off_t registryFileLimit = off_t{64} << 20;

constexpr std::uint32_t regSz = 1;

std::optional<std::string> nonEmptyVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

const char* fileKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}


}  // namespace

// Opened without blocking and looked at before a byte is read: a FIFO or a device under the
// name is refused rather than waited on, and a file over the limit is refused rather than read.
std::optional<std::string> wine::readRegistryFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return std::nullopt;
        // A socket cannot be opened at all; say what it is rather than how open failed.
        struct stat status;
        if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            throw UnusableRegistry(UnusableRegistry::Reason::unsafeFile,
                                   path + " is " + fileKind(status.st_mode) +
                                       ", not a registry file; nothing was done");
        }
        throw UnusableRegistry(
            UnusableRegistry::Reason::unsafeFile,
            "cannot open " + path + ": " + std::strerror(error) + "; nothing was done");
    }
    const auto refuse = [&](const std::string& why) {
        ::close(fd);
        throw UnusableRegistry(UnusableRegistry::Reason::unsafeFile,
                               path + " " + why + "; nothing was done");
    };
    struct stat status;
    if (::fstat(fd, &status) != 0)
        refuse(std::string("cannot be examined: ") + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        refuse(std::string("is ") + fileKind(status.st_mode) + ", not a registry file");
    if (status.st_size > registryFileLimit) {
        refuse("is " + std::to_string(status.st_size) + " bytes, more than a registry file of " +
               std::to_string(registryFileLimit) + " bytes at most");
    }
    std::string text;
    // One byte more than the file had: a file still growing past the limit is caught too.
    text.resize(std::size_t(status.st_size) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == text.size()) {
            if (text.size() > std::size_t(registryFileLimit)) break;
            text.resize(std::min(text.size() * 2, std::size_t(registryFileLimit) + 1));
        }
        const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) refuse(std::string("cannot be read: ") + std::strerror(errno));
        if (n == 0) break;
        done += std::size_t(n);
    }
    if (done > std::size_t(registryFileLimit))
        refuse("grew past " + std::to_string(registryFileLimit) + " bytes while read");
    ::close(fd);
    text.resize(done);
    return text;
}

namespace {

// What identifies one saved version of a file: Wine saves to a new file and renames it.
struct FileVersion {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
    off_t size = 0;

    bool operator==(const FileVersion& other) const {
        return exists == other.exists && device == other.device && inode == other.inode &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && size == other.size;
    }
};

FileVersion versionOf(const std::string& path) {
    struct stat status;
    FileVersion version;
    if (::stat(path.c_str(), &status) != 0) return version;
    version.exists = true;
    version.device = status.st_dev;
    version.inode = status.st_ino;
    version.modified = status.st_mtim;
    version.size = status.st_size;
    return version;
}

std::string describeServer(long pid, const std::string& name) {
    if (pid <= 0) return "its Wine server";
    return "its Wine server (pid " + std::to_string(pid) + (name.empty() ? "" : ", " + name) + ")";
}

std::string seconds(std::chrono::milliseconds duration) {
    return std::to_string((duration.count() + 999) / 1000) + " s";
}

// The value as the diagnostics show it: a string type's text (a multi-string's first string),
// other types as their first bytes in hex.
std::string describeValue(const RegistryValue& value) {
    const std::string type = wine::registryTypeName(value.type);
    if (value.type == 1 || value.type == 2 || value.type == 7) {
        const std::string text = value.data.substr(0, value.data.find('\0'));
        return text + " (" + type + (value.type == 7 ? ", its first string)" : ")");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string bytes;
    for (std::size_t i = 0; i < value.data.size() && i < 16; ++i) {
        const auto byte = static_cast<unsigned char>(value.data[i]);
        bytes += (i == 0 ? "" : " ");
        bytes += digits[byte >> 4];
        bytes += digits[byte & 15];
    }
    if (value.data.size() > 16) bytes += " ...";
    return "(" + type + ", " + std::to_string(value.data.size()) + " bytes: " + bytes + ")";
}

}  // namespace

WinePrefix::WinePrefix(std::string prefixDir, FileSystem& hostFiles, HostInterface& host,
                       WinePrefixOptions options)
    : prefixDir_(std::move(prefixDir)),
      hostFiles_(hostFiles),
      host_(host),
      options_(std::move(options)),
      winePrograms_(options_.winePrograms) {}

std::optional<std::string> WinePrefix::defaultWinePrefix() {
    if (std::optional<std::string> prefix = nonEmptyVariable("WINEPREFIX")) return prefix;
    if (std::optional<std::string> home = homeDirectory()) return *home + "/.wine";
    return std::nullopt;
}

// HOME alone: the user database would need the system's name service, which a static
// program cannot load safely, and every session that runs a game sets HOME.
std::optional<std::string> WinePrefix::homeDirectory() { return nonEmptyVariable("HOME"); }

namespace {

// A file of the host seen from the prefix: the names given to it are Windows paths, mapped
// into the prefix like every other.
class PrefixFile final : public File {
public:
    PrefixFile(std::unique_ptr<File> host, std::string prefixDir)
        : host_(std::move(host)), prefixDir_(std::move(prefixDir)) {}

    static File& hostOf(File& file) {
        auto* ours = dynamic_cast<PrefixFile*>(&file);
        return ours ? *ours->host_ : file;
    }

    std::uint64_t length() override { return host_->length(); }
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        return host_->readAt(offset, buffer, count);
    }
    void writeAt(std::uint64_t offset, const void* buffer, std::size_t count) override {
        host_->writeAt(offset, buffer, count);
    }
    void copyFrom(File& source, std::uint64_t sourceOffset, std::uint64_t offset,
                  std::uint64_t count) override {
        host_->copyFrom(hostOf(source), sourceOffset, offset, count);
    }
    void flush() override { host_->flush(); }
    void close() override { host_->close(); }
    bool rename(const std::string& newPath) override {
        const std::optional<std::string> hostPath = wine::hostPathFor(prefixDir_, newPath);
        return hostPath && host_->rename(*hostPath);
    }
    bool removeName() override { return host_->removeName(); }
    bool discard() override { return host_->discard(); }
    bool isReachedBy(const std::string& path) override {
        const std::optional<std::string> hostPath = wine::hostPathFor(prefixDir_, path);
        return hostPath && host_->isReachedBy(*hostPath);
    }
    std::string lastFailure() const override { return host_->lastFailure(); }
    bool lastFailureWasForRoom() const override { return host_->lastFailureWasForRoom(); }

private:
    std::unique_ptr<File> host_;
    std::string prefixDir_;
};

// Opens the host file that a Windows path of the prefix leads to, through `open`, and
// gives it back as a file of the prefix.
template <typename Open>
std::unique_ptr<File> openInPrefix(const std::string& prefixDir, const std::string& path,
                                   OpenFailure* failure, Open open) {
    const std::optional<std::string> hostPath = wine::hostPathFor(prefixDir, path);
    if (!hostPath) {
        if (failure) *failure = OpenFailure::missing;
        return nullptr;
    }
    std::unique_ptr<File> file = open(*hostPath);
    return file ? std::make_unique<PrefixFile>(std::move(file), prefixDir) : nullptr;
}

}  // namespace

std::unique_ptr<File> WinePrefix::openForReading(const std::string& path,
                                                         OpenFailure* failure) {
    return openInPrefix(prefixDir_, path, failure, [&](const std::string& hostPath) {
        return hostFiles_.openForReading(hostPath, failure);
    });
}

std::unique_ptr<File> WinePrefix::openForUpdate(const std::string& path,
                                                        OpenFailure* failure) {
    return openInPrefix(prefixDir_, path, failure, [&](const std::string& hostPath) {
        return hostFiles_.openForUpdate(hostPath, failure);
    });
}

std::unique_ptr<File> WinePrefix::createNew(const std::string& path, File* modelledOn,
                                                   OpenFailure* failure) {
    return openInPrefix(prefixDir_, path, failure, [&](const std::string& hostPath) {
        return hostFiles_.createNew(hostPath, modelledOn ? &PrefixFile::hostOf(*modelledOn) : nullptr,
                                failure);
    });
}

bool WinePrefix::findFirst(const std::string& pattern) {
    const bool found = wine::anyEntryMatches(prefixDir_, pattern);
    if (pathsExplained_.insert(pattern).second) {
        if (const std::optional<std::string> hostPath = wine::hostPathFor(prefixDir_, pattern)) {
            trace(pattern + " is " + *hostPath + (found ? "" : " (nothing there)"));
        } else {
            trace(pattern + " lies on no drive of the prefix" +
                  (prefixDir_.empty() ? "" : " " + prefixDir_));
        }
    }
    return found;
}

bool WinePrefix::readRegistryValue(Hive hive, const std::string& keyPath,
                                           const std::string& valueName, char* buffer,
                                           std::size_t size, std::size_t& delivered) {
    if (hive != Hive::localMachine) return false;
    std::optional<RegistryValue> value;
    if (options_.givenInstallDir) {
        // The prefix still maps the directory's drive, so it must be the user's own.
        if (!prefixDir_.empty()) usablePrefix();
        value = RegistryValue{regSz, *options_.givenInstallDir + '\0'};
        trace("install directory " + *options_.givenInstallDir +
              " as given; the registry is not read");
    } else {
        value = readInstalledValue(keyPath, valueName);
        if (!value) return false;
        trace(valueName + " = " + describeValue(*value));
    }
    if (value->data.size() > size) {
        explain(valueName + " takes " + std::to_string(value->data.size()) +
                " bytes, more than the " + std::to_string(size) + " the program reads");
        return false;
    }
    if (!value->data.empty()) std::memcpy(buffer, value->data.data(), value->data.size());
    delivered = value->data.size();
    return true;
}

std::optional<RegistryValue> WinePrefix::readInstalledValue(const std::string& keyPath,
                                                                    const std::string& valueName) {
    if (prefixDir_.empty()) {
        explain("no Wine prefix: no home directory is known (set HOME or WINEPREFIX, or pass --prefix)");
        return std::nullopt;
    }
    if (!usablePrefix()) return std::nullopt;

    const std::string registryFile = prefixDir_ + "/system.reg";
    if (const std::optional<wine::ServerProcess> server = wine::runningServer(prefixDir_)) {
        // The registry lives in the server's memory and reaches system.reg only when it saves:
        // the file may lack a value just written, or hold one just changed.
        const std::string who = describeServer(server->pid, server->name);
        if (!winePrograms_.empty()) {
            trace("the prefix's registry lives in " + who + ", ahead of system.reg: reading " +
                  valueName + " under HKLM\\" + keyPath + " (/reg:32, the view the game " +
                  "reads) through Wine");
            if (std::optional<std::optional<RegistryValue>> live =
                    readThroughServer(keyPath, valueName))
                return *live;
        }
        waitForSave(who);
    }

    const std::optional<std::string> text = wine::readRegistryFile(registryFile);
    if (!text) {
        std::string why = prefixDir_ + " has no system.reg: not a Wine prefix";
        if (::access((prefixDir_ + "/pfx/system.reg").c_str(), F_OK) == 0)
            why += "; its pfx folder is one (Proton's layout): pass --prefix " + prefixDir_;
        explain(why);
        return std::nullopt;
    }
    const wine::PrefixArch arch = wine::registryArch(*text);
    const std::string key32 = wine::keyPathFor32BitView(arch, keyPath);
    trace("reading " + valueName + " under HKLM\\" + key32 + " from " + registryFile +
          (arch == wine::PrefixArch::win64
               ? " (the 32-bit view of a 64-bit prefix, which the game reads)"
               : " (a 32-bit prefix)"));
    if (std::optional<RegistryValue> value = wine::findValue(*text, key32, valueName)) return value;
    explain(wine::hasKey(*text, key32)
                ? "the key HKLM\\" + key32 + " in " + registryFile + " has no value " + valueName
                : "no key HKLM\\" + key32 + " in " + registryFile);
    if (arch == wine::PrefixArch::win64) {
        if (const std::optional<RegistryValue> other = wine::findValue(*text, keyPath, valueName))
            explainOtherView(valueName, *other);
    }
    return std::nullopt;
}

bool WinePrefix::usablePrefix() {
    if (!prefixExplained_) {
        trace("prefix " + prefixDir_ + (options_.origin.empty() ? "" : " (" + options_.origin + ")"));
        prefixExplained_ = true;
    }
    struct stat status;
    if (::stat(prefixDir_.c_str(), &status) != 0) {
        explain("no Wine prefix at " + prefixDir_ + ": " + std::strerror(errno) +
                " (set WINEPREFIX, or pass --prefix)");
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        explain("no Wine prefix at " + prefixDir_ + ": not a directory");
        return false;
    }
    if (std::optional<std::string> refusal = wine::foreignPrefixRefusal(prefixDir_, status.st_uid))
        throw UnusableRegistry(UnusableRegistry::Reason::foreignPrefix, *refusal);
    return true;
}

// Its drive links and its registry would otherwise steer a run by someone else (often root)
// wherever their owner chose.
std::optional<std::string> wine::foreignPrefixRefusal(const std::string& prefixDir,
                                                      unsigned long owner) {
    if (owner == ::getuid()) return std::nullopt;
    return prefixDir + " belongs to uid " + std::to_string(owner) + ", not to you (uid " +
           std::to_string(::getuid()) +
           "); Wine refuses such a prefix, and so does this program. Run it as the prefix's "
           "owner; nothing was done";
}

std::optional<std::optional<RegistryValue>> WinePrefix::readThroughServer(
    const std::string& keyPath, const std::string& valueName) {
    const wine::Pause pauser = [this](std::chrono::milliseconds duration) {
        return pause(duration);
    };
    const auto passedOver = [this](std::string_view line) { trace(line); };
    const wine::LiveRead live =
        wine::readThroughFirstWine(winePrograms_, prefixDir_, keyPath, valueName, true, pauser,
                                   options_.wineLimit, passedOver);
    // Those passed over are not asked again.
    const auto asked = std::find(winePrograms_.begin(), winePrograms_.end(), live.wine);
    if (asked != winePrograms_.end()) {
        winePrograms_.erase(winePrograms_.begin(), asked);
        trace(live.wine + " answered");
    }
    switch (live.result) {
        case wine::LiveRead::Result::found:
            return live.value;
        case wine::LiveRead::Result::interrupted:
            throw UnusableRegistry(UnusableRegistry::Reason::interrupted,
                                   "stopped while Wine was asked; nothing was done");
        case wine::LiveRead::Result::failed:
        case wine::LiveRead::Result::unusable:
            explain(live.detail + "; waiting for the server to save instead");
            return std::nullopt;
        case wine::LiveRead::Result::missing:
            break;
    }
    explain("no value " + valueName + " under HKLM\\" + keyPath +
            " in the 32-bit view (read live)");
    const wine::LiveRead other =
        wine::readThroughWine(winePrograms_.front(), prefixDir_, keyPath, valueName, false, pauser,
                              options_.wineLimit);
    if (other.result == wine::LiveRead::Result::found) explainOtherView(valueName, *other.value);
    return std::optional<RegistryValue>();
}

void WinePrefix::explainOtherView(const std::string& valueName,
                                          const RegistryValue& value) {
    explain("the 64-bit view has " + valueName + " = " + describeValue(value) +
            ", which the 32-bit game does not read (written without /reg:32?)");
}

void WinePrefix::waitForSave(const std::string& who) {
    using namespace std::chrono_literals;
    const std::string file = prefixDir_ + "/system.reg";
    const FileVersion before = versionOf(file);
    explain("waiting up to " + seconds(options_.saveWait) + " for " + who +
            " to save the registry to " + file +
            " (Wine saves within about 30 s of a change, and when its server ends)");
    const auto deadline = std::chrono::steady_clock::now() + options_.saveWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!pause(200ms)) {
            throw UnusableRegistry(
                UnusableRegistry::Reason::interrupted,
                "stopped while waiting for the prefix's Wine server; nothing was done");
        }
        if (!(versionOf(file) == before)) {
            trace("the server saved the registry");
            return;
        }
        if (!wine::runningServer(prefixDir_)) {
            trace("the server has ended, saving the registry");
            return;
        }
    }
    throw UnusableRegistry(
        UnusableRegistry::Reason::serverBusy,
        "the prefix's registry stayed unsaved in " + who + " for " + seconds(options_.saveWait) +
            ", so " + file + " may be stale: end the prefix's programs (WINEPREFIX=" + prefixDir_ +
            " wineserver -k) or name a Wine that can ask the server (WINE=/path/to/wine), and run "
            "again; nothing was done");
}

bool WinePrefix::pause(std::chrono::milliseconds duration) {
    if (options_.pause) return options_.pause(duration);
    std::this_thread::sleep_for(duration);
    return true;
}

void WinePrefix::explain(std::string_view line) { host_.explain(line); }

void WinePrefix::trace(std::string_view line) { host_.trace(line); }

}  // namespace velmora
