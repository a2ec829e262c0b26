// One line on a terminal that shows a long update moving: percentage, bytes and rate,
// redrawn in place. Nothing is drawn unless the stream is a terminal and the update has
// already taken about a second, so that scripts and short updates see exactly what they
// always saw.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace velmora {

// " 45%  12.3 of 256.0 MiB  80 MiB/s": `done` of `total` bytes after `seconds`, the
// percentage three wide so that a line redrawn in place does not jump.
std::string progressText(std::uint64_t done, std::uint64_t total, double seconds);

class ProgressLine {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `onTerminal`: whether `stream` is a terminal (the line is never drawn elsewhere).
    ProgressLine(std::FILE* stream, bool onTerminal, Clock clock = std::chrono::steady_clock::now);

    // `done` of `total` bytes written; draws or redraws the line when it is due.
    void update(std::uint64_t done, std::uint64_t total);
    // Erases the line, when one is drawn, and leaves the cursor at the start of that line:
    // before anything else is written to the terminal.
    void clear();

    static constexpr std::chrono::milliseconds quietFor{1000};
    static constexpr std::chrono::milliseconds redrawEvery{100};

private:
    std::FILE* stream_;
    bool onTerminal_;
    Clock clock_;
    std::optional<std::chrono::steady_clock::time_point> started_;
    std::optional<std::chrono::steady_clock::time_point> drawnAt_;
    bool shown_ = false;
};

}  // namespace velmora
