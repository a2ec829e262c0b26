// Drives dialogs and message boxes the way a player would, from outside the window's thread:
// the program's process (end-to-end tests) or a second thread of the test itself. Under
// Wine as on Windows, another process's controls are read with WM_GETTEXT and buttons are
// clicked with posted messages, which a modal loop picks up where a sent one could deadlock.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::wintest {

// Generous: only a hang should ever reach it.
inline constexpr DWORD patienceMs = 20000;

// Polls `condition` until it holds or `timeoutMs` passes; its last answer.
bool waitUntil(const std::function<bool()>& condition, DWORD timeoutMs = patienceMs);

// A visible top-level dialog-class window (#32770) that `accept` takes, of any process.
HWND waitForDialogWindow(const std::function<bool(HWND)>& accept, DWORD timeoutMs = patienceMs);
// One of the process whose caption is `caption`.
HWND waitForDialog(DWORD processId, std::wstring_view caption, DWORD timeoutMs = patienceMs);
// A visible top-level dialog-class window of the process owned by `owner`: a message box.
HWND waitForOwnedBox(DWORD processId, HWND owner, DWORD timeoutMs = patienceMs);

std::wstring className(HWND window);
// What windowText and boxText give for a window that is gone or does not answer.
inline constexpr std::wstring_view noAnswer = L"<no answer>";
// Through WM_GETTEXT, which also reaches controls of other processes.
std::wstring windowText(HWND window);
// A message box's text: its control 0xFFFF.
std::wstring boxText(HWND box);
// The window holding the keyboard focus in the thread that owns `window`.
HWND focusedWindow(HWND window);

void click(HWND button);
// A key press and release, posted to `target` (the focused control, as the keyboard would).
void pressKey(HWND target, WORD virtualKey);
// A key press and release through the keyboard's own input queue, `window` brought to the
// front first. Some keys act only this way: a posted F1 is no help request. False when the
// input was not taken.
bool typeKey(HWND window, WORD virtualKey);

// A program started in a process of its own, ended (code 99) if it still runs when this goes.
// How a program is started: its arguments after its name, the current folder (this process's
// when empty), whether it waits for resume() before it runs, and on which desktop.
struct Launch {
    std::wstring arguments;
    std::wstring currentFolder;
    bool suspended = false;
    // "station\\desktop" to start it on another window station's desktop; this one's when empty.
    std::wstring desktop;
};

class ProgramProcess {
public:
    explicit ProgramProcess(const std::wstring& program, const Launch& launch = {});
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    bool started() const { return started_; }
    DWORD id() const { return info_.dwProcessId; }
    HANDLE handle() const { return info_.hProcess; }
    void resume() const { ResumeThread(info_.hThread); }
    // Whether it has ended, waiting up to `waitMs` for it.
    bool ended(DWORD waitMs = 0) const;
    // Its exit code once it has ended (a process killed from outside under Wine ends with 0,
    // never with a code of its own).
    DWORD exitCode() const;
    // The exit code once the process has ended, nothing if it is still running.
    std::optional<DWORD> waitForExit() const;

private:
    bool started_ = false;
    PROCESS_INFORMATION info_{};
};

bool underWine();
// Wine's help viewer, asked for a help file that does not exist, asks in a box whether to
// look for it: waits for the box naming `helpFile`, answers No, and waits for the box to go.
// The viewer's process id, 0 when no box came or it stayed. (A viewer may stay resident.)
DWORD declineHelpViewerSearch(const std::wstring& helpFile);
// Ends a process known only by its id, as for a help viewer left resident.
void endProcess(DWORD processId);

enum class BoxIcon { none, error, warning, information, question, unknown };
const char* boxIconName(BoxIcon icon);
// Which stock icon the box shows, judged by the pixels on screen: icon handles cannot be
// compared across processes under Wine.
BoxIcon boxIcon(HWND box);

// The client area of `window`'s monitor work area, for placement checks.
RECT workArea(HWND window);

// Saves the screen's pixels inside `area` as a 24-bit BMP file.
bool saveScreenBitmap(const RECT& area, const std::wstring& path);

}  // namespace velmora::wintest
