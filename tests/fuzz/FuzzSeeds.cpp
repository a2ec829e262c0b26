// Seed archives kept small (a few bytes of content per entry) so that each execution is
// cheap and mutations land mostly on the header and directory, where the decisions are.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "patchset/PatchSet.h"

namespace velmora::fuzz {

namespace {

struct Entry {
    std::string name;
    std::uint32_t storageMode = 1;
    std::uint32_t contentLength = 3;
};

void putLe32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (8 * i));
}

Bytes build(const std::vector<Entry>& entries, std::uint32_t entrySize,
            std::uint32_t trailing = 0) {
    const std::size_t directoryEnd = 12 + entries.size() * entrySize;
    Bytes out(directoryEnd, 0);
    putLe32(out, 0, 0x4B434150);
    putLe32(out, 4, std::uint32_t(entries.size()));
    putLe32(out, 8, entrySize);
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = 12 + i * entrySize;
        const Entry& e = entries[i];
        putLe32(out, at, e.contentLength);
        putLe32(out, at + 4, e.contentLength);
        putLe32(out, at + 8, e.storageMode);
        putLe32(out, at + 12, offset);
        // Padding after the NUL is not zero, so a rewrite touching it shows.
        std::memset(out.data() + at + 16, 0xEE, entrySize - 16);
        std::memcpy(out.data() + at + 16, e.name.c_str(), e.name.size() + 1);
        for (std::uint32_t b = 0; b < e.contentLength; ++b) out.push_back(std::uint8_t(i * 7 + b));
        offset += e.contentLength;
    }
    out.insert(out.end(), trailing, 0xA5);
    return out;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

std::vector<Entry> allFourteen(bool mixedCase) {
    std::vector<Entry> entries{{"title.bmp"}};
    for (std::size_t row = 0; row < patchSet.size(); ++row) {
        std::string name = patchSet[row].entryName;
        entries.push_back({mixedCase && row % 2 ? upper(name) : name, std::uint32_t(1 + row % 3)});
    }
    entries.push_back({"font.dat", 0});
    return entries;
}

}  // namespace

std::vector<Bytes> seedArchives() {
    std::vector<Bytes> seeds;
    // Everything in place, as shipped: the update applies.
    seeds.push_back(build(allFourteen(true), 40));
    // The same archive's new directory without the payloads behind it: a rewrite cut short,
    // which the probe must not take for a finished update.
    seeds.push_back(*expectedRewrittenImage(seeds.front()));
    // Every patched entry stored, its data inside the file: the probe finds the update made.
    {
        std::vector<Entry> entries = allFourteen(true);
        for (Entry& e : entries) e.storageMode = 0;
        seeds.push_back(build(entries, 40));
    }
    // The tightest entry size that still holds the longest name ("shop_item_weapon.bmp").
    seeds.push_back(build(allFourteen(false), 37, 5));
    // Every name twice: both entries share one copy.
    {
        std::vector<Entry> entries;
        for (const PatchItem& item : patchSet) {
            entries.push_back({item.entryName, 2});
            entries.push_back({upper(item.entryName), 0x80000000u});
        }
        seeds.push_back(build(entries, 48));
    }
    // The key alone, in an entry just wide enough: pending, yet the rewrite must refuse.
    seeds.push_back(build({{"map.bmp"}, {keyEntryName, 0xFFFFFFFFu}}, 28));
    // The smallest entries there are: empty names only.
    seeds.push_back(build({{""}, {""}, {""}}, 17));
    // No entries at all.
    seeds.push_back(build({}, 40, 4));
    // A name just one byte too long for its field: unterminated.
    {
        Bytes b = build({{keyEntryName}}, 28);
        b[12 + 16 + 11] = 'x';
        seeds.push_back(b);
    }
    // A directory reaching one byte past the end of the file.
    {
        Bytes b = build(allFourteen(false), 40);
        b.resize(12 + 16 * 40 - 1);
        seeds.push_back(b);
    }
    return seeds;
}

}  // namespace velmora::fuzz
