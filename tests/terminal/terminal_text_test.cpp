// The texts of code page 932 as the terminal shows them, without iconv or a locale at run time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/DialogTexts.h"
#include "app/terminal/TerminalUi.h"
#include "support/Iconv.h"
#include "update/UpdateDriver.h"

namespace velmora {
namespace {

// The locale variables as a case sets them, and as they were afterwards.
class LocaleVariables {
public:
    LocaleVariables(const char* all, const char* ctype, const char* lang) {
        for (int i = 0; i < 3; ++i) {
            if (const char* old = std::getenv(names[i])) saved_[i] = old;
            const char* value = i == 0 ? all : i == 1 ? ctype : lang;
            value ? ::setenv(names[i], value, 1) : ::unsetenv(names[i]);
        }
    }
    ~LocaleVariables() {
        for (int i = 0; i < 3; ++i)
            saved_[i] ? ::setenv(names[i], saved_[i]->c_str(), 1) : ::unsetenv(names[i]);
    }

private:
    static constexpr const char* names[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
    std::optional<std::string> saved_[3];
};

using testing::Iconv;

// The five outcome messages as a UTF-8 terminal shows them: their code page 932 bytes read
// back, and the icon each box has.
TEST(TerminalText, OutcomesReadCorrectlyInUtf8) {
    const LocaleVariables locale(nullptr, nullptr, nullptr);
    TerminalUi ui("velmora-patch", -1, stdout);
    struct Case {
        Outcome outcome;
        const char* utf8;
        MessageIcon icon;
    } cases[] = {
        {Outcome::installDirNotFound, "インストール先が検出できませんでした。", MessageIcon::error},
        {Outcome::archiveNotFound, "アップデート対象となるファイルが見つかりませんでした。",
         MessageIcon::error},
        {Outcome::alreadyMade, "すでにアップデートは行なわれています。", MessageIcon::information},
        {Outcome::updateFailed, "アップデートに失敗しました。", MessageIcon::error},
        {Outcome::updateSucceeded, "アップデートは正常に終了しました。", MessageIcon::information},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        const OutcomeMessage message = outcomeMessage(c.outcome);
        EXPECT_EQ(ui.toTerminal(message.text), c.utf8);
        EXPECT_EQ(message.icon, c.icon);
    }
}

// The dialog's texts are the ones the Windows program's dialog has, in the terminal's charset:
// as they are in UTF-8, and in a Shift_JIS terminal the very bytes of code page 932.
TEST(TerminalText, TheDialogShowsItsTextsInTheTerminalsCharset) {
    const Iconv toCp932("CP932", "UTF-8");
    for (const char* lang : {"ja_JP.UTF-8", "ja_JP.SJIS"}) {
        SCOPED_TRACE(lang);
        const bool cp932 = std::string(lang).find("SJIS") != std::string::npos;
        const auto shown = [&](const char* utf8) {
            return cp932 ? toCp932(utf8).value_or("<no code page 932 form>") : std::string(utf8);
        };
        const LocaleVariables locale(nullptr, nullptr, lang);
        int answer[2];
        ASSERT_EQ(::pipe(answer), 0);
        ASSERT_EQ(::write(answer[1], "n\n", 2), 2);
        ::close(answer[1]);
        char* drawn = nullptr;
        std::size_t size = 0;
        std::FILE* output = ::open_memstream(&drawn, &size);
        TerminalUi ui("velmora-patch", answer[0], output);
        EXPECT_EQ(ui.askToUpdate(), TerminalUi::Answer::cancel);
        std::fclose(output);
        ::close(answer[0]);
        const std::string text(drawn, size);
        std::free(drawn);
        EXPECT_EQ(text.substr(0, text.find("(Enter")),
                  "\n== patch ==\n" + shown(VELMORA_DIALOG_QUESTION) + "\n\n   [ " +
                      shown(VELMORA_DIALOG_EXECUTE) + " ]     " + shown(VELMORA_DIALOG_CANCEL) +
                      "  \n");
    }
}

// The charset is the one the locale variables name, as setlocale would pick them; only a
// Shift_JIS one takes the texts as they are, every other terminal UTF-8.
TEST(TerminalText, TheLocaleInTheEnvironmentChoosesTheCharset) {
    const std::string_view text = "\x83\x65\x83\x58\x83\x67";  // any text of the code page
    const std::string utf8 = "テスト";
    struct Case {
        const char* all;
        const char* ctype;
        const char* lang;
        bool asItIs;
    } cases[] = {
        {nullptr, nullptr, nullptr, false},
        {"C", nullptr, "ja_JP.SJIS", false},
        {nullptr, nullptr, "ja_JP.UTF-8", false},
        {nullptr, nullptr, "ja_JP.eucJP", false},
        {nullptr, nullptr, "ja_JP.SJIS", true},
        {"", "ja_JP.Shift_JIS", "C", true},
        {nullptr, nullptr, "ja_JP.shift-jis@euro", true},
        {nullptr, nullptr, "ja_JP.CP932", true},
        {"ja_JP.UTF-8", "ja_JP.SJIS", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.all ? c.all : "-") + " " + (c.ctype ? c.ctype : "-") + " " +
                     (c.lang ? c.lang : "-"));
        const LocaleVariables locale(c.all, c.ctype, c.lang);
        const TerminalUi ui("velmora-patch", -1, stdout);
        EXPECT_EQ(ui.toTerminal(text), c.asItIs ? std::string(text) : utf8);
    }
}

}  // namespace
}  // namespace velmora
