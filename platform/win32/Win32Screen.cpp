// What the player and a debugger see of a run on Windows: the outcome box, the progress, and
// the explanations.
#include "platform/win32/Win32Platform.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace velmora {

void Win32Platform::reportProgress(std::uint64_t done, std::uint64_t total) {
    if (ProgressView* view = *progressView_) view->show(done, total);
}

void Win32Platform::explain(std::string_view line) {
    explainToDebugger(line);
    if (log_) log_(line);
}

void Win32Platform::trace(std::string_view line) { explain(line); }

void explainToDebugger(std::string_view line) {
    // The one place a window program always has for such lines: a debugger or DebugView shows
    // them, and Wine 8 writes them to standard error with WINEDEBUG=warn+seh.
    OutputDebugStringW((widenUtf8(line) + L"\n").c_str());
}

void Win32Platform::showMessage(std::string_view cp932Text, MessageIcon icon) {
    if (ProgressView* view = *progressView_) view->clear();
    const UINT flag = icon == MessageIcon::error ? MB_ICONERROR : MB_ICONINFORMATION;
    MessageBoxW(owner_, widenCp932(cp932Text).c_str(), applicationName_.c_str(), MB_OK | flag);
}

}  // namespace velmora
