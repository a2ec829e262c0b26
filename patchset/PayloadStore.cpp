#include "patchset/PayloadStore.h"

namespace velmora {

std::optional<PatchPayloads> loadPatchPayloads(Platform& platform) {
    PatchPayloads payloads;
    for (std::size_t row = 0; row < patchSet.size(); ++row) {
        auto payload = platform.loadPayload(patchSet[row].payloadId);
        if (!payload || payload->bytes == nullptr || payload->length == 0) return std::nullopt;
        payloads[row] = *payload;
    }
    return payloads;
}

}  // namespace velmora
