#include "platform/wine/WinePrefixPlatform.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "platform/wine/WinePaths.h"
#include "platform/wine/WineRegistry.h"

namespace velmora {

namespace {

// Far above any real system.reg (a few megabytes); a larger file is not a registry.
constexpr std::size_t registryFileLimit = std::size_t{256} << 20;

std::optional<std::string> readRegistryFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char chunk[1 << 16];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (text.size() > registryFileLimit) return std::nullopt;
    }
    if (in.bad()) return std::nullopt;
    return text;
}

std::optional<std::string> nonEmptyVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

WinePrefixPlatform::WinePrefixPlatform(std::string prefixDir, Platform& host)
    : prefixDir_(std::move(prefixDir)), host_(host) {}

std::optional<std::string> WinePrefixPlatform::defaultWinePrefix() {
    if (std::optional<std::string> prefix = nonEmptyVariable("WINEPREFIX")) return prefix;
    std::optional<std::string> home = nonEmptyVariable("HOME");
    if (!home) {
        const passwd* user = getpwuid(getuid());
        if (user == nullptr || user->pw_dir == nullptr || *user->pw_dir == '\0') {
            return std::nullopt;
        }
        home = user->pw_dir;
    }
    return *home + "/.wine";
}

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
    bool isReachedBy(const std::string& path) override {
        const std::optional<std::string> hostPath = wine::hostPathFor(prefixDir_, path);
        return hostPath && host_->isReachedBy(*hostPath);
    }

private:
    std::unique_ptr<File> host_;
    std::string prefixDir_;
};

}  // namespace

std::unique_ptr<File> WinePrefixPlatform::openForReading(const std::string& path,
                                                         OpenFailure* failure) {
    const std::optional<std::string> hostPath = wine::hostPathFor(prefixDir_, path);
    if (!hostPath) {
        if (failure) *failure = OpenFailure::missing;
        return nullptr;
    }
    std::unique_ptr<File> file = host_.openForReading(*hostPath, failure);
    return file ? std::make_unique<PrefixFile>(std::move(file), prefixDir_) : nullptr;
}

std::unique_ptr<File> WinePrefixPlatform::openForUpdate(const std::string& path,
                                                        OpenFailure* failure) {
    const std::optional<std::string> hostPath = wine::hostPathFor(prefixDir_, path);
    if (!hostPath) {
        if (failure) *failure = OpenFailure::missing;
        return nullptr;
    }
    std::unique_ptr<File> file = host_.openForUpdate(*hostPath, failure);
    return file ? std::make_unique<PrefixFile>(std::move(file), prefixDir_) : nullptr;
}

std::unique_ptr<File> WinePrefixPlatform::createNew(const std::string& path, File* modelledOn) {
    const std::optional<std::string> hostPath = wine::hostPathFor(prefixDir_, path);
    if (!hostPath) return nullptr;
    std::unique_ptr<File> file =
        host_.createNew(*hostPath, modelledOn ? &PrefixFile::hostOf(*modelledOn) : nullptr);
    return file ? std::make_unique<PrefixFile>(std::move(file), prefixDir_) : nullptr;
}

bool WinePrefixPlatform::findFirst(const std::string& pattern) {
    return wine::anyEntryMatches(prefixDir_, pattern);
}

bool WinePrefixPlatform::readRegistryValue(Hive hive, const std::string& keyPath,
                                           const std::string& valueName, char* buffer,
                                           std::size_t size, std::size_t& delivered) {
    if (hive != Hive::localMachine || prefixDir_.empty()) return false;
    const std::optional<std::string> text = readRegistryFile(prefixDir_ + "/system.reg");
    if (!text) return false;
    const std::optional<std::string> data = wine::find32BitRegistryValue(*text, keyPath, valueName);
    if (!data || data->size() > size) return false;
    if (!data->empty()) std::memcpy(buffer, data->data(), data->size());
    delivered = data->size();
    return true;
}

std::optional<Payload> WinePrefixPlatform::loadPayload(std::uint32_t payloadId) {
    return host_.loadPayload(payloadId);
}

void WinePrefixPlatform::showMessage(std::string_view cp932Text, MessageIcon icon) {
    host_.showMessage(cp932Text, icon);
}

void WinePrefixPlatform::explain(std::string_view line) { host_.explain(line); }

void WinePrefixPlatform::reportProgress(std::uint64_t done, std::uint64_t total) {
    host_.reportProgress(done, total);
}

}  // namespace velmora
