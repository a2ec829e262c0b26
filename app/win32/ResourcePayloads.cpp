// The fourteen images, carried as resources of the program itself.
#include "app/win32/ResourcePayloads.h"

#include <windows.h>

namespace velmora {

std::optional<Payload> ResourcePayloads::loadPayload(std::uint32_t payloadId) {
    // Null when no module of that name is loaded, which selects the running program: a
    // renamed copy of the program still finds its own payloads.
    const HMODULE module = GetModuleHandleW((applicationName_ + L".exe").c_str());
    const HRSRC resource =
        FindResourceW(module, MAKEINTRESOURCEW(payloadId & 0xFFFF), L"BINARY");
    if (resource == nullptr) return std::nullopt;
    const HGLOBAL loaded = LoadResource(module, resource);
    if (loaded == nullptr) return std::nullopt;
    const DWORD length = SizeofResource(module, resource);
    const void* bytes = LockResource(loaded);
    if (bytes == nullptr) return std::nullopt;
    return Payload{static_cast<const std::uint8_t*>(bytes), std::uint32_t(length)};
}

}  // namespace velmora
