// The confirmation dialog in this process: the dialog runs modally on the test's thread, as
// in the program, while a second thread plays the player. The command behind 実行 is the
// test's own, so errors the update could raise can be raised at will.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "WindowDriver.h"
#include "app/win32/PatchDialog.h"
#include "app/win32/PatchResources.h"
#include "app/win32/RunLog.h"
#include "app/win32/RunScreens.h"
#include "platform/FileSystem.h"
#include "platform/win32/Win32Errors.h"

namespace velmora::wintest {
namespace {

const std::wstring appName = L"パッチ";

struct DialogRun {
    INT_PTR result = 0;
    int executions = 0;
};

// Shows the dialog with `execute` behind 実行 and lets `player` act on it from another
// thread. Should the player leave it open, it is cancelled so that the test cannot hang.
DialogRun runDialog(const std::function<void(int execution)>& execute,
              const std::function<void(HWND dialog)>& player,
              const std::wstring& helpPath = L"C:\\nowhere\\VelmoraPatch.HLP") {
    DialogRun run;
    PatchDialog dialog(GetModuleHandleW(nullptr), appName, helpPath, [&](HWND window) {
        EXPECT_EQ(window, dialog.window());
        execute(++run.executions);
    });
    std::thread playing([&] {
        const HWND window = waitForDialog(GetCurrentProcessId(), L"patch");
        EXPECT_NE(window, nullptr) << "the dialog did not show";
        if (!window) return;
        player(window);
        if (!waitUntil([&] { return !IsWindow(window); })) {
            ADD_FAILURE() << "the dialog is still open";
            PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
        }
    });
    run.result = dialog.runModal(nullptr);
    playing.join();
    return run;
}

void noUpdate(int) { ADD_FAILURE() << "the update ran"; }

TEST(PatchDialogTest, EveryWayOfCancellingEndsWithoutRunningTheUpdate) {
    struct Way {
        const char* name;
        std::function<void(HWND)> act;
    };
    const Way ways[] = {
        {"キャンセル button", [](HWND d) { click(GetDlgItem(d, IDCANCEL)); }},
        {"Escape key", [](HWND d) { pressKey(focusedWindow(d), VK_ESCAPE); }},
        {"close box", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const DialogRun run = runDialog(noUpdate, way.act);
        EXPECT_EQ(run.result, IDCANCEL);
        EXPECT_EQ(run.executions, 0);
    }
}

TEST(PatchDialogTest, ExecuteAndEnterRunTheUpdateOnceAndEndTheDialog) {
    struct Way {
        const char* name;
        std::function<void(HWND)> act;
    };
    const Way ways[] = {
        {"実行 button", [](HWND d) { click(GetDlgItem(d, IDOK)); }},
        {"Enter key", [](HWND d) { pressKey(focusedWindow(d), VK_RETURN); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const DialogRun run = runDialog([](int) {}, [&](HWND d) {
            EXPECT_EQ(focusedWindow(d), GetDlgItem(d, IDOK));
            // The program has no icon: the dialog sets none.
            EXPECT_EQ(SendMessageW(d, WM_GETICON, ICON_BIG, 0), 0);
            EXPECT_EQ(SendMessageW(d, WM_GETICON, ICON_SMALL, 0), 0);
            way.act(d);
        });
        EXPECT_EQ(run.result, IDOK);
        EXPECT_EQ(run.executions, 1);
    }
}

// While the update works the window keeps answering, so a command another program sends it
// arrives then although the dialog is disabled: neither a second 実行 nor a キャンセル is
// taken midway.
TEST(PatchDialogTest, CommandsSentWhileTheUpdateWorksAreNotTaken) {
    std::atomic<bool> sent{false};
    const DialogRun run = runDialog(
        [&](int) {
            // As the update does between pieces of its work: repaints taken, sent messages
            // answered.
            EXPECT_TRUE(waitUntil([&] {
                MSG message;
                while (PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE))
                    DispatchMessageW(&message);
                return sent.load();
            }));
        },
        [&](HWND d) {
            click(GetDlgItem(d, IDOK));
            EXPECT_TRUE(waitUntil([&] { return !IsWindowEnabled(d); }));
            for (const WORD command : {WORD(IDOK), WORD(IDCANCEL)}) {
                DWORD_PTR ignored = 0;
                EXPECT_NE(SendMessageTimeoutW(d, WM_COMMAND, command, 0, SMTO_NORMAL, patienceMs,
                                              &ignored),
                          0);
            }
            sent = true;
        });
    EXPECT_EQ(run.result, IDOK);
    EXPECT_EQ(run.executions, 1);
}

// An error raised by the update is reported in a box owned by the dialog, which then stays
// open: a second 実行 runs the update again.
TEST(PatchDialogTest, AnErrorIsReportedAndTheDialogWaitsForAnotherTry) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::wstring text;
        BoxIcon icon;
        bool systemModal;
    };
    const std::string file = "C:\\ゲーム\\Velmora\\Data\\Data09.pak";
    const Case cases[] = {
        {"file error", [&] { throw FileError(ERROR_CRC, file); },
         describeOsError(ERROR_CRC) + L"\n" + L"C:\\ゲーム\\Velmora\\Data\\Data09.pak",
         BoxIcon::error, false},
        {"out of memory", [] { throw std::bad_alloc(); },
         describeOsError(ERROR_NOT_ENOUGH_MEMORY), BoxIcon::warning, true},
        {"anything else", [] { throw std::runtime_error("unexpected"); },
         describeOsError(ERROR_INTERNAL_ERROR), BoxIcon::error, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DialogRun run = runDialog(
            [&](int execution) {
                if (execution == 1) c.raise();
            },
            [&](HWND d) {
                click(GetDlgItem(d, IDOK));
                const HWND box = waitForOwnedBox(GetCurrentProcessId(), d);
                ASSERT_NE(box, nullptr) << "no error box";
                EXPECT_EQ(boxText(box), c.text);
                EXPECT_EQ(windowText(box), appName);
                EXPECT_STREQ(boxIconName(boxIcon(box)), boxIconName(c.icon));
                EXPECT_EQ((GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0, c.systemModal);
                EXPECT_FALSE(IsWindowEnabled(d));
                click(GetDlgItem(box, IDOK));

                EXPECT_TRUE(waitUntil([&] { return !IsWindow(box) && IsWindowEnabled(d); }));
                EXPECT_TRUE(IsWindowVisible(d)) << "the dialog closed after the error";
                click(GetDlgItem(d, IDOK));
            });
        EXPECT_EQ(run.result, IDOK);
        EXPECT_EQ(run.executions, 2);
    }
}

// What the update shows through the dialog's screen: each outcome box is owned by the dialog,
// captioned with the application name, its code page 932 text widened, with its icon; the
// progress goes to the dialog's view, which is cleared before any box comes up.
TEST(PatchDialogTest, TheScreenShowsOutcomeBoxesOwnedByTheDialogAndItsProgress) {
    struct View final : ProgressView {
        void show(std::uint64_t done, std::uint64_t total) override { shown.push_back({done, total}); }
        void clear() override { ++clears; }
        void waitFor(void*) override {}
        std::vector<std::pair<std::uint64_t, std::uint64_t>> shown;
        std::atomic<int> clears{0};
    };
    struct Case {
        const char* name;
        MessageIcon icon;
        BoxIcon shown;
    };
    // "パッチ完了" in code page 932.
    const std::string cp932Text = "\x83\x70\x83\x62\x83\x60\x8A\xAE\x97\xB9";
    for (const Case& c : {Case{"error", MessageIcon::error, BoxIcon::error},
                          Case{"information", MessageIcon::information, BoxIcon::information}}) {
        SCOPED_TRACE(c.name);
        RunLog noLog;
        DialogScreen screen(noLog, appName);
        View view;
        int clearsBeforeTheBox = -1;
        std::atomic<HWND> dialog = nullptr;
        const DialogRun run = runDialog(
            [&](int) {
                screen.setMessageOwner(dialog);
                screen.setProgressView(&view);
                screen.reportProgress(5, 10);
                screen.showMessage(cp932Text, c.icon, "in English");
                screen.setProgressView(nullptr);
                screen.reportProgress(10, 10);
            },
            [&](HWND d) {
                dialog = d;
                click(GetDlgItem(d, IDOK));
                const HWND box = waitForOwnedBox(GetCurrentProcessId(), d);
                ASSERT_NE(box, nullptr) << "no box owned by the dialog";
                clearsBeforeTheBox = view.clears;
                EXPECT_EQ(boxText(box), L"パッチ完了");
                EXPECT_EQ(windowText(box), appName);
                EXPECT_STREQ(boxIconName(boxIcon(box)), boxIconName(c.shown));
                click(GetDlgItem(box, IDOK));
            });
        EXPECT_EQ(run.result, IDOK);
        EXPECT_EQ(run.executions, 1);
        EXPECT_GE(clearsBeforeTheBox, 1) << "the progress was still shown under the box";
        const std::vector<std::pair<std::uint64_t, std::uint64_t>> progress = {{5, 10}};
        EXPECT_EQ(view.shown, progress) << "progress without a view went somewhere";
    }
}

// F1, the standard help command and the dialog manager's help button open the program's help
// file at the dialog's topic; the dialog stays. Wine's help viewer answers with a box naming
// the file it was asked for (there is no such file); Windows 10 has no viewer for these files
// at all.
TEST(PatchDialogTest, HelpAsksForTheHelpFileAndKeepsTheDialog) {
    const std::wstring helpPath = L"C:\\nowhere\\VelmoraPatch.HLP";
    std::set<DWORD> viewers;
    auto answerViewer = [&] {
        if (!underWine()) return;
        const DWORD viewer = declineHelpViewerSearch(helpPath);
        ASSERT_NE(viewer, 0u) << "the help viewer was not asked for VelmoraPatch.HLP, or stayed";
        EXPECT_NE(viewer, GetCurrentProcessId());
        viewers.insert(viewer);
    };
    const DialogRun run = runDialog(
        noUpdate,
        [&](HWND d) {
            EXPECT_TRUE(typeKey(d, VK_F1));
            answerViewer();
            for (const WORD command : {WORD(ID_HELP), WORD(IDHELP)}) {
                SCOPED_TRACE(command);
                PostMessageW(d, WM_COMMAND, command, 0);
                answerViewer();
            }
            EXPECT_TRUE(waitUntil([&] { return IsWindowEnabled(d) != FALSE; }));
            EXPECT_TRUE(IsWindowVisible(d));
            click(GetDlgItem(d, IDCANCEL));
        },
        helpPath);
    EXPECT_EQ(run.result, IDCANCEL);
    // A viewer may stay resident after answering; it is ours to end.
    for (const DWORD viewer : viewers) endProcess(viewer);
}

}  // namespace
}  // namespace velmora::wintest
