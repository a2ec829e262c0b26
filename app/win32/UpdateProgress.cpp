#include "app/win32/UpdateProgress.h"

#include <objbase.h>
#include <shobjidl.h>

#include "app/win32/ProcessGuards.h"

namespace velmora {

namespace {

// COM comes from the system folder by name, when first needed: linked as an import, ole32
// would be found before the program's guards run, by a search that starts in the program's
// own folder.
struct Com {
    using Initialize = HRESULT(WINAPI*)(LPVOID, DWORD);
    using CreateInstance = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
    using Uninitialize = void(WINAPI*)();
    Initialize initialize = nullptr;
    CreateInstance createInstance = nullptr;
    Uninitialize uninitialize = nullptr;

    static const Com& get() {
        static const Com com = [] {
            Com c;
            const HMODULE ole32 = loadSystemLibrary(L"ole32.dll");
            if (ole32 == nullptr) return c;
            auto find = [&](const char* name) {
                return reinterpret_cast<void (*)()>(GetProcAddress(ole32, name));
            };
            c.initialize = reinterpret_cast<Initialize>(find("CoInitializeEx"));
            c.createInstance = reinterpret_cast<CreateInstance>(find("CoCreateInstance"));
            c.uninitialize = reinterpret_cast<Uninitialize>(find("CoUninitialize"));
            if (!c.initialize || !c.createInstance || !c.uninitialize) c = Com{};
            return c;
        }();
        return com;
    }
};

// Only painting is taken from the queue. Messages the system sends to the window (asking
// whether it is alive, asking it to paint its frame) are answered inside PeekMessage
// whatever its filter, and looking at the queue is itself what keeps Windows from marking
// the window "Not Responding".
void keepWindowAlive() {
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&message);
}

void dropInput() {
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
    }
    while (PeekMessageW(&message, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
    }
}

}  // namespace

UpdateProgress::UpdateProgress(HWND dialog) : dialog_(dialog), started_(GetTickCount64()) {
    SetCursor(LoadCursorW(nullptr, IDC_WAIT));
}

UpdateProgress::~UpdateProgress() { clear(); }

void UpdateProgress::startTaskbar() {
    taskbarTried_ = true;
    // The button's progress is a shell object; without one (an old system, Wine without the
    // shell's support) there is simply no progress on the button.
    const Com& com = Com::get();
    if (!com.initialize) return;
    comStarted_ = SUCCEEDED(com.initialize(nullptr, COINIT_APARTMENTTHREADED));
    void* object = nullptr;
    if (FAILED(com.createInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                  &object)))
        return;
    taskbar_ = static_cast<ITaskbarList3*>(object);
    if (FAILED(taskbar_->HrInit())) {
        taskbar_->Release();
        taskbar_ = nullptr;
        return;
    }
    taskbar_->SetProgressState(dialog_, TBPF_NORMAL);
}

void UpdateProgress::show(std::uint64_t done, std::uint64_t total) {
    keepWindowAlive();
    if (!taskbarTried_ && GetTickCount64() - started_ >= taskbarAfterMs) startTaskbar();
    if (taskbar_) taskbar_->SetProgressValue(dialog_, done, total);
}

void UpdateProgress::waitFor(void* thread) {
    // Woken by a message sent to the window or a repaint it needs, which keepWindowAlive then
    // takes; and at least every few hundred milliseconds, so that the queue is looked at
    // however long the wait.
    constexpr DWORD lookAtLeastEveryMs = 250;
    HANDLE handle = thread;
    for (;;) {
        keepWindowAlive();
        const DWORD woken = MsgWaitForMultipleObjectsEx(1, &handle, lookAtLeastEveryMs,
                                                         QS_SENDMESSAGE | QS_PAINT, 0);
        if (woken != WAIT_OBJECT_0 + 1 && woken != WAIT_TIMEOUT) return;
    }
}

void UpdateProgress::clear() {
    if (cleared_) return;
    cleared_ = true;
    if (taskbar_) {
        taskbar_->SetProgressState(dialog_, TBPF_NOPROGRESS);
        taskbar_->Release();
        taskbar_ = nullptr;
    }
    if (comStarted_) Com::get().uninitialize();
    comStarted_ = false;
    dropInput();
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

}  // namespace velmora
