#include "app/win32/RunScreens.h"

#include "platform/win32/WideText.h"

namespace velmora {

void explainToDebugger(std::string_view line) {
    // The one place a window program always has for such lines: a debugger or DebugView shows
    // them, and Wine 8 writes them to standard error with WINEDEBUG=warn+seh.
    OutputDebugStringW((widenUtf8(line) + L"\n").c_str());
}

void LoggingScreen::explain(std::string_view line) {
    explainToDebugger(line);
    log_.write(line);
}

void LoggingScreen::trace(std::string_view line) { explain(line); }

void DialogScreen::showMessage(std::string_view cp932Text, MessageIcon icon, std::string_view) {
    if (progressView_) progressView_->clear();
    const UINT flag = icon == MessageIcon::error ? MB_ICONERROR : MB_ICONINFORMATION;
    MessageBoxW(owner_, widenCp932(cp932Text).c_str(), applicationName_.c_str(), MB_OK | flag);
}

void DialogScreen::reportProgress(std::uint64_t done, std::uint64_t total) {
    if (progressView_) progressView_->show(done, total);
}

}  // namespace velmora
