// Plays VelmoraPatch.exe once as a player would, for the scripts that run the real program
// outside a test (the kill and race campaigns, the benchmark): start it, click 実行, wait for
// the one outcome box, click its OK, wait for the program to end. A script may end the
// program from outside at any moment; the player then says how far it had come.
//
//   velmora-player.exe PROGRAM [ARGUMENT...]
//
// The arguments are passed on to the program (a dropped file's path, a launcher's options).
//
// Prints, each line flushed at once (a script that kills the program times its kill from
// "started"):
//   started               the program's process exists
//   dialog <ms>           its dialog showed, <ms> after the start; 実行 is clicked at once
//   clicked
//   box <ms> <text>       the outcome box showed, <ms> after the click (the update's own
//                         time, without Wine's start-up)
//   answered              the box's OK was clicked
//   end <state> <code>    the program ended, with exit code <code>; <state> is how far it had
//                         come: before-dialog, during-update (clicked, no box yet), box-shown
//                         (a box, not answered), after-box (answered)
// Exits 0 when the program ended after a box that said the archive is updated (just now, or
// already before), with 0; 1 when it ended after any other box, or with another code; 3 when
// it ended before its box was answered (it was killed); 2 when the player could not follow
// it: it could not be started, showed no dialog or one already at work before 実行, kept a
// box that would not give its text, or did not end after its box.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdarg>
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

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);
}

unsigned long long since(ULONGLONG start) { return GetTickCount64() - start; }


int endedAt(const ProgramProcess& program, const char* state) {
    say("end %s %lu\n", state, program.exitCode());
    return 3;
}

// Where the player cannot go on: the program has ended at `state` (it was killed), or else
// it is stuck, which `failure` tells.
int stuck(const ProgramProcess& program, const char* state, const char* failure) {
    if (program.ended(patienceMs)) return endedAt(program, state);
    std::fprintf(stderr, "%s\n", failure);
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmora-player PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    // Lines end in a plain newline, as the scripts that read them expect.
    _setmode(_fileno(stdout), _O_BINARY);
    std::wstring arguments;
    for (int i = 2; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (!arguments.empty()) arguments += L' ';
        arguments += argument.find(L' ') == std::wstring::npos ? argument : L"\"" + argument + L"\"";
    }
    const ULONGLONG start = GetTickCount64();
    Launch launch;
    launch.arguments = arguments;
    const ProgramProcess program(argv[1], launch);
    if (!program.started()) {
        std::fprintf(stderr, "cannot start the program: error %lu\n", GetLastError());
        return 2;
    }
    say("started\n");

    HWND dialog = nullptr;
    waitUntil(
        [&] {
            dialog = waitForDialog(program.id(), L"patch", 0);
            return dialog != nullptr || program.ended();
        },
        startPatienceMs);
    if (!dialog) return stuck(program, "before-dialog", "the program showed no dialog");
    say("dialog %llu\n", since(start));
    // The dialog disables itself while the update works: disabled before 実行 is clicked, it
    // would be at work without the player. (A window that is gone reads as disabled too.)
    if (!IsWindowEnabled(dialog))
        return stuck(program, "before-dialog", "the dialog was at work before 実行 was clicked");
    // A click posted to a window that is gone fails: the program ended in between.
    const HWND execute = GetDlgItem(dialog, IDOK);
    if (!execute || !PostMessageW(execute, BM_CLICK, 0, 0))
        return stuck(program, "before-dialog", "cannot click 実行");
    const ULONGLONG clicked = GetTickCount64();
    say("clicked\n");

    // The box, or the end of the program without one.
    HWND box = nullptr;
    waitUntil(
        [&] {
            box = waitForOwnedBox(program.id(), dialog, 0);
            return box != nullptr || program.ended();
        },
        updatePatienceMs);
    if (!box) return stuck(program, "during-update", "the program showed no box");
    const unsigned long long boxMs = since(clicked);
    // A box whose text cannot be read belongs to a program that has just ended, or to one
    // that no longer answers: only the second is a failure.
    const std::wstring text = boxText(box);
    const HWND ok = GetDlgItem(box, IDOK);
    if (text == noAnswer || !ok) return stuck(program, "box-shown", "the box gives no text");
    say("box %llu %s\n", boxMs, utf8(text).c_str());
    if (!PostMessageW(ok, BM_CLICK, 0, 0))
        return stuck(program, "box-shown", "cannot click the box's OK");
    say("answered\n");
    if (!program.ended(patienceMs)) {
        std::fprintf(stderr, "the program did not end after its box\n");
        return 2;
    }
    say("end after-box %lu\n", program.exitCode());
    const bool updated = text == L"アップデートは正常に終了しました。" ||
                         text == L"すでにアップデートは行なわれています。";
    return updated && program.exitCode() == 0 ? 0 : 1;
}
