// The fourteen images, carried as resources of the program itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "patchset/PayloadSource.h"

namespace velmora {

class ResourcePayloads final : public PayloadSource {
public:
    // The payloads are looked for in the module named `applicationName` plus ".exe"; when no
    // such module is loaded, in the running program.
    explicit ResourcePayloads(std::wstring applicationName)
        : applicationName_(std::move(applicationName)) {}

    // A resource of type "BINARY" with the payload's id.
    std::optional<Payload> loadPayload(std::uint32_t payloadId) override;

private:
    std::wstring applicationName_;
};

}  // namespace velmora
