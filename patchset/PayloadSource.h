// Where the fourteen images come from: the program carries them (as Windows resources, or as
// data linked in), and hands them to the update.
//
// How it fails: an image it does not carry is nothing; it never raises.
#pragma once

#include <cstdint>
#include <optional>

namespace velmora {

// A read-only view of one payload, valid until the process ends.
struct Payload {
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
};

class PayloadSource {
public:
    virtual ~PayloadSource() = default;
    // The payload the program carries under `payloadId`.
    virtual std::optional<Payload> loadPayload(std::uint32_t payloadId) = 0;
};

}  // namespace velmora
