#include "patchset/EmbeddedPayloads.h"

// The bytes are pulled in by the assembler straight from the committed files, so the program
// carries exactly those files with no generated source in between. PAYLOAD_DIR is set by the
// build; the build also makes this file depend on every payload.
#define VELMORA_STR2(x) #x
#define VELMORA_STR(x) VELMORA_STR2(x)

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
    extern "C" const std::uint8_t velmoraPayload##id[];               \
    extern "C" const std::uint8_t velmoraPayload##id##End[];

VELMORA_INCBIN(146)
VELMORA_INCBIN(147)
VELMORA_INCBIN(148)
VELMORA_INCBIN(150)
VELMORA_INCBIN(151)
VELMORA_INCBIN(152)
VELMORA_INCBIN(153)
VELMORA_INCBIN(154)
VELMORA_INCBIN(155)
VELMORA_INCBIN(156)
VELMORA_INCBIN(157)
VELMORA_INCBIN(158)
VELMORA_INCBIN(159)
VELMORA_INCBIN(160)

namespace velmora {

namespace {

Payload view(const std::uint8_t* begin, const std::uint8_t* end) {
    return Payload{begin, static_cast<std::uint32_t>(end - begin)};
}

}  // namespace

std::optional<Payload> embeddedPayload(std::uint32_t payloadId) {
#define VELMORA_CASE(id) \
    case id:             \
        return view(velmoraPayload##id, velmoraPayload##id##End);
    switch (payloadId) {
        VELMORA_CASE(146)
        VELMORA_CASE(147)
        VELMORA_CASE(148)
        VELMORA_CASE(150)
        VELMORA_CASE(151)
        VELMORA_CASE(152)
        VELMORA_CASE(153)
        VELMORA_CASE(154)
        VELMORA_CASE(155)
        VELMORA_CASE(156)
        VELMORA_CASE(157)
        VELMORA_CASE(158)
        VELMORA_CASE(159)
        VELMORA_CASE(160)
        default:
            return std::nullopt;
    }
#undef VELMORA_CASE
}

}  // namespace velmora
