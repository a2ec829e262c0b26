// The payload files of patchset/payloads/ linked into the program as read-only data, for the
// builds that carry them as plain data rather than as Windows resources.
#pragma once

#include <cstdint>
#include <optional>

#include "patchset/PayloadSource.h"

namespace velmora {

// The payload with that id, or nothing for an id the program does not carry.
std::optional<Payload> embeddedPayload(std::uint32_t payloadId);

// The program's own payloads, for the update.
class EmbeddedPayloads final : public PayloadSource {
public:
    std::optional<Payload> loadPayload(std::uint32_t payloadId) override {
        return embeddedPayload(payloadId);
    }
};

}  // namespace velmora
