#include "platform/win32/ResponsiveFlush.h"

#include <windows.h>

#include "platform/win32/Win32Errors.h"

namespace velmora {

namespace {

// The thread's exit code is the error, 0 for none.
DWORD WINAPI flushFile(LPVOID handle) {
    if (FlushFileBuffers(handle)) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT;
}

}  // namespace

void flushWhileAnswering(void* file, ProgressView* view, const std::string& path) {
    const HANDLE worker = view ? CreateThread(nullptr, 0, flushFile, file, 0, nullptr) : nullptr;
    if (worker == nullptr) {
        if (const DWORD error = flushFile(file)) raiseError(error, path, "flushing");
        return;
    }
    // Whatever the view does, even raise, the file is not touched again before the flush
    // is over.
    struct Joined {
        HANDLE thread;
        ~Joined() {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
    };
    DWORD error = ERROR_WRITE_FAULT;
    {
        Joined joined{worker};
        view->waitFor(worker);
        WaitForSingleObject(worker, INFINITE);
        if (!GetExitCodeThread(worker, &error)) error = GetLastError();
    }
    if (error != ERROR_SUCCESS) raiseError(error, path, "flushing");
}

}  // namespace velmora
