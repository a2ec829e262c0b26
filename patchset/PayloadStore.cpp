#include "patchset/PayloadStore.h"

namespace velmora {

std::optional<PatchPayloads> loadPatchPayloads(PayloadSource& source) {
    PatchPayloads payloads;
    for (std::size_t row = 0; row < patchSet.size(); ++row) {
        auto payload = source.loadPayload(patchSet[row].payloadId);
        if (!payload || payload->bytes == nullptr || payload->length == 0) return std::nullopt;
        payloads[row] = *payload;
    }
    return payloads;
}

}  // namespace velmora
