// The outcome boxes' texts are made at build time from their UTF-8 (update/OutcomeTexts.h).
// The bytes a box shows are those of the game's own code page 932 texts, byte for byte, and
// they read back as the UTF-8 they were made from.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/Text.h"
#include "update/Outcome.h"
#include "update/OutcomeTexts.h"

namespace velmora {
namespace {

TEST(OutcomeText, EachBoxHasTheCodePage932BytesOfItsText) {
    struct Case {
        Outcome outcome;
        std::string_view cp932;
        const char* utf8;
    };
    const Case cases[] = {
        {Outcome::installDirNotFound,
         "\x83\x43\x83\x93\x83\x58\x83\x67\x81\x5b\x83\x8b\x90\xe6\x82\xaa\x8c\x9f"
         "\x8f\x6f\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd"
         "\x81\x42",
         VELMORA_OUTCOME_INSTALL_DIR_NOT_FOUND},
        {Outcome::archiveNotFound,
         "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67\x91\xce\x8f\xdb\x82\xc6"
         "\x82\xc8\x82\xe9\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\x8c\xa9\x82\xc2"
         "\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81\x42",
         VELMORA_OUTCOME_ARCHIVE_NOT_FOUND},
        {Outcome::alreadyMade,
         "\x82\xb7\x82\xc5\x82\xc9\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67"
         "\x82\xcd\x8d\x73\x82\xc8\x82\xed\x82\xea\x82\xc4\x82\xa2\x82\xdc\x82\xb7"
         "\x81\x42",
         VELMORA_OUTCOME_ALREADY_MADE},
        {Outcome::updateFailed,
         "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67\x82\xc9\x8e\xb8\x94\x73"
         "\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42",
         VELMORA_OUTCOME_UPDATE_FAILED},
        {Outcome::updateSucceeded,
         "\x83\x41\x83\x62\x83\x76\x83\x66\x81\x5b\x83\x67\x82\xcd\x90\xb3\x8f\xed"
         "\x82\xc9\x8f\x49\x97\xb9\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42",
         VELMORA_OUTCOME_UPDATE_SUCCEEDED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(outcomeInEnglish(c.outcome));
        const std::string_view text = outcomeMessage(c.outcome).text;
        ASSERT_EQ(text.size(), c.cp932.size());
        for (std::size_t i = 0; i < text.size(); ++i)
            EXPECT_EQ(static_cast<unsigned char>(text[i]), static_cast<unsigned char>(c.cp932[i]))
                << "byte " << i;
        EXPECT_EQ(utf8FromCp932(text), c.utf8);
    }
}

}  // namespace
}  // namespace velmora
