#include "app/terminal/TerminalScreen.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "app/terminal/Diagnostics.h"

namespace velmora {

TerminalScreen::TerminalScreen(PatchUi& ui, DesktopDialogs* dialogs, std::string program,
                               bool verbose)
    : ui_(ui),
      dialogs_(dialogs),
      program_(std::move(program)),
      verbose_(verbose),
      progress_(stderr, ::isatty(STDERR_FILENO) != 0) {}

void TerminalScreen::showMessage(std::string_view cp932Text, MessageIcon icon,
                                 std::string_view inEnglish) {
    progress_.clear();
    ui_.showBox(cp932Text, icon == MessageIcon::error ? BoxIcon::error : BoxIcon::information,
                inEnglish);
}

void TerminalScreen::explain(std::string_view line) {
    say(line);
    if (dialogs_ != nullptr) dialogs_->noteReason(line);
}

void TerminalScreen::trace(std::string_view line) {
    if (verbose_) say(line);
}

void TerminalScreen::reportProgress(std::uint64_t done, std::uint64_t total) {
    progress_.update(done, total);
    if (dialogs_ != nullptr) dialogs_->showProgress(done, total);
}

void TerminalScreen::say(std::string_view line) {
    progress_.clear();
    writeDiagnostic(stderr, program_, line);
}

}  // namespace velmora
