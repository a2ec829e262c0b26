// The patcher's system services on Windows. Wide APIs throughout; the core's UTF-8 paths and
// code page 932 texts are converted at this boundary (WideText.h).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace velmora {

class Win32Platform final : public Platform {
public:
    // `applicationName` captions the outcome boxes and names the module holding the payloads
    // (its name plus ".exe"; when no such module is loaded, the running program).
    explicit Win32Platform(std::wstring applicationName);

    // The window that owns, and is disabled by, the outcome box.
    void setMessageOwner(HWND owner) { owner_ = owner; }

    // Denies every sharing; null for directories and devices as well.
    std::unique_ptr<File> openForReading(const std::string& path) override;
    std::unique_ptr<File> createForWriting(const std::string& path) override;

    // Both wait a little for a file that a scanner or indexer briefly holds.
    bool renameFile(const std::string& oldPath, const std::string& newPath) override;
    bool deleteFile(const std::string& path) override;
    bool findFirst(const std::string& pattern) override;

    // Reads the 32-bit registry view, where the game's 32-bit installer wrote. REG_SZ,
    // REG_EXPAND_SZ and REG_MULTI_SZ are delivered as UTF-8 (a multi-string whole, its first
    // string first), every other type as its bytes, as a narrow read delivers them.
    bool readRegistryValue(Hive hive, const std::string& keyPath,
                           const std::string& valueName, char* buffer, std::size_t size,
                           std::size_t& delivered) override;

    // A resource of type "BINARY" with the payload's id.
    std::optional<Payload> loadPayload(std::uint32_t payloadId) override;

    void showMessage(std::string_view cp932Text, MessageIcon icon) override;

private:
    std::wstring applicationName_;
    HWND owner_ = nullptr;
};

// The system's own description of a GetLastError code, in the user's language, without the
// trailing line break; a plain "エラー <code>" when the system has none.
std::wstring describeOsError(DWORD error);

}  // namespace velmora
