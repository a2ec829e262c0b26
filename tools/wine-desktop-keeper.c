/* Holds Wine's desktop open for a whole test session (started by with-wine-env.sh).
 *
 * Once the last program with a window ends, Wine closes the desktop and its explorer.exe
 * exits; the next program with a window then waits seconds for a new one, and under load
 * the dialog tests slowed from under a second to half a minute each. One idle, invisible
 * window keeps the desktop in use until the session's wineserver is ended. */
#include <stdio.h>
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    if (!CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, NULL, NULL, NULL, NULL))
        return 1;
    /* Tells the script that the desktop is up. */
    fputs("ready\n", stdout);
    fflush(stdout);
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}
