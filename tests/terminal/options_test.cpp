/*
 * Tests the command-line parser, the help text, the usage line, the manual page and the escaping
 * of diagnostic lines. parseOptions takes a program name and an argument list and returns a
 * ParsedOptions holding either filled Options or an error string. Standard error is captured
 * around each call, because getopt_long prints some errors itself and the test must tell who
 * reported them. The usage test feeds each option named on the usage line back to the parser, then
 * follows the line's "Try" hint to the help option. The manual test reads the file named by
 * VELMORA_MANUAL and looks for roff markup for each option and each exit status.
 */
#include "app/terminal/Options.h"
#include "app/terminal/Diagnostics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

// One parse to check: the words after the program name, and either the Options that must result or
// the usage error that must be reported.
struct OptionCase {
    std::vector<std::string> arguments;
    // Expected on success; nothing: a usage error containing `error`.
    std::optional<Options> options;
    // Read only when `options` is empty: it is compared with captured stderr plus a newline, or
    // with ParsedOptions::error when stderr stayed quiet.
    std::string error;
};

// Lambdas without captures convert to this function pointer, so each table row builds its expected
// value in one expression. For example, setting only `help` yields default Options with help true.
Options with(void (*set)(Options&)) {
    Options options;
    set(options);
    return options;
}

// Brackets each word so that empty and spaced arguments stay visible in the trace: {"", "a b"}
// gives "[][a b]".
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += "[" + word + "]";
    return text;
}

// Long options accept any unique prefix (--he, --vers, --pre), and a required argument takes the
// next word even if it looks like an option, as in "--prefix --check". The last repeat wins, and a
// trailing "--" is accepted with nothing after it.
TEST(CommandLine, EachOptionTheGnuWay) {
    const OptionCase cases[] = {
        {{}, Options{}, ""},
        {{"-h"}, with([](Options& o) { o.help = true; }), ""},
        {{"--help"}, with([](Options& o) { o.help = true; }), ""},
        {{"--he"}, with([](Options& o) { o.help = true; }), ""},
        {{"--version"}, with([](Options& o) { o.version = true; }), ""},
        {{"--vers"}, with([](Options& o) { o.version = true; }), ""},
        {{"-v"}, with([](Options& o) { o.verbose = true; }), ""},
        {{"--verb"}, with([](Options& o) { o.verbose = true; }), ""},
        {{"-y"}, with([](Options& o) { o.yes = true; }), ""},
        {{"--yes"}, with([](Options& o) { o.yes = true; }), ""},
        {{"--check"}, with([](Options& o) { o.check = true; }), ""},
        {{"--list", "-v"}, with([](Options& o) { o.list = o.verbose = true; }), ""},
        {{"-yvh"}, with([](Options& o) { o.yes = o.verbose = o.help = true; }), ""},
        {{"--prefix", "/p"}, with([](Options& o) { o.prefix = "/p"; }), ""},
        {{"--prefix=/p"}, with([](Options& o) { o.prefix = "/p"; }), ""},
        {{"--pre=/p"}, with([](Options& o) { o.prefix = "/p"; }), ""},
        {{"--prefix", "--check"}, with([](Options& o) { o.prefix = "--check"; }), ""},
        {{"--prefix=/a", "--prefix=/b"}, with([](Options& o) { o.prefix = "/b"; }), ""},
        {{"--install-dir", "C:\\Games\\Velmora"},
         with([](Options& o) { o.installDir = "C:\\Games\\Velmora"; }), ""},
        {{"--install-dir=/srv/game dir"}, with([](Options& o) { o.installDir = "/srv/game dir"; }), ""},
        {{"--check", "--yes", "--prefix", "/p", "--"},
         with([](Options& o) { o.check = o.yes = true, o.prefix = "/p"; }), ""},
        // Errors: each ends the program with the usage line, never a silent run. getopt_long
        // says the first ones itself, after the program's name.
        {{"--bogus"}, std::nullopt, "vp: unrecognized option '--bogus'"},
        {{"--yes-please"}, std::nullopt, "vp: unrecognized option '--yes-please'"},
        {{"--=x"}, std::nullopt,
         "vp: option '--=x' is ambiguous; possibilities: '--help' '--version' '--yes' '--verbose' "
         "'--check' '--list' '--prefix' '--install-dir'"},
        {{"--ver"}, std::nullopt, "vp: option '--ver' is ambiguous; possibilities: '--version' '--verbose'"},
        {{"-x"}, std::nullopt, "vp: invalid option -- 'x'"},
        {{"-yx"}, std::nullopt, "vp: invalid option -- 'x'"},
        {{"-p"}, std::nullopt, "vp: invalid option -- 'p'"},
        {{"--prefix"}, std::nullopt, "vp: option '--prefix' requires an argument"},
        {{"--help=yes"}, std::nullopt, "vp: option '--help' doesn't allow an argument"},
        {{"--check=1"}, std::nullopt, "vp: option '--check' doesn't allow an argument"},
        {{"--prefix="}, std::nullopt, "option '--prefix' needs a non-empty argument"},
        {{"--install-dir", ""}, std::nullopt, "option '--install-dir' needs a non-empty argument"},
        {{"now"}, std::nullopt, "unexpected argument 'now'"},
        {{"-"}, std::nullopt, "unexpected argument '-'"},
        {{""}, std::nullopt, "unexpected argument ''"},
        {{"--", "--yes"}, std::nullopt, "unexpected argument '--yes'"},
        {{"--yes", "C:\\Games"}, std::nullopt, "unexpected argument 'C:\\Games'"},
        {{"C:\\Games", "--yes"}, std::nullopt, "unexpected argument 'C:\\Games'"},
        {{"--list", "--check"}, std::nullopt, "--list takes no other option than --verbose"},
        {{"--list", "--prefix=/p"}, std::nullopt, "--list takes no other option than --verbose"},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        ::testing::internal::CaptureStderr();
        // "vp" is the name getopt_long puts before its own messages, hence the "vp: " prefix in
        // the expected errors.
        const ParsedOptions parsed = parseOptions("vp", c.arguments);
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (!c.options) {
            EXPECT_FALSE(parsed.options.has_value());
            // Said once: by getopt_long, or left to the program.
            EXPECT_EQ(said.empty() ? parsed.error : said, said.empty() ? c.error : c.error + "\n");
            // Rejects a double report, where getopt_long printed and the parser also filled
            // `error`.
            EXPECT_TRUE(said.empty() || parsed.error.empty()) << parsed.error;
            continue;
        }
        EXPECT_EQ(said, "");
        // ASSERT stops the test here, so the dereference below runs only on a parsed result.
        ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
        const Options& got = *parsed.options;
        // Each field is compared on its own, so a failure names the field that differs.
        EXPECT_EQ(got.help, c.options->help);
        EXPECT_EQ(got.version, c.options->version);
        EXPECT_EQ(got.yes, c.options->yes);
        EXPECT_EQ(got.check, c.options->check);
        EXPECT_EQ(got.list, c.options->list);
        EXPECT_EQ(got.verbose, c.options->verbose);
        EXPECT_EQ(got.prefix, c.options->prefix);
        EXPECT_EQ(got.installDir, c.options->installDir);
    }
}

TEST(CommandLine, HelpNamesEveryOptionAndExitStatus) {
    const std::string help = helpText("velmora-patch");
    for (const char* word : {"-y, --yes", "--check", "--list", "--prefix DIR", "--install-dir PATH",
                             "-v, --verbose", "-h, --help", "--version", "compatdata/<appid>"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    // Each exit status must start its own line, indented by two spaces and followed by a space, so
    // a number inside other text does not match.
    for (const char* status : {"\n  0 ", "\n  11 ", "\n  12 ", "\n  13 ", "\n  14 ", "\n  15 ",
                               "\n  16 ", "\n  17 ", "\n  18 ", "\n  64 ", "\n  128+N "})
        EXPECT_NE(help.find(status), std::string::npos) << status;
}

// The usage line offers only what the parser takes, and its hint leads to the help.
TEST(CommandLine, UsageOffersWhatTheParserTakes) {
    const std::string usage = usageText("vp");
    // Only the first line is searched for option groups; the hint follows on later lines.
    const std::string first = usage.substr(0, usage.find('\n'));
    // rfind at position 0 tests for a prefix.
    ASSERT_EQ(first.rfind("Usage: vp ", 0), 0u) << usage;
    // Each bracketed group: alternatives parted by " | ", each an option and perhaps the
    // name of its argument.
    int offered = 0;
    for (std::size_t open = first.find('['); open != std::string::npos; open = first.find('[', open + 1)) {
        const std::size_t close = first.find(']', open);
        ASSERT_NE(close, std::string::npos) << first;
        // The appended " | " makes the last alternative end like the others, so one loop splits
        // them all. "[-y | --prefix DIR]" becomes "-y | --prefix DIR | ", which yields "-y" and
        // then "--prefix DIR".
        std::string group = first.substr(open + 1, close - open - 1) + " | ";
        for (std::size_t bar; (bar = group.find(" | ")) != std::string::npos; group.erase(0, bar + 3)) {
            const std::string alternative = group.substr(0, bar);
            const std::size_t space = alternative.find(' ');
            std::vector<std::string> words{alternative.substr(0, space)};
            // An alternative with a word after the option takes an argument, so "--prefix DIR" is
            // parsed as {"--prefix", "x"}.
            if (space != std::string::npos) words.push_back("x");
            SCOPED_TRACE(alternative);
            ::testing::internal::CaptureStderr();
            const ParsedOptions parsed = parseOptions("vp", words);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
            EXPECT_TRUE(parsed.options.has_value()) << parsed.error;
            ++offered;
        }
    }
    // Guards against a usage line with no brackets, which would pass the loop without testing
    // anything.
    EXPECT_GT(offered, 0) << "no option read from: " << first;
    const std::size_t quote = usage.find("Try 'vp ");
    ASSERT_NE(quote, std::string::npos) << usage;
    // 8 is the length of "Try 'vp ", so the hinted option runs from there to the next quote. "Try
    // 'vp --help'" gives "--help".
    const std::size_t start = quote + 8;
    const ParsedOptions help = parseOptions("vp", {usage.substr(start, usage.find('\'', start) - start)});
    ASSERT_TRUE(help.options.has_value()) << help.error;
    EXPECT_TRUE(help.options->help);
}

// The manual page and --help describe the same options and exit statuses.
TEST(CommandLine, TheManualPageHasEveryOptionAndExitStatus) {
    // If the file cannot be opened, the string stays empty and the ASSERT below fails.
    std::ifstream in(VELMORA_MANUAL);
    const std::string manual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(manual.empty());
    // Manual source in roff: hyphens are written \-, .BR alternates bold and roman, and .BI
    // alternates bold and italic.
    for (const char* option :
         {R"(.BR \-y ", " \-\-yes)", R"(.B \-\-check)", R"(.B \-\-list)", R"(.BI \-\-prefix " DIR")",
          R"(.BI \-\-install\-dir " PATH")", R"(.BR \-v ", " \-\-verbose)", R"(.BR \-h ", " \-\-help)",
          R"(.B \-\-version)", "compatdata/<appid>"})
        EXPECT_NE(manual.find(option), std::string::npos) << option;
    // Each status must head a tagged paragraph: ".TP", then ".B" and the status on the next line.
    for (const char* status : {"0", "11", "12", "13", "14", "15", "16", "17", "18", "64", "128+N"})
        EXPECT_NE(manual.find(std::string(".TP\n.B ") + status + "\n"), std::string::npos) << status;
}

TEST(Diagnostics, LinesCannotBreakOrCommandTheTerminal) {
    struct Case {
        std::string line;
        std::string printed;
    };
    // Control bytes (newline, CR, ESC, NUL, DEL, a UTF-8 encoded C1 control) and every byte of
    // malformed UTF-8 (Latin-1, overlong, surrogate, truncated) print as lowercase \xNN.
    // Well-formed multibyte text passes through. "2J" is a separate literal because \x would
    // otherwise swallow the hex digit 2, and the NUL case needs an explicit length, since a C
    // string stops at the NUL.
    const Case cases[] = {
        {"plain C:\\Games\\Velmora", "plain C:\\Games\\Velmora"},
        {"ゲーム Été", "ゲーム Été"},
        {"two\nlines\r", "two\\x0alines\\x0d"},
        {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
        {"c1 \xc2\x9b" "2J", "c1 \\xc2\\x9b2J"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},
        {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"cut \xe3\x82", "cut \\xe3\\x82"},
        {"emoji \xf0\x9f\x98\x80", "emoji \xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(printableLine(c.line), c.printed) << c.printed;
}

}  // namespace
}  // namespace velmora
