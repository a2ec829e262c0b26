// What the user of velmora-patch sees of a run: the boxes in the terminal dialog's style, or in
// desktop dialogs; the explanations, the trace (--verbose) and the progress on standard error
// (and in the desktop dialogs), so that standard output keeps the dialog and the boxes alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/terminal/DesktopDialogs.h"
#include "app/terminal/PatchUi.h"
#include "app/terminal/ProgressLine.h"
#include "platform/HostInterface.h"

namespace velmora {

class TerminalScreen final : public HostInterface {
public:
    // `dialogs`, when the run asks in desktop dialogs, also hears the reasons and the progress;
    // `program` names the lines on standard error.
    TerminalScreen(PatchUi& ui, DesktopDialogs* dialogs, std::string program, bool verbose);

    void showMessage(std::string_view cp932Text, MessageIcon icon,
                     std::string_view inEnglish) override;
    // Why something failed: always.
    void explain(std::string_view line) override;
    // What was looked at and read: only with --verbose, and never in a dialog.
    void trace(std::string_view line) override;
    // Drawn only on a terminal.
    void reportProgress(std::uint64_t done, std::uint64_t total) override;

private:
    void say(std::string_view line);

    PatchUi& ui_;
    DesktopDialogs* dialogs_;
    std::string program_;
    bool verbose_;
    ProgressLine progress_;
};

}  // namespace velmora
