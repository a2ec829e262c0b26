// The fourteen archive entries the update replaces, each with the id of its replacement
// payload. Row order is part of the patched archive's layout: payloads are appended in this
// order, not in id order, and row 0's name is the key the update-state probe reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora {

struct PatchItem {
    const char* entryName;  // lower case; matched ignoring the case of ASCII letters
    std::uint32_t payloadId;
};

inline constexpr std::array<PatchItem, 14> patchSet{{
    {"itemgra.bmp", 146},
    {"shop_item_armor.bmp", 147},
    {"shop_item_weapon.bmp", 148},
    {"wld03.bmp", 160},
    {"wld05.bmp", 151},
    {"wld06.bmp", 152},
    {"wld07.bmp", 153},
    {"wld14.bmp", 154},
    {"wld15.bmp", 155},
    {"wld17.bmp", 156},
    {"wld18.bmp", 157},
    {"wld24.bmp", 158},
    {"wld25.bmp", 159},
    {"wld26.bmp", 150},
}};

// The key of the update-state probe.
inline constexpr const char* keyEntryName = patchSet[0].entryName;

}  // namespace velmora
