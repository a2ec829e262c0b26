#include "app/win32/HelpViewer.h"

namespace velmora {

namespace {

// The class of the viewer's (hidden) main window, through which the system's help call
// reaches a running viewer.
constexpr wchar_t viewerWindowClass[] = L"MS_WINHELP";
constexpr wchar_t viewerFileName[] = L"\\winhlp32.exe";
// "-x": start hidden and wait for requests, as the help call itself starts it.
constexpr wchar_t viewerArguments[] = L" -x";

// The help call itself waits this long for a viewer it starts.
constexpr DWORD startPatienceMs = 30000;
// And then a little for the window, should the viewer go idle before making it.
constexpr DWORD windowPatienceMs = 5000;

using SystemFolderCall = UINT(WINAPI*)(LPWSTR buffer, UINT size);

std::wstring systemFolder(SystemFolderCall folderOf) {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const UINT length = folderOf(folder.data(), UINT(folder.size()));
        if (length == 0) return {};
        if (length < folder.size()) {
            folder.resize(length);
            return folder;
        }
        folder.resize(length);  // the size needed, its NUL included
    }
}

bool isFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring folderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

HWND viewerWindowOf(DWORD processId) {
    for (HWND window = FindWindowExW(nullptr, nullptr, viewerWindowClass, nullptr); window;
         window = FindWindowExW(nullptr, window, viewerWindowClass, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == processId) return window;
    }
    return nullptr;
}

bool ended(HANDLE process, DWORD waitMs = 0) {
    return WaitForSingleObject(process, waitMs) != WAIT_TIMEOUT;
}

// The viewer as installed with the system, or nothing.
std::wstring installedViewerPath() {
    // Windows keeps the viewer in its own folder, Wine in the system folder. The shared
    // Windows folder, not GetWindowsDirectory's: on a terminal server that one is the user's.
    // A 32-bit program on 64-bit Windows that names the system folder is sent on to SysWOW64
    // by the system, a folder as closed to users as the one it stands for.
    for (const SystemFolderCall folderCall : {SystemFolderCall(GetSystemWindowsDirectoryW),
                                              SystemFolderCall(GetSystemDirectoryW)}) {
        const std::wstring folder = systemFolder(folderCall);
        if (folder.empty()) continue;
        const std::wstring path = folder + viewerFileName;
        if (isFile(path)) return path;
    }
    return {};
}

}  // namespace

HelpViewer::~HelpViewer() { forget(); }

void HelpViewer::forget() {
    if (process_) CloseHandle(process_);
    process_ = nullptr;
    processId_ = 0;
}

bool HelpViewer::start() {
    const std::wstring path = installedViewerPath();
    if (path.empty()) return false;
    std::wstring commandLine = L"\"" + path + L"\"" + viewerArguments;
    // Started in its own folder, so that nothing it looks for by a relative name is taken
    // from ours either.
    const std::wstring workingFolder = folderOf(path);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workingFolder.c_str(), &startup, &started))
        return false;
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    processId_ = started.dwProcessId;
    WaitForInputIdle(process_, startPatienceMs);
    return true;
}

HWND HelpViewer::viewerWindow() {
    // Wine's viewer closes its window and ends after a request for a file it cannot find: the
    // next request then finds it on its way out, and a new one is started once it is gone.
    for (bool startedOne = false;;) {
        if (process_) {
            const ULONGLONG deadline = GetTickCount64() + windowPatienceMs;
            for (;;) {
                if (const HWND window = viewerWindowOf(processId_)) return window;
                if (ended(process_, 20)) {
                    forget();
                    break;
                }
                // Neither a window nor an end: a viewer that does not serve requests.
                if (GetTickCount64() >= deadline) return nullptr;
            }
        }
        // A viewer just started that ended without a window (one that only explains that it
        // is not supported) is not started again.
        if (startedOne || !start()) return nullptr;
        startedOne = true;
    }
}

LRESULT HelpViewer::forward(WPARAM sender, LPARAM request) {
    const HWND viewer = viewerWindow();
    return viewer ? SendMessageW(viewer, WM_COPYDATA, sender, request) : FALSE;
}

LRESULT CALLBACK HelpViewer::relayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
    } else if (message == WM_COPYDATA) {
        auto* self = reinterpret_cast<HelpViewer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) return self->forward(wParam, lParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

bool HelpViewer::showTopic(HWND owner, const std::wstring& helpFile, DWORD context) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW relayClass{};
    relayClass.cbSize = sizeof relayClass;
    relayClass.lpfnWndProc = relayProc;
    relayClass.hInstance = instance;
    relayClass.lpszClassName = viewerWindowClass;
    if (!RegisterClassExW(&relayClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    // Hidden and without an owner: a top-level window, which is where the help call looks.
    const HWND relay = CreateWindowExW(0, viewerWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                       nullptr, instance, this);
    if (!relay) return false;
    const BOOL asked = WinHelpW(owner, helpFile.c_str(), HELP_CONTEXT, context);
    DestroyWindow(relay);
    return asked != FALSE;
}

}  // namespace velmora
