// Plays VelmoraPatch.exe once as a player would, for the scripts that run the real program
// outside a test (the kill campaign, the benchmark): start it, click 実行, wait for the one
// outcome box, click its OK, wait for the program to end.
//
//   velmora-player.exe PROGRAM
//
// Prints "clicked" as soon as 実行 is clicked, and "box <ms> <text>" when the outcome box
// shows, <ms> being the milliseconds since the click (the update's own time, without Wine's
// start-up), each line flushed at once: a script that kills the program waits for the first
// line before timing its kill.
// Exits 0 when the box said the archive is updated (just now, or already before) and the
// program ended with 0; 1 for any other box; 2 when the program could not be started or showed no dialog; 3 when the
// program ended before its box (it was killed).
#include <windows.h>

#include <cstdio>
#include <string>

#include "WindowDriver.h"

namespace {

using namespace velmora::wintest;

// A large archive takes its time; only a hang should ever reach this.
constexpr DWORD updatePatienceMs = 10 * 60 * 1000;
// Wine starting a program on a machine busy with other work (a campaign beside a build) has
// taken longer than a test's patience.
constexpr DWORD startPatienceMs = 90 * 1000;

std::string utf8(const std::wstring& text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr,
                                           0, nullptr, nullptr);
    std::string out(std::size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), length,
                            nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmora-player PROGRAM\n");
        return 2;
    }
    const std::wstring program = argv[1];
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &info)) {
        std::fprintf(stderr, "cannot start the program: error %lu\n", GetLastError());
        return 2;
    }
    const auto ended = [&] { return WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0; };

    int status = 2;
    HWND dialog = nullptr;
    waitUntil(
        [&] {
            dialog = waitForDialog(info.dwProcessId, L"patch", 0);
            return dialog != nullptr || ended();
        },
        startPatienceMs);
    if (!dialog) {
        DWORD code = 0;
        if (ended() && GetExitCodeProcess(info.hProcess, &code))
            std::fprintf(stderr, "the program ended with %lu before it showed its dialog\n", code);
        else
            std::fprintf(stderr, "the program showed no dialog\n");
    } else {
        click(GetDlgItem(dialog, IDOK));
        const ULONGLONG clicked = GetTickCount64();
        std::printf("clicked\n");
        std::fflush(stdout);

        // The box, or the end of the program without one.
        HWND box = nullptr;
        waitUntil(
            [&] {
                box = waitForOwnedBox(info.dwProcessId, dialog, 0);
                return box != nullptr || ended();
            },
            updatePatienceMs);
        if (!box) {
            status = 3;
            std::printf("ended without its box\n");
        } else {
            const std::wstring text = boxText(box);
            std::printf("box %llu %s\n", static_cast<unsigned long long>(GetTickCount64() - clicked),
                        utf8(text).c_str());
            std::fflush(stdout);
            click(GetDlgItem(box, IDOK));
            DWORD code = 1;
            if (WaitForSingleObject(info.hProcess, 20000) == WAIT_OBJECT_0)
                GetExitCodeProcess(info.hProcess, &code);
            const bool updated = text == L"アップデートは正常に終了しました。" ||
                                 text == L"すでにアップデートは行なわれています。";
            status = updated && code == 0 ? 0 : 1;
        }
    }
    if (!ended()) TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return status;
}
