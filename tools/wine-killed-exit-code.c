/* What a Windows program under Wine sees when a process it started is killed from outside
 * with SIGKILL (tools/wine-killed-exit-code.sh runs it): started with no argument, it starts
 * itself again with "wait", prints "started", waits for that copy to end, and prints the exit
 * code Wine reports for it. The copy only sleeps; left alone it would end with 7. */
#include <stdio.h>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc > 1) {
        Sleep(60 * 1000);
        return 7;
    }
    wchar_t self[MAX_PATH];
    if (!GetModuleFileNameW(NULL, self, MAX_PATH)) return 2;
    wchar_t command[MAX_PATH + 16];
    swprintf(command, MAX_PATH + 16, L"\"%ls\" wait", self);
    STARTUPINFOW startup = {sizeof startup};
    PROCESS_INFORMATION copy;
    if (!CreateProcessW(self, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &copy)) return 2;
    printf("started\n");
    fflush(stdout);
    if (WaitForSingleObject(copy.hProcess, 90 * 1000) != WAIT_OBJECT_0) return 2;
    DWORD code = 12345;
    GetExitCodeProcess(copy.hProcess, &code);
    printf("exit code %lu\n", code);
    return 0;
}
