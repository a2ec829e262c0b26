#include "app/terminal/ProgressLine.h"

#include <utility>
#include <cstdio>

namespace velmora {

namespace {

double mebibytes(std::uint64_t bytes) { return double(bytes) / (1024.0 * 1024.0); }

}  // namespace

std::string progressText(std::uint64_t done, std::uint64_t total, double seconds) {
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    char text[128];
    std::snprintf(text, sizeof text, "%3d%%  %.1f of %.1f MiB  %.0f MiB/s", percent, mebibytes(done),
                  mebibytes(total), seconds > 0 ? mebibytes(done) / seconds : 0.0);
    return text;
}

ProgressLine::ProgressLine(std::FILE* stream, bool onTerminal, Clock clock)
    : stream_(stream), onTerminal_(onTerminal), clock_(std::move(clock)) {}

void ProgressLine::update(std::uint64_t done, std::uint64_t total) {
    if (!onTerminal_) return;
    const auto now = clock_();
    if (!started_) started_ = now;
    const auto elapsed = now - *started_;
    if (elapsed < quietFor) return;
    if (drawnAt_ && now - *drawnAt_ < redrawEvery && done < total) return;
    drawnAt_ = now;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // \r back to the start of the line, \x1b[K erases what a longer line left behind.
    std::fprintf(stream_, "\r%s\x1b[K", progressText(done, total, seconds).c_str());
    std::fflush(stream_);
    shown_ = true;
}

void ProgressLine::clear() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", stream_);
    std::fflush(stream_);
    shown_ = false;
    drawnAt_.reset();
}

}  // namespace velmora
