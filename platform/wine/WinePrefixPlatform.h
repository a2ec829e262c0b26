// The platform for a game installed in a Wine prefix: the core's Windows paths are mapped into
// the prefix's drives, and its registry is read, never written, from the prefix's files.
#pragma once

#include <optional>
#include <string>

#include "platform/Platform.h"

namespace velmora {

class WinePrefixPlatform final : public Platform {
public:
    // `host` works on the mapped host paths, holds the payloads and shows the messages; it
    // must outlive this object.
    WinePrefixPlatform(std::string prefixDir, Platform& host);

    // $WINEPREFIX, else ~/.wine, as Wine chooses; nothing when no home directory is known.
    static std::optional<std::string> defaultWinePrefix();

    const std::string& prefixDir() const { return prefixDir_; }

    std::unique_ptr<File> openForReading(const std::string& path) override;
    std::unique_ptr<File> createForWriting(const std::string& path) override;
    bool renameFile(const std::string& oldPath, const std::string& newPath) override;
    bool deleteFile(const std::string& path) override;
    bool findFirst(const std::string& pattern) override;
    // HKLM as the 32-bit game sees it, from <prefix>/system.reg read afresh on every call.
    bool readRegistryValue(Hive hive, const std::string& keyPath, const std::string& valueName,
                           char* buffer, std::size_t size, std::size_t& delivered) override;
    std::optional<Payload> loadPayload(std::uint32_t payloadId) override;
    std::unique_ptr<ImageBuffer> allocateImage(std::size_t size) override;
    void showMessage(std::string_view cp932Text, MessageIcon icon) override;
    void explain(std::string_view line) override;

private:
    std::string prefixDir_;
    Platform& host_;
};

}  // namespace velmora
