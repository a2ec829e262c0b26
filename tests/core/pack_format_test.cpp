#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pack/PackFormat.h"

namespace velmora {
namespace {

// Builds a name field of `fieldSize` bytes holding `stored` (which may carry its own NULs).
std::string field(const std::string& stored, std::size_t fieldSize) {
    std::string f(fieldSize, '\xEE');
    std::memcpy(f.data(), stored.data(), std::min(stored.size(), fieldSize));
    return f;
}

TEST(NameMatch, FoldsOnlyAsciiCapitals) {
    struct Case {
        std::string stored;  // as it lies in the field, NUL included where there is one
        const char* name;
        bool match;
    } cases[] = {
        {std::string("itemgra.bmp\0", 12), "itemgra.bmp", true},
        {std::string("ITEMGRA.BMP\0", 12), "itemgra.bmp", true},
        {std::string("ItemGra.Bmp\0", 12), "itemgra.bmp", true},
        {std::string("itemgra.bmp\0junk", 16), "itemgra.bmp", true},
        {std::string("itemgra.bmpx\0", 13), "itemgra.bmp", false},
        {std::string("itemgra.bm\0", 11), "itemgra.bmp", false},
        {std::string(" itemgra.bmp\0", 13), "itemgra.bmp", false},
        {std::string("itemgra.bmp \0", 13), "itemgra.bmp", false},
        {std::string("\0", 1), "itemgra.bmp", false},
        // Only 0x41-0x5A fold: '@' (0x40) and '[' (0x5B) stay; so do high bytes.
        {std::string("@\0", 2), "`", false},
        {std::string("[\0", 2), "{", false},
        {std::string("\xC9\0", 2), "\xE9", false},
        // A double-byte character's trail byte in 0x41-0x5A folds like a capital.
        {std::string("\x83\x41\0", 3), "\x83\x61", true},
        {std::string("\x83\x41\0", 3), "\x83\x41", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string f = field(c.stored, 32);
        EXPECT_EQ(namesMatch(reinterpret_cast<const std::uint8_t*>(f.data()), f.size(), c.name),
                  c.match);
    }
}

TEST(NameMatch, NeverReadsPastTheField) {
    // The name fills its field with no NUL: no match, and the byte after the field (which
    // would complete the name) is never consulted.
    const std::string stored = "itemgra.bmp";
    const std::string f = stored + '\0';
    EXPECT_FALSE(namesMatch(reinterpret_cast<const std::uint8_t*>(f.data()), stored.size(),
                            "itemgra.bmp"));
    EXPECT_TRUE(namesMatch(reinterpret_cast<const std::uint8_t*>(f.data()), f.size(),
                           "itemgra.bmp"));
}

TEST(DirectoryHeader, IsCheckedAgainstTheFileBeforeUse) {
    struct Case {
        std::int32_t entryCount;
        std::uint32_t entrySize;
        std::uint64_t fileLength;
        DirectoryCheck expected;
    } cases[] = {
        {1, 17, 12 + 17, DirectoryCheck::ok},
        {3, 40, 12 + 120 + 5, DirectoryCheck::ok},
        {0, 40, 12, DirectoryCheck::noEntries},
        {3, 40, 11, DirectoryCheck::noHeader},
        {-1, 40, 1000, DirectoryCheck::noEntries},
        {INT32_MIN, 40, 1000, DirectoryCheck::noEntries},
        {2, 16, 1000, DirectoryCheck::entryTooSmall},
        {2, 0, 1000, DirectoryCheck::entryTooSmall},
        {3, 40, 12 + 119, DirectoryCheck::pastEndOfFile},
        {1, 0xFFFFFFFFu, 1000, DirectoryCheck::pastEndOfFile},
        // 0x10000 x 0x10000 wraps to 0 in 32 bits.
        {0x10000, 0x10000, 0xFFFFFFFFull, DirectoryCheck::sizeOverflow},
        {INT32_MAX, 0xFFFFFFFFu, ~0ull, DirectoryCheck::sizeOverflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.entryCount << " x " << c.entrySize << " in "
                                          << c.fileLength);
        EXPECT_EQ(checkHeader(PackHeader{0, c.entryCount, c.entrySize}, c.fileLength),
                  c.expected);
    }
}

TEST(DirectoryHeader, NamesMustEndInsideTheirEntries) {
    std::uint8_t head[12 + 2 * 20] = {};
    writeLe32(head + 4, 2);
    writeLe32(head + 8, 20);
    std::memcpy(head + 12 + 16, "abc", 4);
    std::memcpy(head + 12 + 20 + 16, "wxyz", 4);  // fills its 4-byte field, no NUL
    EXPECT_FALSE(DirectoryView(head).namesTerminated());
    head[12 + 20 + 19] = 0;
    EXPECT_TRUE(DirectoryView(head).namesTerminated());
}

TEST(DirectoryView, AddressesEntriesAfterTheHeader) {
    // Two entries of 28 bytes: the second's fields start at 12 + 28, its name at 12 + 28 + 16.
    std::uint8_t head[12 + 2 * 28] = {};
    writeLe32(head + 4, 2);
    writeLe32(head + 8, 28);
    std::memcpy(head + 12 + 28 + 16, "WLD03.BMP", 10);
    DirectoryView view(head);
    EXPECT_EQ(view.count(), 2u);
    EXPECT_EQ(view.dataStart(), 12u + 56u);
    EXPECT_FALSE(view.nameMatches(0, "wld03.bmp"));
    EXPECT_TRUE(view.nameMatches(1, "wld03.bmp"));
    view.setFields(1, PackEntry{1, 2, 3, 4});
    EXPECT_EQ(readLe32(head + 12 + 28 + 8), 3u);
    EXPECT_EQ(view.fields(1).dataOffset, 4u);
    // A negative count visits nothing and the data area starts right after the header.
    writeLe32(head + 4, 0xFFFFFFFFu);
    EXPECT_EQ(DirectoryView(head).count(), 0u);
    EXPECT_EQ(DirectoryView(head).dataStart(), 12u);
}

}  // namespace
}  // namespace velmora
