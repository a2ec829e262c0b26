#include "app/win32/PatchDialog.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

#include "app/win32/PatchResources.h"
#include "platform/FileSystem.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Errors.h"

namespace velmora {

PatchDialog::PatchDialog(HINSTANCE instance, std::wstring applicationName,
                         std::wstring helpPath, Command execute)
    : instance_(instance),
      applicationName_(std::move(applicationName)),
      helpPath_(std::move(helpPath)),
      execute_(std::move(execute)) {}

INT_PTR PatchDialog::runModal(HWND owner) {
    // The program has no icon resource, so this is null, and the caption and task bar show
    // the system's default; the dialog still sets and paints it like any main window.
    icon_ = LoadIconW(instance_, MAKEINTRESOURCEW(IDR_MAINFRAME));
    const INT_PTR result = DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_PATCH), owner,
                                           dialogProc, reinterpret_cast<LPARAM>(this));
    window_ = nullptr;
    return result;
}

INT_PTR CALLBACK PatchDialog::dialogProc(HWND window, UINT message, WPARAM wParam,
                                         LPARAM lParam) {
    PatchDialog* self = nullptr;
    if (message == WM_INITDIALOG) {
        self = reinterpret_cast<PatchDialog*>(lParam);
        self->window_ = window;
        SetWindowLongPtrW(window, DWLP_USER, lParam);
    } else {
        self = reinterpret_cast<PatchDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    }
    // Messages before WM_INITDIALOG (WM_SETFONT) get the default handling.
    if (self == nullptr) return FALSE;

    // Nothing may unwind through the system's code: every error raised while handling a
    // message ends here, is reported, and leaves the dialog waiting.
    try {
        return self->handle(message, wParam, lParam);
    } catch (const FileError& error) {
        self->reportFileError(error);
    } catch (const std::bad_alloc&) {
        self->reportOutOfMemory();
    } catch (...) {
        self->reportUnexpectedError();
    }
    return TRUE;
}

INT_PTR PatchDialog::handle(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
        case WM_INITDIALOG:
            onInitDialog();
            return TRUE;  // the system focuses the first tab stop, 実行
        case WM_PAINT:
            return onPaint();
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(icon_);
        case WM_COMMAND:
            return onCommand(LOWORD(wParam));
        case WM_HELP:
            onHelp();
            return TRUE;
        case WM_SETCURSOR:
            // The wait cursor over the dialog while the update works.
            if (!busy_) return FALSE;
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            SetWindowLongPtrW(window_, DWLP_MSGRESULT, TRUE);
            return TRUE;
        default:
            return FALSE;
    }
}

void PatchDialog::onInitDialog() {
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));

    // Centred in the work area of its monitor, and kept inside it, so the task bar never
    // covers the buttons.
    RECT frame;
    GetWindowRect(window_, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &monitor))
        return;
    const RECT& area = monitor.rcWork;
    const LONG width = frame.right - frame.left;
    const LONG height = frame.bottom - frame.top;
    LONG x = area.left + (area.right - area.left - width) / 2;
    LONG y = area.top + (area.bottom - area.top - height) / 2;
    x = std::max(area.left, std::min(x, area.right - width));
    y = std::max(area.top, std::min(y, area.bottom - height));
    SetWindowPos(window_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool PatchDialog::onPaint() {
    if (!IsIconic(window_)) return false;
    // Minimized, the window shows its icon; there is none, so only the background is drawn.
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window_, &paint);
    SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(window_, &client);
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(dc, x, y, icon_);
    EndPaint(window_, &paint);
    return true;
}

bool PatchDialog::onCommand(WORD id) {
    // Disabled, the dialog takes no input while the update works; but its window keeps
    // answering, so a command another program sends it arrives then all the same. Neither a
    // second 実行 (an update inside the update) nor a キャンセル midway is taken.
    if (busy_ && (id == IDOK || id == IDCANCEL)) return true;
    switch (id) {
        case IDOK: {
            // Disabled while the update works (which may keep the window painted between
            // pieces of its work): no second 実行 and no キャンセル midway. Enabled again on
            // the way out, also when an error is raised and the dialog is to wait for
            // another try.
            struct Busy {
                PatchDialog& dialog;
                explicit Busy(PatchDialog& d) : dialog(d) {
                    dialog.busy_ = true;
                    EnableWindow(dialog.window_, FALSE);
                }
                ~Busy() {
                    EnableWindow(dialog.window_, TRUE);
                    dialog.busy_ = false;
                }
            } busy(*this);
            // Every outcome has been shown in its box by the time this returns: the dialog
            // has nothing left to offer. A raised error skips the EndDialog and keeps it.
            execute_(window_);
            EndDialog(window_, IDOK);
            return true;
        }
        case IDCANCEL:  // also Escape, the close box and the system menu's Close
            EndDialog(window_, IDCANCEL);
            return true;
        case IDHELP:
        case ID_HELP:
            onHelp();
            return true;
        default:
            return false;
    }
}

void PatchDialog::onHelp() {
    // Without a viewer in the system's folder there is no help to show, and the dialog simply
    // waits on: the program supplies no help content of its own.
    helpViewer_.showTopic(window_, helpPath_, HID_PATCH_DIALOG);
}

void PatchDialog::reportFileError(const FileError& error) noexcept {
    try {
        const std::wstring text =
            describeOsError(DWORD(error.osError())) + L"\n" + widenUtf8(error.fileName());
        MessageBoxW(window_, text.c_str(), applicationName_.c_str(), MB_OK | MB_ICONSTOP);
    } catch (...) {
        reportOutOfMemory();
    }
}

void PatchDialog::reportOutOfMemory() noexcept {
    // Built from nothing that needs memory beyond what the box itself takes; system modal,
    // as memory running out concerns more than this program.
    wchar_t text[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, ERROR_NOT_ENOUGH_MEMORY, 0, text,
                                  DWORD(std::size(text)), nullptr);
    if (length == 0) {
        lstrcpynW(text, L"メモリが不足しています。", int(std::size(text)));
    } else {
        while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                              text[length - 1] == L' '))
            --length;
        text[length] = L'\0';
    }
    MessageBoxW(window_, text, applicationName_.c_str(),
                MB_OK | MB_ICONEXCLAMATION | MB_SYSTEMMODAL);
}

void PatchDialog::reportUnexpectedError() noexcept {
    try {
        const std::wstring text = describeOsError(ERROR_INTERNAL_ERROR);
        MessageBoxW(window_, text.c_str(), applicationName_.c_str(), MB_OK | MB_ICONSTOP);
    } catch (...) {
        reportOutOfMemory();
    }
}

}  // namespace velmora
