#include "patchset/EmbeddedPayloads.h"

#include <iterator>

#include "patchset/PatchSet.h"

// The bytes are pulled in by the assembler straight from the committed files, so the program
// carries exactly those files with no generated source in between. PAYLOAD_DIR is set by the
// build; the build also makes this file depend on every payload.
#define VELMORA_STR2(x) #x
#define VELMORA_STR(x) VELMORA_STR2(x)

// The labels are named for the assembler as written: 32-bit Windows would otherwise look for
// its C names with an underscore before them.
// Read-only data is .rdata in PE objects, .rodata in ELF ones. Both formats' assemblers know
// .section and .text (the section stack is ELF's alone), so each block ends back in .text.
#ifdef _WIN32
#define VELMORA_RODATA ".section .rdata,\"dr\"\n"
#else
#define VELMORA_RODATA ".section .rodata\n"
#endif

#define VELMORA_INCBIN(id)                                            \
    __asm__(VELMORA_RODATA                                            \
            ".balign 16\n"                                            \
            "velmoraPayload" #id ":\n"                                \
            ".incbin \"" VELMORA_STR(PAYLOAD_DIR) "/" #id ".bmp\"\n" \
            "velmoraPayload" #id "End:\n"                             \
            ".text\n");                                               \
    extern "C" const std::uint8_t velmoraPayload##id[]                \
        __asm__("velmoraPayload" #id);                                \
    extern "C" const std::uint8_t velmoraPayload##id##End[]           \
        __asm__("velmoraPayload" #id "End");

// The build's one list of payload ids (PayloadList.inc, made from CMakeLists.txt).
#define VELMORA_PAYLOAD(id) VELMORA_INCBIN(id)
#include "PayloadList.inc"
#undef VELMORA_PAYLOAD

namespace velmora {

namespace {

constexpr std::uint32_t carriedIds[] = {
#define VELMORA_PAYLOAD(id) id,
#include "PayloadList.inc"
#undef VELMORA_PAYLOAD
};

// Every row of the table names a payload the program carries, and it carries no other.
constexpr bool carriesEveryRowsPayload() {
    if (std::size(carriedIds) != patchSet.size()) return false;
    for (const PatchItem& row : patchSet) {
        bool carried = false;
        for (const std::uint32_t id : carriedIds) carried = carried || id == row.payloadId;
        if (!carried) return false;
    }
    return true;
}
static_assert(carriesEveryRowsPayload(),
              "patchset/PatchSet.h and the payload list in CMakeLists.txt disagree");

Payload view(const std::uint8_t* begin, const std::uint8_t* end) {
    return Payload{begin, static_cast<std::uint32_t>(end - begin)};
}

}  // namespace

std::optional<Payload> embeddedPayload(std::uint32_t payloadId) {
#define VELMORA_CASE(id) \
    case id:             \
        return view(velmoraPayload##id, velmoraPayload##id##End);
    switch (payloadId) {
#define VELMORA_PAYLOAD(id) VELMORA_CASE(id)
#include "PayloadList.inc"
#undef VELMORA_PAYLOAD
        default:
            return std::nullopt;
    }
#undef VELMORA_CASE
}

}  // namespace velmora
