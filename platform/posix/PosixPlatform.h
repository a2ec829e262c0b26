// The patcher's system services on a Linux host. Paths are host paths, used as given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace velmora {

// Every service but showMessage, which stays with whoever owns the user interface: the
// native program (or a test) derives from this class to supply it.
class PosixPlatform : public Platform {
public:
    // Null also when any other process has the file open, however it opened it.
    std::unique_ptr<File> openForReading(const std::string& path,
                                         OpenFailure* failure = nullptr) override;
    std::unique_ptr<File> openForUpdate(const std::string& path,
                                        OpenFailure* failure = nullptr) override;
    std::unique_ptr<File> createNew(const std::string& path, File* modelledOn) override;

    // Case-sensitive; a wildcard pattern never matches the "." and ".." entries.
    bool findFirst(const std::string& pattern) override;

    // A host without a registry: always false.
    bool readRegistryValue(Hive hive, const std::string& keyPath,
                           const std::string& valueName, char* buffer, std::size_t size,
                           std::size_t& delivered) override;

    std::optional<Payload> loadPayload(std::uint32_t payloadId) override;
};

// The system's own text for an errno value.
std::string describeOsError(int osError);

}  // namespace velmora
