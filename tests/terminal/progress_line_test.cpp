#include "app/terminal/ProgressLine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// What was written to the stream, with a clock the test moves.
struct Drawn {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    std::chrono::steady_clock::time_point now{};
    ~Drawn() {
        std::fclose(stream);
        std::free(buffer);
    }
    ProgressLine line(bool onTerminal) {
        return ProgressLine(stream, onTerminal, [this] { return now; });
    }
    std::string text() {
        std::fflush(stream);
        return std::string(buffer, size);
    }
};

constexpr std::uint64_t mib = 1 << 20;

TEST(ProgressLine, ShowsOnlyOnATerminalAndOnlyOnceTheWorkHasTakenASecond) {
    Drawn drawn;
    ProgressLine line = drawn.line(true);
    line.update(0, 100 * mib);
    drawn.now += 500ms;
    line.update(10 * mib, 100 * mib);
    EXPECT_EQ(drawn.text(), "") << "a short update stays quiet";
    drawn.now += 500ms;
    line.update(25 * mib, 100 * mib);
    EXPECT_EQ(drawn.text(), "\r 25%  25.0 of 100.0 MiB  25 MiB/s\x1b[K");
    // Redrawn in place, not more often than a tenth of a second, except for the last.
    drawn.now += 50ms;
    line.update(26 * mib, 100 * mib);
    drawn.now += 10ms;
    line.update(100 * mib, 100 * mib);
    EXPECT_EQ(drawn.text(),
              "\r 25%  25.0 of 100.0 MiB  25 MiB/s\x1b[K\r100%  100.0 of 100.0 MiB  94 MiB/s\x1b[K");
    // Cleared before anything else is written, once.
    line.clear();
    line.clear();
    EXPECT_EQ(drawn.text().substr(drawn.text().size() - 4), "\r\x1b[K");
    EXPECT_EQ(drawn.text().find("\r\x1b[K"), drawn.text().rfind("\r\x1b[K"));

    Drawn elsewhere;
    ProgressLine quiet = elsewhere.line(false);
    quiet.update(0, 100 * mib);
    elsewhere.now += 5s;
    quiet.update(50 * mib, 100 * mib);
    quiet.clear();
    EXPECT_EQ(elsewhere.text(), "") << "nothing when the stream is no terminal";
}

}  // namespace
}  // namespace velmora
