// What each way of running the program shows of an update. A run nobody watches (/S) has
// only its lines: the explanations and the trace, for a debugger and the run's log. The
// dialog's run adds the outcome box and the progress.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/win32/RunLog.h"
#include "platform/HostInterface.h"
#include "platform/win32/ResponsiveFlush.h"

namespace velmora {

// `line` to the system's debug output, where the explanations of a window program go.
void explainToDebugger(std::string_view line);

// The lines every run has: each explanation and trace line to the debugger and to the log.
class LoggingScreen : public HostInterface {
public:
    void explain(std::string_view line) override;
    void trace(std::string_view line) override;

protected:
    explicit LoggingScreen(RunLog& log) : log_(log) {}

private:
    RunLog& log_;
};

// No box and no progress: nobody is there to close a box, and one would keep the script that
// started the program waiting for ever.
class QuietScreen final : public LoggingScreen {
public:
    explicit QuietScreen(RunLog& log) : LoggingScreen(log) {}
};

// The confirmation dialog's: the outcome box, owned by the dialog, and the progress in its
// window.
class DialogScreen final : public LoggingScreen {
public:
    // `applicationName` captions the boxes.
    DialogScreen(RunLog& log, std::wstring applicationName)
        : LoggingScreen(log), applicationName_(std::move(applicationName)) {}

    // The window that owns, and is disabled by, the outcome box.
    void setMessageOwner(HWND owner) { owner_ = owner; }
    // Where progress goes from now on; null: nowhere.
    void setProgressView(ProgressView* view) { progressView_ = view; }

    void showMessage(std::string_view cp932Text, MessageIcon icon, std::string_view inEnglish) override;
    void reportProgress(std::uint64_t done, std::uint64_t total) override;

private:
    std::wstring applicationName_;
    HWND owner_ = nullptr;
    ProgressView* progressView_ = nullptr;
};

}  // namespace velmora
