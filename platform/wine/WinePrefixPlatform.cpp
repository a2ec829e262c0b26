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

std::unique_ptr<File> WinePrefixPlatform::openForReading(const std::string& path) {
    const std::optional<std::string> hostPath = wine::hostPathFor(prefixDir_, path);
    return hostPath ? host_.openForReading(*hostPath) : nullptr;
}

std::unique_ptr<File> WinePrefixPlatform::createForWriting(const std::string& path) {
    const std::optional<std::string> hostPath = wine::hostPathFor(prefixDir_, path);
    return hostPath ? host_.createForWriting(*hostPath) : nullptr;
}

bool WinePrefixPlatform::renameFile(const std::string& oldPath, const std::string& newPath) {
    const std::optional<std::string> hostOld = wine::hostPathFor(prefixDir_, oldPath);
    const std::optional<std::string> hostNew = wine::hostPathFor(prefixDir_, newPath);
    return hostOld && hostNew && host_.renameFile(*hostOld, *hostNew);
}

bool WinePrefixPlatform::deleteFile(const std::string& path) {
    const std::optional<std::string> hostPath = wine::hostPathFor(prefixDir_, path);
    return hostPath && host_.deleteFile(*hostPath);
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

std::unique_ptr<ImageBuffer> WinePrefixPlatform::allocateImage(std::size_t size) {
    return host_.allocateImage(size);
}

std::optional<Payload> WinePrefixPlatform::loadPayload(std::uint32_t payloadId) {
    return host_.loadPayload(payloadId);
}

void WinePrefixPlatform::showMessage(std::string_view cp932Text, MessageIcon icon) {
    host_.showMessage(cp932Text, icon);
}

void WinePrefixPlatform::explain(std::string_view line) { host_.explain(line); }

}  // namespace velmora
