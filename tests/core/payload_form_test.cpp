// The replacement images exactly as the program carries them. The game gets these bytes as
// they are and the patched archive's offsets follow from their lengths, so every header field,
// the palette's reserved bytes and the bytes after the pixels are pinned here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "patchset/EmbeddedPayloads.h"
#include "patchset/PatchSet.h"

namespace velmora {
namespace {

constexpr std::uint32_t kPaletteOffset = 14 + 40;
constexpr std::uint32_t kPaletteSize = 256 * 4;
constexpr std::uint32_t kPixelOffset = kPaletteOffset + kPaletteSize;

// The item sheet records its image size and no resolution and stops after its pixels; the
// small images record size 0 at 72 dpi and carry two zero bytes after theirs.
enum class Layout { sheet, small };

struct Form {
    const char* entryName;
    std::uint32_t payloadId;
    std::uint32_t length;
    std::int32_t width;
    std::int32_t height;
    Layout layout;
};

// In the patch set's row order.
constexpr Form kForms[] = {
    {"itemgra.bmp", 146, 72758, 320, 224, Layout::sheet},
    {"shop_item_armor.bmp", 147, 1848, 16, 48, Layout::small},
    {"shop_item_weapon.bmp", 148, 1848, 16, 48, Layout::small},
    {"wld03.bmp", 160, 6264, 72, 72, Layout::small},
    {"wld05.bmp", 151, 6264, 72, 72, Layout::small},
    {"wld06.bmp", 152, 6264, 72, 72, Layout::small},
    {"wld07.bmp", 153, 6264, 72, 72, Layout::small},
    {"wld14.bmp", 154, 6264, 72, 72, Layout::small},
    {"wld15.bmp", 155, 6264, 72, 72, Layout::small},
    {"wld17.bmp", 156, 6264, 72, 72, Layout::small},
    {"wld18.bmp", 157, 6264, 72, 72, Layout::small},
    {"wld24.bmp", 158, 6264, 72, 72, Layout::small},
    {"wld25.bmp", 159, 6264, 72, 72, Layout::small},
    {"wld26.bmp", 150, 6264, 72, 72, Layout::small},
};
static_assert(std::size(kForms) == patchSet.size());

void PrintTo(const Form& form, std::ostream* os) { *os << form.entryName; }

std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t i32(const std::uint8_t* p) { return static_cast<std::int32_t>(u32(p)); }

class PayloadForm : public ::testing::TestWithParam<std::pair<std::size_t, Form>> {
protected:
    void SetUp() override {
        const auto& [row, form] = GetParam();
        ASSERT_STREQ(patchSet[row].entryName, form.entryName);
        ASSERT_EQ(patchSet[row].payloadId, form.payloadId);
        const std::optional<Payload> payload = embeddedPayload(form.payloadId);
        ASSERT_TRUE(payload.has_value());
        ASSERT_NE(payload->bytes, nullptr);
        ASSERT_EQ(payload->length, form.length);
        bytes = payload->bytes;
    }

    const Form& form() const { return GetParam().second; }
    bool sheet() const { return form().layout == Layout::sheet; }
    std::uint32_t pixelBytes() const {
        return static_cast<std::uint32_t>(form().width * form().height);
    }

    const std::uint8_t* bytes = nullptr;
};

TEST_P(PayloadForm, FileHeader) {
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(u32(bytes + 2), form().length);
    EXPECT_EQ(u16(bytes + 6), 0);
    EXPECT_EQ(u16(bytes + 8), 0);
    EXPECT_EQ(u32(bytes + 10), kPixelOffset);
}

TEST_P(PayloadForm, InfoHeader) {
    const std::uint8_t* info = bytes + 14;
    EXPECT_EQ(u32(info + 0), 40u);
    EXPECT_EQ(i32(info + 4), form().width);
    EXPECT_EQ(i32(info + 8), form().height);  // positive: rows stored bottom-up
    EXPECT_EQ(u16(info + 12), 1);             // planes
    EXPECT_EQ(u16(info + 14), 8);             // bits per pixel
    EXPECT_EQ(u32(info + 16), 0u);            // uncompressed
    EXPECT_EQ(u32(info + 20), sheet() ? pixelBytes() : 0u);
    EXPECT_EQ(i32(info + 24), sheet() ? 0 : 2834);
    EXPECT_EQ(i32(info + 28), sheet() ? 0 : 2834);
    EXPECT_EQ(u32(info + 32), 0u);  // colours used: all 256
    EXPECT_EQ(u32(info + 36), 0u);  // colours important: all
}

TEST_P(PayloadForm, PaletteReservedBytesAreZero) {
    for (std::uint32_t i = 0; i < 256; ++i) {
        EXPECT_EQ(bytes[kPaletteOffset + i * 4 + 3], 0) << "palette entry " << i;
    }
}

TEST_P(PayloadForm, NothingButTwoZeroBytesAfterThePixels) {
    // Rows are one byte a pixel with no padding: every width here is a multiple of 4.
    ASSERT_EQ(form().width % 4, 0);
    const std::uint32_t end = kPixelOffset + pixelBytes();
    if (sheet()) {
        EXPECT_EQ(form().length, end);
    } else {
        ASSERT_EQ(form().length, end + 2);
        EXPECT_EQ(bytes[end], 0);
        EXPECT_EQ(bytes[end + 1], 0);
    }
}

std::vector<std::pair<std::size_t, Form>> rows() {
    std::vector<std::pair<std::size_t, Form>> out;
    for (std::size_t i = 0; i < std::size(kForms); ++i) {
        out.emplace_back(i, kForms[i]);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(EveryRow, PayloadForm, ::testing::ValuesIn(rows()),
                         [](const auto& row) {
                             return "payload" + std::to_string(row.param.second.payloadId);
                         });

TEST(PayloadSharing, IdenticalFilesAndSharedPalettesAreExactlyThePlannedOnes) {
    // Equal letters: byte-identical files. Equal digits: one palette.
    struct Kind {
        std::uint32_t id;
        char file;
        int palette;
    } const kinds[] = {
        {146, 'a', 0}, {147, 'b', 1}, {148, 'c', 1}, {150, 'd', 2}, {151, 'e', 3},
        {152, 'f', 4}, {153, 'f', 4}, {160, 'f', 4}, {154, 'g', 5}, {155, 'h', 6},
        {156, 'i', 7}, {157, 'i', 7}, {158, 'j', 8}, {159, 'k', 9},
    };
    auto load = [](std::uint32_t id) {
        const std::optional<Payload> p = embeddedPayload(id);
        return p ? *p : Payload{};
    };
    for (const Kind& a : kinds) {
        for (const Kind& b : kinds) {
            if (a.id >= b.id) continue;
            SCOPED_TRACE(testing::Message() << a.id << " vs " << b.id);
            const Payload pa = load(a.id), pb = load(b.id);
            ASSERT_GE(pa.length, kPixelOffset);
            ASSERT_GE(pb.length, kPixelOffset);
            const bool sameFile = pa.length == pb.length &&
                                  std::equal(pa.bytes, pa.bytes + pa.length, pb.bytes);
            const bool samePalette = std::equal(pa.bytes + kPaletteOffset, pa.bytes + kPixelOffset,
                                                pb.bytes + kPaletteOffset);
            EXPECT_EQ(sameFile, a.file == b.file);
            EXPECT_EQ(samePalette, a.palette == b.palette);
        }
    }
    // The two shop buttons share a palette and headers, so what sets them apart is pixels.
    const Payload armor = load(147), weapon = load(148);
    ASSERT_EQ(armor.length, weapon.length);
    EXPECT_TRUE(std::equal(armor.bytes, armor.bytes + kPixelOffset, weapon.bytes));
    EXPECT_FALSE(std::equal(armor.bytes + kPixelOffset, armor.bytes + armor.length,
                            weapon.bytes + kPixelOffset));
}

TEST(PayloadSharing, IdsOutsideThePatchSetAreNotCarried) {
    for (std::uint32_t id : {0u, 145u, 149u, 161u}) {
        EXPECT_FALSE(embeddedPayload(id).has_value()) << id;
    }
}

}  // namespace
}  // namespace velmora
