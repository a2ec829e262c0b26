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

    std::unique_ptr<File> openForReading(const std::string& path,
                                         OpenFailure* failure = nullptr) override;
    std::unique_ptr<File> openForUpdate(const std::string& path,
                                        OpenFailure* failure = nullptr) override;
    // `modelledOn` must be a file this platform opened.
    std::unique_ptr<File> createNew(const std::string& path, File* modelledOn) override;
    bool findFirst(const std::string& pattern) override;
    // HKLM as the 32-bit game sees it, from <prefix>/system.reg read afresh on every call.
    bool readRegistryValue(Hive hive, const std::string& keyPath, const std::string& valueName,
                           char* buffer, std::size_t size, std::size_t& delivered) override;
    std::optional<Payload> loadPayload(std::uint32_t payloadId) override;
    void showMessage(std::string_view cp932Text, MessageIcon icon) override;
    void explain(std::string_view line) override;
    void reportProgress(std::uint64_t done, std::uint64_t total) override;

private:
    std::string prefixDir_;
    Platform& host_;
};

}  // namespace velmora
