// The confirmation dialog (template IDD_PATCH): 実行 runs the update, キャンセル leaves.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "app/win32/HelpViewer.h"

namespace velmora {

class FileError;

class PatchDialog {
public:
    // `execute` runs on every press of 実行, given the dialog's window; when it returns, the
    // dialog ends with IDOK. When it raises, the error is reported in a box and the dialog
    // stays open for another try.
    using Command = std::function<void(HWND dialog)>;

    PatchDialog(HINSTANCE instance, std::wstring applicationName, std::wstring helpPath,
                Command execute);
    PatchDialog(const PatchDialog&) = delete;
    PatchDialog& operator=(const PatchDialog&) = delete;

    // Shows the dialog and returns once it has ended (IDOK, IDCANCEL, or -1 when it could
    // not be created); the window is destroyed by then.
    INT_PTR runModal(HWND owner);

    // The window while the dialog runs, null otherwise.
    HWND window() const { return window_; }

private:
    static INT_PTR CALLBACK dialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);

    void onInitDialog();
    bool onPaint();
    bool onCommand(WORD id);
    void onHelp();

    void reportFileError(const FileError& error) noexcept;
    void reportOutOfMemory() noexcept;
    void reportUnexpectedError() noexcept;

    HINSTANCE instance_;
    std::wstring applicationName_;
    std::wstring helpPath_;
    Command execute_;
    HWND window_ = nullptr;
    HICON icon_ = nullptr;
    bool busy_ = false;  // the update is working
    HelpViewer helpViewer_;
};

}  // namespace velmora
