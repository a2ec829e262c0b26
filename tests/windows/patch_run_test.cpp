// VelmoraPatch.exe end to end, as a player runs it: the install directory registered in the
// 32-bit registry view, an archive under a Japanese path, the dialog answered by clicks and
// keys, the one outcome box read and closed, then the archive examined. Registered twice by
// the build, at the Japanese code page and at a Western one.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TestFiles.h"
#include "TestRegistry.h"
#include "WindowDriver.h"
#include "app/win32/PatchResources.h"
#include "pack/PackFormat.h"
#include "patchset/EmbeddedPayloads.h"
#include "patchset/PatchSet.h"
#include "support/ArchiveBuilder.h"
#include "update/UpdateDriver.h"

namespace velmora::wintest {
namespace {

const std::wstring gameRoot = L"C:\\ゲーム";
const std::wstring installDir = gameRoot + L"\\Velmora";
const std::wstring dataDir = installDir + L"\\Data";
const std::wstring archivePath = dataDir + L"\\Data09.pak";
const std::wstring installKey = L"Software\\Quarvane\\Velmora\\1.00.000";

const std::wstring dialogText =
    L"『Velmora～LUMIRE～』のバージョンアップを行います。\n宜しいですか？";
const std::wstring succeededText = L"アップデートは正常に終了しました。";
const std::wstring alreadyMadeText = L"すでにアップデートは行なわれています。";
const std::wstring archiveNotFoundText = L"アップデート対象となるファイルが見つかりませんでした。";
const std::wstring installDirNotFoundText = L"インストール先が検出できませんでした。";
const std::wstring failedText = L"アップデートに失敗しました。";

Bytes sampleArchive() {
    const auto built = testing::buildArchive(testing::sampleArchiveSpec());
    return Bytes(built.begin(), built.end());
}

// What the update must leave: the archive model's update, worked out apart from the core.
Bytes patchedArchive(const Bytes& original) {
    const testing::Bytes patched = testing::updateOf(testing::Bytes(original.begin(), original.end()));
    return Bytes(patched.begin(), patched.end());
}

// The storageMode of the first entry named like the key row.
std::optional<std::uint32_t> keyEntryStorageMode(const Bytes& archive) {
    const PackHeader header = readPackHeader(archive.data());
    for (std::int32_t i = 0; i < header.entryCount; ++i) {
        const std::uint8_t* entry = archive.data() + packHeaderSize + std::size_t(i) * header.entrySize;
        if (namesMatch(entry + entryFixedSize, header.entrySize - entryFixedSize, keyEntryName))
            return readPackEntry(entry).storageMode;
    }
    return std::nullopt;
}

RECT unionOf(HWND a, HWND b) {
    RECT ra, rb, both;
    GetWindowRect(a, &ra);
    GetWindowRect(b, &rb);
    UnionRect(&both, &ra, &rb);
    InflateRect(&both, 12, 12);
    return both;
}

// Pictures for the documentation, taken only when asked for (tools/wine-screenshots.sh).
void screenshot(const RECT& area, const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    if (GetEnvironmentVariableW(L"VELMORA_SCREENSHOT_DIR", folder, MAX_PATH) == 0) return;
    // Give the window a moment to finish painting before its pixels are taken.
    Sleep(300);
    EXPECT_TRUE(saveScreenBitmap(area, std::wstring(folder) + L"\\" + name));
}

enum class Confirm { click, enterKey };


// How many windows one process made, told by the system's accessibility events, which miss
// none however briefly it lived (Wine raises no event for a window shown, only for one made).
// The events come as messages to this thread: they are taken while waiting for the process
// to end.
class WindowEvents {
public:
    explicit WindowEvents(DWORD processId) {
        current_ = this;
        hook_ = SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_CREATE, nullptr, onEvent,
                                processId, 0, WINEVENT_OUTOFCONTEXT);
    }
    ~WindowEvents() {
        if (hook_) UnhookWinEvent(hook_);
        current_ = nullptr;
    }
    WindowEvents(const WindowEvents&) = delete;
    WindowEvents& operator=(const WindowEvents&) = delete;

    bool hooked() const { return hook_ != nullptr; }
    // Takes the events until `process` ends (then its exit code) or patience runs out.
    std::optional<DWORD> takeUntilExit(const ProgramProcess& process) {
        const HANDLE handle = process.handle();
        const ULONGLONG deadline = GetTickCount64() + patienceMs;
        for (;;) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) return std::nullopt;
            if (MsgWaitForMultipleObjects(1, &handle, FALSE, DWORD(deadline - now), QS_ALLINPUT) ==
                WAIT_OBJECT_0)
                break;
        }
        // Events raised just before the end may still be on their way.
        const ULONGLONG settle = GetTickCount64() + 200;
        while (GetTickCount64() < settle) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            Sleep(10);
        }
        DWORD code = 0;
        GetExitCodeProcess(handle, &code);
        return code;
    }

    int created = 0;

private:
    static void CALLBACK onEvent(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG, DWORD,
                                 DWORD) {
        if (current_ != nullptr && window != nullptr && object == OBJID_WINDOW) ++current_->created;
    }
    static inline WindowEvents* current_ = nullptr;
    HWINEVENTHOOK hook_ = nullptr;
};

struct SeenBox {
    std::wstring text;
    std::wstring caption;
    BoxIcon icon = BoxIcon::unknown;
};

class PatchRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The locale the build registered this run for (nothing when run by hand on Windows).
        const char* locale = std::getenv("VELMORA_WINE_LOCALE");
        if (locale) {
            ASSERT_EQ(GetACP(), std::string(locale) == "ja" ? 932u : 1252u)
                << "locale " << locale << " not in effect";
        }
        removeTree(gameRoot);
        ASSERT_TRUE(makeFolders(dataDir));
        clearRegistry();
        program_ = programPath(VELMORA_PATCH_EXE);
    }
    void TearDown() override {
        clearRegistry();
        removeTree(gameRoot);
    }
    static void clearRegistry() {
        deleteMachineKey(KEY_WOW64_32KEY, installKey);
        deleteMachineKey(KEY_WOW64_64KEY, installKey);
    }
    static void registerInstallDir(REGSAM view = KEY_WOW64_32KEY) {
        ASSERT_TRUE(writeMachineString(view, installKey, L"InstallDir", installDir));
    }

    // Starts the program, checks and confirms its dialog, reads its one box and closes it,
    // and waits for the program to end.
    SeenBox runConfirmed(Confirm confirm, const std::wstring& program, bool takePictures = false) {
        SeenBox seen;
        ProgramProcess process(program);
        EXPECT_TRUE(process.started()) << "CreateProcessW error " << GetLastError();
        if (!process.started()) return seen;
        const HWND dialog = waitForDialog(process.id(), L"patch");
        EXPECT_NE(dialog, nullptr) << "no dialog";
        if (!dialog) return seen;
        expectConfirmationDialog(dialog);
        if (takePictures) screenshot(unionOf(dialog, dialog), L"dialog.bmp");

        const HWND execute = GetDlgItem(dialog, IDOK);
        if (confirm == Confirm::click)
            click(execute);
        else
            pressKey(execute, VK_RETURN);

        const HWND box = waitForOwnedBox(process.id(), dialog);
        EXPECT_NE(box, nullptr) << "no outcome box";
        if (!box) return seen;
        seen.text = boxText(box);
        seen.caption = windowText(box);
        // A box owned by the dialog disables it until closed.
        EXPECT_FALSE(IsWindowEnabled(dialog));
        if (takePictures) screenshot(unionOf(dialog, box), L"success.bmp");
        seen.icon = boxIcon(box);
        click(GetDlgItem(box, IDOK));

        const auto exitCode = process.waitForExit();
        EXPECT_TRUE(exitCode.has_value()) << "the program did not end after its box";
        if (exitCode) {
            EXPECT_EQ(*exitCode, 0u);
        }
        return seen;
    }

    static void expectConfirmationDialog(HWND dialog) {
        EXPECT_EQ(className(dialog), L"#32770");
        EXPECT_EQ(windowText(dialog), L"patch");
        const HWND execute = GetDlgItem(dialog, IDOK);
        const HWND cancel = GetDlgItem(dialog, IDCANCEL);
        ASSERT_NE(execute, nullptr);
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(windowText(execute), L"実行");
        EXPECT_EQ(windowText(cancel), L"ｷｬﾝｾﾙ");
        const HWND text = GetWindow(cancel, GW_HWNDNEXT);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(GetDlgCtrlID(text), -1);
        EXPECT_EQ(windowText(text), dialogText);
        EXPECT_EQ(focusedWindow(dialog), execute);

        // Centred in the work area (within a pixel of rounding).
        RECT frame;
        GetWindowRect(dialog, &frame);
        const RECT area = workArea(dialog);
        EXPECT_NEAR(frame.left + frame.right, area.left + area.right, 1);
        EXPECT_NEAR(frame.top + frame.bottom, area.top + area.bottom, 1);
    }

    // Starts `program` in `currentFolder`, asks its dialog for help in every way there is,
    // declining the viewer's offer to look for the (missing) help file, then runs the update
    // and expects it to succeed. The viewers that answered are added to `viewers`.
    void askForHelpThenUpdate(const std::wstring& program, const std::wstring& currentFolder,
                              const std::wstring& helpFile, std::set<DWORD>& viewers) {
        ProgramProcess process(program, {.currentFolder = currentFolder});
        ASSERT_TRUE(process.started()) << "CreateProcessW error " << GetLastError();
        const HWND dialog = waitForDialog(process.id(), L"patch");
        ASSERT_NE(dialog, nullptr) << "no dialog";
        expectConfirmationDialog(dialog);

        struct Request {
            const char* name;
            std::function<void()> ask;
            int boxes;  // one from the viewer per request
        };
        const Request requests[] = {
            {"F1", [&] { EXPECT_TRUE(typeKey(dialog, VK_F1)); }, 1},
            {"help command", [&] { PostMessageW(dialog, WM_COMMAND, ID_HELP, 0); }, 1},
            // As a held key repeats: the second request waits in the queue while the viewer
            // answers the first, and comes as that viewer ends.
            {"two help commands in a row", [&] {
                 PostMessageW(dialog, WM_COMMAND, ID_HELP, 0);
                 PostMessageW(dialog, WM_COMMAND, ID_HELP, 0);
             }, 2},
        };
        for (const Request& request : requests) {
            SCOPED_TRACE(request.name);
            request.ask();
            for (int i = 0; i < request.boxes && underWine(); ++i) {
                const DWORD viewer = declineHelpViewerSearch(helpFile);
                EXPECT_NE(viewer, 0u) << "the system's help viewer was not asked for "
                                      << "VelmoraPatch.HLP";
                if (viewer) viewers.insert(viewer);
            }
            ASSERT_TRUE(IsWindow(dialog)) << "the dialog is gone after a help request";
            EXPECT_TRUE(waitUntil([&] { return IsWindowEnabled(dialog) != FALSE; }));
            EXPECT_TRUE(IsWindowVisible(dialog));
        }

        click(GetDlgItem(dialog, IDOK));
        const HWND box = waitForOwnedBox(process.id(), dialog);
        ASSERT_NE(box, nullptr) << "no outcome box";
        EXPECT_EQ(boxText(box), succeededText);
        EXPECT_STREQ(boxIconName(boxIcon(box)), "information");
        click(GetDlgItem(box, IDOK));
        const auto exitCode = process.waitForExit();
        ASSERT_TRUE(exitCode.has_value()) << "the program did not end after its box";
        EXPECT_EQ(*exitCode, 0u);
    }

    std::wstring program_;
};

TEST_F(PatchRun, RewritesTheArchiveOnceThenReportsTheUpdateMade) {
    registerInstallDir();
    const Bytes original = sampleArchive();
    ASSERT_TRUE(writeWholeFile(archivePath, original));
    const Bytes expected = patchedArchive(original);

    const SeenBox first = runConfirmed(Confirm::click, program_, true);
    EXPECT_EQ(first.text, succeededText);
    EXPECT_EQ(first.caption, L"VelmoraPatch");
    EXPECT_STREQ(boxIconName(first.icon), "information");
    const auto patched = readWholeFile(archivePath);
    ASSERT_TRUE(patched.has_value());
    EXPECT_EQ(patched->size(), original.size() + testing::documentedGrowth);
    EXPECT_EQ(keyEntryStorageMode(*patched), 0u);
    EXPECT_TRUE(*patched == expected) << "the archive differs from the expected rewrite";
    EXPECT_EQ(folderNames(dataDir), std::vector<std::wstring>{L"Data09.pak"});

    const SeenBox second = runConfirmed(Confirm::enterKey, program_);
    EXPECT_EQ(second.text, alreadyMadeText);
    EXPECT_STREQ(boxIconName(second.icon), "information");
    EXPECT_TRUE(readWholeFile(archivePath) == expected) << "a made update must not be redone";
    EXPECT_EQ(folderNames(dataDir), std::vector<std::wstring>{L"Data09.pak"});
}

// The size of the long update's archive: 512 MiB, or VELMORA_LONG_UPDATE_MIB (the benchmark
// measures the dialog's answers at 1 GiB, bench/responsiveness.sh; an archive stays below 4 GiB).
std::uint32_t longUpdateBytes() {
    const char* mib = std::getenv("VELMORA_LONG_UPDATE_MIB");
    const unsigned long value = mib ? std::strtoul(mib, nullptr, 10) : 0;
    return std::uint32_t(value > 0 && value < 4096 ? value : 512) << 20;
}

// How long the window left a question unanswered: a question stays open from the first one
// asked after the last answer until the next answer, so that a stall that began while the
// asker waited for one kind of answer (a repaint) counts whole when another kind (a sent
// message) ends it.
class AnswerClock {
public:
    void asked() {
        if (openSince_ == 0) openSince_ = GetTickCount64();
    }
    void answered() {
        if (openSince_ == 0) return;
        longest_ = std::max(longest_, GetTickCount64() - openSince_);
        openSince_ = 0;
    }
    ULONGLONG longestMs() const { return longest_; }

private:
    ULONGLONG openSince_ = 0;
    ULONGLONG longest_ = 0;
};

// A long update keeps its window alive. Another program that asks whether the dialog is hung,
// or makes it repaint, has its answer while the update works; the dialog stays disabled until
// its one outcome box. An update that never looked at its queue would keep every question
// waiting until the box: none would be answered while it works. The longest wait for an
// answer, the box's own loop included, is printed for the benchmark; it is not a check here.
TEST_F(PatchRun, ALongUpdateNeverLooksHung) {
    registerInstallDir();
    // Hundreds of MiB, so that the update takes a good while even under Wine on a fast disk.
    testing::ArchiveSpec spec = testing::sampleArchiveSpec();
    spec.trailingBytes = longUpdateBytes();
    // Written as built, without a second copy: a 32-bit test has room for one.
    ASSERT_TRUE(writeWholeFile(archivePath, testing::buildArchive(spec)));
    ProgramProcess process(program_);
    ASSERT_TRUE(process.started());
    const HWND dialog = waitForDialog(process.id(), L"patch");
    ASSERT_NE(dialog, nullptr);
    click(GetDlgItem(dialog, IDOK));
    // The click is posted, and a window takes what is sent to it before what is posted: a
    // question asked now is answered by the dialog still idle and enabled, before it has
    // taken 実行. The watch begins once it has (disabled, at work, or already showing its
    // box); from then until its box it must never be enabled.
    ASSERT_TRUE(waitUntil([&] { return !IsWindowEnabled(dialog) || waitForOwnedBox(process.id(), dialog, 0); },
                          10000))
        << "the dialog did not take 実行";

    int answeredWhileWorking = 0;
    int paintedWhileWorking = 0;
    bool seenHung = false;
    bool seenEnabled = false;
    AnswerClock clock;
    HWND box = nullptr;
    const ULONGLONG started = GetTickCount64();
    while (!(box = waitForOwnedBox(process.id(), dialog, 0)) && GetTickCount64() - started < 120000) {
        clock.asked();
        InvalidateRect(dialog, nullptr, FALSE);
        DWORD_PTR ignored = 0;
        const bool answered =
            SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 3000, &ignored) != 0;
        if (answered) clock.answered();
        seenHung = seenHung || IsHungAppWindow(dialog);
        if (waitForOwnedBox(process.id(), dialog, 0)) continue;  // answered by the box's loop
        if (answered) ++answeredWhileWorking;
        seenEnabled = seenEnabled || IsWindowEnabled(dialog);
        clock.asked();
        if (waitUntil([&] { return GetUpdateRect(dialog, nullptr, FALSE) == FALSE; }, 200)) {
            clock.answered();
            ++paintedWhileWorking;
        }
        Sleep(20);
    }
    ASSERT_NE(box, nullptr) << "no outcome box";
    std::printf("longest unanswered %llu ms\n", static_cast<unsigned long long>(clock.longestMs()));
    RecordProperty("longest_unanswered_ms", std::to_string(clock.longestMs()));
    EXPECT_EQ(boxText(box), succeededText);
    EXPECT_FALSE(seenHung);
    EXPECT_FALSE(seenEnabled) << "the dialog took input while the update worked";
    EXPECT_GE(answeredWhileWorking, 3);
    EXPECT_GE(paintedWhileWorking, 3);
    click(GetDlgItem(box, IDOK));
    const auto exitCode = process.waitForExit();
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 0u);
    EXPECT_EQ(folderNames(dataDir), std::vector<std::wstring>{L"Data09.pak"});
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    ASSERT_TRUE(GetFileAttributesExW(archivePath.c_str(), GetFileExInfoStandard, &attributes));
    const std::uint64_t size = std::uint64_t(attributes.nFileSizeHigh) << 32 | attributes.nFileSizeLow;
    EXPECT_EQ(size, testing::buildArchive(testing::sampleArchiveSpec()).size() + spec.trailingBytes + testing::documentedGrowth);
}

// Started with an installer's switch, the program updates with nobody at the screen: it
// makes no window at all (the system's accessibility events would tell of any, however
// brief), and its exit status tells the outcome. The cases run in turn on one install.
TEST_F(PatchRun, AnUnattendedRunMakesNoWindowAndEndsWithTheOutcomesStatus) {
    const Bytes original = sampleArchive();
    const Bytes updated = patchedArchive(original);
    // Held the way the running game would hold it, until the case after.
    struct Held {
        HANDLE handle = INVALID_HANDLE_VALUE;
        ~Held() { release(); }
        void release() {
            if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
    } held;
    struct Case {
        const char* what;
        const wchar_t* arguments;
        std::function<void()> prepare;
        DWORD status;
        const Bytes* archiveAfter;  // null: no archive
    };
    const Case cases[] = {
        {"pending", L"/S", [&] {
             registerInstallDir();
             ASSERT_TRUE(writeWholeFile(archivePath, original));
         }, 0, &updated},
        {"already made", L"/quiet", [] {}, 0, &updated},
        {"no archive", L"-verysilent", [&] { ASSERT_TRUE(DeleteFileW(archivePath.c_str())); }, 13,
         nullptr},
        {"no install directory", L"-s", [&] {
             clearRegistry();
             ASSERT_TRUE(writeWholeFile(archivePath, original));
         }, 12, &original},
        {"held by the game", L"/VERYSILENT", [&] {
             registerInstallDir();
             held.handle = CreateFileW(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
             ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
         }, 14, &original},
        {"arguments that are none of the switches beside", L"/X /S \"C:\\Users\\me\\Desktop\\save.dat\"",
         [&] { held.release(); }, 0, &updated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        if (::testing::Test::HasFatalFailure()) return;
        ProgramProcess process(program_, {.arguments = c.arguments, .suspended = true});
        ASSERT_TRUE(process.started()) << "CreateProcessW error " << GetLastError();
        WindowEvents events(process.id());
        ASSERT_TRUE(events.hooked());
        process.resume();
        const auto status = events.takeUntilExit(process);
        ASSERT_TRUE(status.has_value()) << "the program did not end";
        EXPECT_EQ(*status, c.status);
        EXPECT_EQ(events.created, 0) << "windows made";
        EXPECT_TRUE(readWholeFile(archivePath) == (c.archiveAfter ? std::optional<Bytes>(*c.archiveAfter)
                                                                  : std::nullopt));
        EXPECT_EQ(folderNames(dataDir).size(), c.archiveAfter ? 1u : 0u);
    }
}

// A symbolic link at `link` leading to `target` (relative to the link's folder, with
// backslashes), removed again when this goes: the link itself, never what it leads to. On
// Windows the system's own link, which needs the right to make one (Developer Mode). Under
// Wine, whose links are the host's, a host link made and removed by the host's `ln` and `rm`
// (Wine's own calls make none, and its DeleteFile removes the file a host link leads to).
class SymbolicLink {
public:
    SymbolicLink(std::wstring link, const std::wstring& target) : link_(std::move(link)) {
        if (!underWine()) {
            made_ = CreateSymbolicLinkW(link_.c_str(), target.c_str(),
                                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != FALSE;
            return;
        }
        std::wstring hostTarget = target;
        std::replace(hostTarget.begin(), hostTarget.end(), L'\\', L'/');
        hostStarted_ = runOnHost(L"ln", L"-s " + hostTarget + L" " + leaf());
        made_ = hostStarted_ &&
                waitUntil([&] { return GetFileAttributesW(link_.c_str()) != INVALID_FILE_ATTRIBUTES; });
    }
    ~SymbolicLink() {
        if (!underWine()) {
            if (made_) DeleteFileW(link_.c_str());
            return;
        }
        if (!hostStarted_) return;
        // Gone once its name no longer leads anywhere (what it led to is still there). A
        // removal still under way would take the link the next case makes under the name.
        if (!runOnHost(L"rm", L"-f " + leaf()) ||
            !waitUntil([&] { return GetFileAttributesW(link_.c_str()) == INVALID_FILE_ATTRIBUTES; }))
            ADD_FAILURE() << "the host's rm left the link";
    }
    SymbolicLink(const SymbolicLink&) = delete;
    SymbolicLink& operator=(const SymbolicLink&) = delete;

    bool made() const { return made_; }

private:
    std::wstring leaf() const { return link_.substr(link_.find_last_of(L'\\') + 1); }
    // Wine starts a host program without a process to wait for: the caller waits for its effect.
    bool runOnHost(const std::wstring& tool, const std::wstring& arguments) const {
        const ProgramProcess process(L"Z:\\bin\\" + tool,
                                     {.arguments = arguments,
                                      .currentFolder = link_.substr(0, link_.find_last_of(L'\\'))});
        return process.started();
    }

    std::wstring link_;
    bool made_ = false;
    bool hostStarted_ = false;  // under Wine: the host's ln, which may always make one, started
};

// The file a name leads to, told by its volume and index.
std::optional<std::pair<DWORD, std::uint64_t>> fileIdentity(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != FALSE;
    CloseHandle(file);
    if (!known) return std::nullopt;
    return std::pair{info.dwVolumeSerialNumber,
                     std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

// A program run to its end with this process as its debugger, which is where a window
// program's explanations (OutputDebugString) go: its exit status (nothing if it did not end in
// time) and the lines it explained.
struct DebuggedRun {
    std::optional<DWORD> status;
    std::vector<std::wstring> lines;
};
DebuggedRun runDebugged(const std::wstring& program, const std::wstring& arguments) {
    DebuggedRun run;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &startup, &info))
        return run;
    std::wstring pending;
    const ULONGLONG deadline = GetTickCount64() + patienceMs;
    for (;;) {
        DEBUG_EVENT event{};
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline || !WaitForDebugEvent(&event, DWORD(deadline - now))) {
            TerminateProcess(info.hProcess, 99);
            DebugActiveProcessStop(info.dwProcessId);
            break;
        }
        DWORD continueStatus = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
                break;
            case EXCEPTION_DEBUG_EVENT:
                // The program's own exceptions are its own to handle; only the loader's first
                // breakpoint is the debugger's.
                if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
                    continueStatus = DBG_EXCEPTION_NOT_HANDLED;
                break;
            case OUTPUT_DEBUG_STRING_EVENT: {
                const OUTPUT_DEBUG_STRING_INFO& text = event.u.DebugString;
                const std::size_t unit = text.fUnicode ? sizeof(wchar_t) : 1;
                std::vector<char> bytes(std::size_t(text.nDebugStringLength) * unit);
                SIZE_T got = 0;
                if (ReadProcessMemory(info.hProcess, text.lpDebugStringData, bytes.data(), bytes.size(), &got)) {
                    std::wstring piece;
                    if (text.fUnicode) {
                        piece.assign(reinterpret_cast<const wchar_t*>(bytes.data()), got / sizeof(wchar_t));
                    } else {
                        piece.resize(got);
                        piece.resize(std::size_t(MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(got),
                                                                     piece.data(), int(piece.size()))));
                    }
                    pending += piece.substr(0, piece.find(L'\0'));
                }
                for (std::size_t end; (end = pending.find(L'\n')) != std::wstring::npos;) {
                    run.lines.push_back(pending.substr(0, end));
                    pending.erase(0, end + 1);
                }
                break;
            }
            default:
                break;
        }
        const bool exited = event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
        if (exited) run.status = event.u.ExitProcess.dwExitCode;
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
        if (exited) break;
    }
    WaitForSingleObject(info.hProcess, patienceMs);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return run;
}

// A mod manager deploys the archive as a symbolic link to its own copy. The update neither
// writes through the link nor replaces it: every run fails (status 14) and moves nothing, the
// copy stays in its folder as it was, the link still leads to it, and the program says why in
// its explanations. The link leads out of the game's folder, or to another name beside it.
TEST_F(PatchRun, ASymbolicLinkUnderTheArchivesNameIsRefusedAndItsTargetLeftAlone) {
    registerInstallDir();
    const Bytes original = sampleArchive();
    struct Case {
        const char* what;
        std::wstring target;      // where the mod manager keeps its copy
        std::wstring linkText;    // what the link says, relative to its folder
        std::vector<std::wstring> dataNamesAfter;
    };
    const Case cases[] = {
        {"into a mod manager's folder", gameRoot + L"\\Mods\\Data09.pak", L"..\\..\\Mods\\Data09.pak",
         {L"Data09.pak"}},
        {"to another name beside it", dataDir + L"\\Data09.org", L"Data09.org",
         {L"Data09.org", L"Data09.pak"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        removeTree(dataDir);
        removeTree(gameRoot + L"\\Mods");
        ASSERT_TRUE(makeFolders(dataDir));
        ASSERT_TRUE(makeFolders(c.target.substr(0, c.target.find_last_of(L'\\'))));
        ASSERT_TRUE(writeWholeFile(c.target, original));
        const SymbolicLink link(archivePath, c.linkText);
        if (!link.made()) {
            // Under Wine the host makes it, and a link that never came is a failure.
            ASSERT_FALSE(underWine()) << "the host's ln made no link within " << patienceMs << " ms";
            GTEST_SKIP() << "no right to make a symbolic link";
        }
        const auto copy = fileIdentity(c.target);
        ASSERT_TRUE(copy.has_value());
        ASSERT_EQ(fileIdentity(archivePath), copy) << "the link does not lead to the copy";

        for (const char* run : {"first run", "second run"}) {
            SCOPED_TRACE(run);
            const DebuggedRun seen = runDebugged(program_, L"/S");
            ASSERT_TRUE(seen.status.has_value()) << "the program did not end";
            EXPECT_EQ(*seen.status, 14u);
            EXPECT_TRUE(readWholeFile(c.target) == original) << "the mod manager's copy changed or moved";
            EXPECT_EQ(fileIdentity(archivePath), copy) << "the link no longer leads to the copy";
            EXPECT_EQ(folderNames(dataDir), c.dataNamesAfter);
            const auto said = std::find_if(seen.lines.begin(), seen.lines.end(), [&](const std::wstring& line) {
                return line.find(L"Data09.pak is a symbolic link to ") != std::wstring::npos &&
                       line.find(c.target.substr(c.target.find_last_of(L'\\', c.target.find_last_of(L'\\') - 1))) !=
                           std::wstring::npos;
            });
            std::wstring explained;
            for (const std::wstring& line : seen.lines) explained += L"\n  " + line;
            EXPECT_NE(said, seen.lines.end())
                << "no explanation names the link and its target; explained:" << explained;
        }
    }
}

// The program with its dialog template taken out of reach: what a damaged copy gives, or a
// system that cannot load the template. The id of the one dialog in its resource directory is
// changed, so that the system finds no dialog 102. Made beside the game, and gone with it.
std::wstring copyWithoutItsDialog(const std::wstring& program) {
    std::optional<Bytes> image = readWholeFile(program);
    if (!image || image->size() < sizeof(IMAGE_DOS_HEADER)) return {};
    Bytes& bytes = *image;
    const auto at = [&](std::size_t offset, std::size_t size) {
        return offset <= bytes.size() && size <= bytes.size() - offset ? bytes.data() + offset : nullptr;
    };
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    const auto* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(at(std::size_t(dos->e_lfanew), sizeof(IMAGE_NT_HEADERS)));
    if (nt == nullptr) return {};
    // The data directories of the image's own width (this test may be built for the other).
    const std::size_t optional = std::size_t(dos->e_lfanew) + offsetof(IMAGE_NT_HEADERS, OptionalHeader);
    const bool wide = nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    const std::size_t directories = optional + (wide ? offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory)
                                                     : offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory));
    const auto* resources = reinterpret_cast<const IMAGE_DATA_DIRECTORY*>(at(
        directories + IMAGE_DIRECTORY_ENTRY_RESOURCE * sizeof(IMAGE_DATA_DIRECTORY), sizeof(IMAGE_DATA_DIRECTORY)));
    if (resources == nullptr) return {};
    // Where the resource section lies in the file.
    const std::size_t sections = optional + nt->FileHeader.SizeOfOptionalHeader;
    std::size_t root = 0;
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
        const auto* section = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
            at(sections + i * sizeof(IMAGE_SECTION_HEADER), sizeof(IMAGE_SECTION_HEADER)));
        if (section != nullptr && resources->VirtualAddress >= section->VirtualAddress &&
            resources->VirtualAddress < section->VirtualAddress + section->Misc.VirtualSize)
            root = section->PointerToRawData + (resources->VirtualAddress - section->VirtualAddress);
    }
    if (root == 0) return {};
    // The entry with `id` in the directory at `offset` (from the section's root).
    const auto entry = [&](std::size_t offset, WORD id) -> IMAGE_RESOURCE_DIRECTORY_ENTRY* {
        const auto* directory =
            reinterpret_cast<const IMAGE_RESOURCE_DIRECTORY*>(at(root + offset, sizeof(IMAGE_RESOURCE_DIRECTORY)));
        if (directory == nullptr) return nullptr;
        const std::size_t count = std::size_t(directory->NumberOfNamedEntries) + directory->NumberOfIdEntries;
        auto* entries = reinterpret_cast<IMAGE_RESOURCE_DIRECTORY_ENTRY*>(
            at(root + offset + sizeof(IMAGE_RESOURCE_DIRECTORY), count * sizeof(IMAGE_RESOURCE_DIRECTORY_ENTRY)));
        for (std::size_t i = 0; entries != nullptr && i < count; ++i)
            if (!entries[i].NameIsString && entries[i].Id == id) return &entries[i];
        return nullptr;
    };
    IMAGE_RESOURCE_DIRECTORY_ENTRY* const dialogs = entry(0, WORD(ULONG_PTR(RT_DIALOG)));
    if (dialogs == nullptr || !dialogs->DataIsDirectory) return {};
    IMAGE_RESOURCE_DIRECTORY_ENTRY* const patch = entry(dialogs->OffsetToDirectory, IDD_PATCH);
    if (patch == nullptr) return {};
    // The only dialog: its directory stays sorted by id.
    patch->Id = IDD_PATCH + 1;
    const std::wstring copy = gameRoot + L"\\VelmoraPatch.exe";
    return writeWholeFile(copy, bytes) ? copy : std::wstring();
}

// Where a run is started from.
enum class Where {
    desktop,         // this test's desktop, as a player starts it
    unseenStation,   // a window station nobody sees, as a service or a task scheduled to run
                     // whether the user is logged on or not starts it
    noDisplay,       // under Wine, a shell without DISPLAY: a headless machine, ssh
};

// A window station of this process's own, with a desktop that nobody sees: "station\desktop"
// for Launch::desktop. Made once, kept for the tests' life.
const std::wstring& unseenDesktop() {
    static const std::wstring name = [] {
        const std::wstring station = L"VelmoraUnseen" + std::to_wstring(GetCurrentProcessId());
        const HWINSTA made = CreateWindowStationW(station.c_str(), 0, WINSTA_ALL_ACCESS, nullptr);
        if (made == nullptr) return std::wstring();
        const HWINSTA own = GetProcessWindowStation();
        if (!SetProcessWindowStation(made)) return std::wstring();
        const HDESK desktop = CreateDesktopW(L"Default", nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        SetProcessWindowStation(own);
        return desktop == nullptr ? std::wstring() : station + L"\\Default";
    }();
    return name;
}

// Runs `program` as a script on a machine without a display runs it: from the host's shell,
// with no DISPLAY (Wine takes the display from the Unix environment its process started with,
// not from the Windows one). `arguments` are words without spaces. The status the shell saw,
// nothing when it did not end in time.
std::optional<DWORD> runWithoutDisplay(const std::wstring& program, const std::wstring& arguments) {
    wchar_t loader[MAX_PATH];
    if (GetEnvironmentVariableW(L"VELMORA_WINE_LOADER", loader, MAX_PATH) == 0) return std::nullopt;
    const std::wstring base = L"/tmp/velmora-no-display-" + std::to_wstring(GetCurrentProcessId());
    std::wstring words;
    for (std::size_t at = 0; at < arguments.size();) {
        const std::size_t end = std::min(arguments.find(L' ', at), arguments.size());
        if (end > at) words += L" '" + arguments.substr(at, end - at) + L"'";
        at = end + 1;
    }
    const std::wstring script = L"env -u DISPLAY '" + std::wstring(loader) + L"' '" + program + L"'" + words +
                                L" </dev/null >/dev/null 2>&1\necho $? >" + base + L".new && mv " + base +
                                L".new " + base + L".status\n";
    const auto hostPath = [](const std::wstring& unix) {
        std::wstring path = L"Z:" + unix;
        std::replace(path.begin(), path.end(), L'/', L'\\');
        return path;
    };
    std::string utf8(script.size() * 3, '\0');
    utf8.resize(std::size_t(WideCharToMultiByte(CP_UTF8, 0, script.data(), int(script.size()), utf8.data(),
                                                int(utf8.size()), nullptr, nullptr)));
    const std::wstring statusFile = hostPath(base + L".status");
    DeleteFileW(statusFile.c_str());
    if (!writeWholeFile(hostPath(base + L".sh"), Bytes(utf8.begin(), utf8.end()))) return std::nullopt;
    // Wine starts a host program without a process to wait for: the status file says its end.
    const ProgramProcess shell(L"Z:\\bin\\sh", {.arguments = base + L".sh"});
    std::optional<Bytes> status;
    if (shell.started()) waitUntil([&] { return (status = readWholeFile(statusFile)).has_value(); });
    DeleteFileW(statusFile.c_str());
    DeleteFileW(hostPath(base + L".sh").c_str());
    if (!status) return std::nullopt;
    return DWORD(std::strtoul(std::string(status->begin(), status->end()).c_str(), nullptr, 10));
}

// What a run must show: the dialog (answered 実行 or キャンセル), the box of the switches, or no
// window at all.
enum class Shows { dialogExecuted, dialogCancelled, switchesBox, nothing };

// Runs `program` with `arguments` from `where`, answers what it shows as `shows` says, checks
// its windows, and gives its exit status (nothing when it did not end).
std::optional<DWORD> runAnswering(const std::wstring& program, const std::wstring& arguments, Shows shows,
                                  Where where = Where::desktop) {
    if (where == Where::noDisplay) {
        // No window can be made there at all.
        EXPECT_EQ(shows, Shows::nothing);
        return runWithoutDisplay(program, arguments);
    }
    ProgramProcess process(program, {.arguments = arguments,
                                     .suspended = true,
                                     .desktop = where == Where::unseenStation ? unseenDesktop() : L""});
    EXPECT_TRUE(process.started()) << "CreateProcessW error " << GetLastError();
    if (!process.started()) return std::nullopt;
    if (shows == Shows::nothing) {
        // The system's events tell of any window made, however briefly.
        WindowEvents events(process.id());
        EXPECT_TRUE(events.hooked());
        process.resume();
        const std::optional<DWORD> status = events.takeUntilExit(process);
        EXPECT_EQ(events.created, 0) << "windows made";
        return status;
    }
    process.resume();
    if (shows == Shows::switchesBox) {
        const HWND box = waitForOwnedBox(process.id(), nullptr);
        EXPECT_NE(box, nullptr) << "no box of the switches";
        if (box == nullptr) return std::nullopt;
        EXPECT_EQ(windowText(box), L"VelmoraPatch");
        const std::wstring text = boxText(box);
        EXPECT_TRUE(text.starts_with(L"VelmoraPatch [/S | /quiet | /VERYSILENT] [/LOG[=FILE]] [/?]\n")) << text;
        EXPECT_STREQ(boxIconName(boxIcon(box)), "information");
        click(GetDlgItem(box, IDOK));
        return process.waitForExit();
    }
    const HWND dialog = waitForDialog(process.id(), L"patch");
    EXPECT_NE(dialog, nullptr) << "no dialog";
    if (dialog == nullptr) return std::nullopt;
    if (shows == Shows::dialogCancelled) {
        click(GetDlgItem(dialog, IDCANCEL));
    } else {
        click(GetDlgItem(dialog, IDOK));
        const HWND box = waitForOwnedBox(process.id(), dialog);
        EXPECT_NE(box, nullptr) << "no outcome box";
        if (box == nullptr) return std::nullopt;
        click(GetDlgItem(box, IDOK));
    }
    return process.waitForExit();
}

// Command lines as shortcuts, launchers and scripts pass them, against what must follow. An
// argument that is none of the switches changes nothing: a file dropped on the program's icon
// (Explorer passes its path), a launcher's options for a game. A silent switch shows no window
// whatever comes beside it, /? included. A dialog that cannot be shown (no display, a desktop
// nobody sees, no template) is no success: status 19, and nothing done.
TEST_F(PatchRun, CommandLinesLeadToTheirWindowsStatusAndArchive) {
    registerInstallDir();
    const Bytes original = sampleArchive();
    const Bytes updated = patchedArchive(original);
    struct Case {
        const char* what;
        std::wstring arguments;
        Shows shows;
        DWORD status;
        bool updated;  // else the archive as it was
        Where where = Where::desktop;
        bool withoutTemplate = false;
    };
    const Case cases[] = {
        {"a dropped file", L"C:\\Users\\me\\Desktop\\save.dat", Shows::dialogExecuted, 0, true},
        {"a dropped file with spaces", L"\"C:\\ゲーム\\My Saves\\save 1.dat\"", Shows::dialogCancelled, 0, false},
        {"launch options", L"-windowed -nosplash", Shows::dialogExecuted, 0, true},
        {"launch options around a launcher's command", L"-windowed -nosplash -dx9 +connect 127.0.0.1:27015",
         Shows::dialogCancelled, 0, false},
        {"switches of other installers", L"/SILENT /X --quiet /LOGFILE", Shows::dialogExecuted, 0, true},
        {"/?", L"/?", Shows::switchesBox, 0, false},
        {"/? beside a dropped file", L"-? C:\\Users\\me\\Desktop\\save.dat", Shows::switchesBox, 0, false},
        {"/S beside a dropped file", L"C:\\Users\\me\\Desktop\\save.dat /S", Shows::nothing, 0, true},
        {"/S /?", L"/S /?", Shows::nothing, 64, false},
        {"/VERYSILENT /SUPPRESSMSGBOXES /?", L"/VERYSILENT /SUPPRESSMSGBOXES /?", Shows::nothing, 64, false},
        {"no dialog template", L"", Shows::nothing, 19, false, Where::desktop, true},
        {"no dialog template, launch options", L"-windowed", Shows::nothing, 19, false, Where::desktop, true},
        {"no dialog template, /S", L"/S", Shows::nothing, 0, true, Where::desktop, true},
        {"a desktop nobody sees", L"", Shows::nothing, 19, false, Where::unseenStation},
        {"a desktop nobody sees, /?", L"/?", Shows::nothing, 19, false, Where::unseenStation},
        {"a desktop nobody sees, /S", L"/S", Shows::nothing, 0, true, Where::unseenStation},
        {"no display", L"", Shows::nothing, 19, false, Where::noDisplay},
        {"no display, a dropped file", L"C:\\Users\\me\\Desktop\\save.dat", Shows::nothing, 19, false,
         Where::noDisplay},
        {"no display, /?", L"/?", Shows::nothing, 19, false, Where::noDisplay},
        {"no display, /quiet", L"/quiet", Shows::nothing, 0, true, Where::noDisplay},
    };
    const std::wstring withoutTemplate = copyWithoutItsDialog(program_);
    ASSERT_FALSE(withoutTemplate.empty()) << "cannot take the dialog out of a copy of the program";
    ASSERT_FALSE(unseenDesktop().empty()) << "cannot make a window station, error " << GetLastError();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.where == Where::noDisplay && !underWine()) continue;  // Windows has a display
        ASSERT_TRUE(writeWholeFile(archivePath, original));
        const std::optional<DWORD> status =
            runAnswering(c.withoutTemplate ? withoutTemplate : program_, c.arguments, c.shows, c.where);
        ASSERT_TRUE(status.has_value()) << "the program did not end";
        EXPECT_EQ(*status, c.status);
        EXPECT_TRUE(readWholeFile(archivePath) == (c.updated ? updated : original))
            << (c.updated ? "not updated" : "the archive changed");
        EXPECT_EQ(folderNames(dataDir), std::vector<std::wstring>{L"Data09.pak"});
    }
}

// A log's lines as written: UTF-8 after its byte order mark, each after the time it was
// written ("2024-05-01 12:34:56.789  "), with Windows line ends. Nothing when there is no log,
// or it is not such a text.
std::optional<std::vector<std::wstring>> logLines(const std::wstring& path) {
    static constexpr std::uint8_t byteOrderMark[] = {0xEF, 0xBB, 0xBF};
    const std::optional<Bytes> bytes = readWholeFile(path);
    if (!bytes || bytes->size() < 3 || !std::equal(bytes->begin(), bytes->begin() + 3, byteOrderMark))
        return std::nullopt;
    std::wstring text(bytes->size(), L'\0');
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(bytes->data() + 3),
                            int(bytes->size() - 3), text.data(), int(text.size()));
    if (length <= 0 && bytes->size() > 3) return std::nullopt;
    text.resize(std::size_t(std::max(length, 0)));
    std::vector<std::wstring> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find(L"\r\n", at);
        if (end == std::wstring::npos) return std::nullopt;  // every line ends
        const std::wstring line = text.substr(at, end - at);
        if (line.size() < 25 || line[4] != L'-' || line[10] != L' ' || line.substr(23, 2) != L"  ")
            return std::nullopt;
        lines.push_back(line.substr(25));
        at = end + 2;
    }
    return lines;
}

// Each of `expected` is part of a line of the log, in this order.
void expectLogSays(const std::vector<std::wstring>& lines, const std::vector<std::wstring>& expected) {
    std::wstring all;
    for (const std::wstring& line : lines) all += L"\n  " + line;
    auto from = lines.begin();
    for (const std::wstring& part : expected) {
        const auto found = std::find_if(from, lines.end(), [&](const std::wstring& line) {
            return line.find(part) != std::wstring::npos;
        });
        EXPECT_NE(found, lines.end())
            << "the log does not say \"" << part << "\" (in this order); it says:" << all;
        if (found != lines.end()) from = found + 1;
    }
}

const std::wstring logFolder = gameRoot + L"\\ログ";
const std::wstring japaneseLog = logFolder + L"\\パッチの記録.log";
const std::wstring backupPath = dataDir + L"\\Data09.$$$";

// /LOG=FILE writes the run's explanations, for every outcome, with the dialog and without,
// here to a file with Japanese characters in its path: where the program looked, what it
// found, each step it took, why it failed, and its exit status. The run goes as without it.
TEST_F(PatchRun, TheLogSaysWhatTheRunFoundDidAndEndedWith) {
    const Bytes original = sampleArchive();
    const Bytes updated = patchedArchive(original);
    ASSERT_TRUE(makeFolders(logFolder));
    struct Held {
        HANDLE handle = INVALID_HANDLE_VALUE;
        ~Held() { release(); }
        void release() {
            if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
    } held;
    const std::wstring key = L"HKLM\\" + installKey;
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::wstring arguments;
        Shows shows;
        DWORD status;
        std::vector<std::wstring> says;
        Where where = Where::desktop;
    };
    const Case cases[] = {
        {"pending, with the dialog and a dropped file",
         [&] {
             registerInstallDir();
             ASSERT_TRUE(writeWholeFile(archivePath, original));
         },
         L"C:\\Users\\me\\Desktop\\save.dat", Shows::dialogExecuted, 0,
         {L"ignored, being none of the switches: \"C:\\Users\\me\\Desktop\\save.dat\"",
          L"reading InstallDir under " + key + L" in the 32-bit view", L"InstallDir = " + installDir + L" (REG_SZ)",
          L"opened the archive " + archivePath, L"the update is pending", L"moved the archive aside to " + backupPath,
          L"writing the new archive " + archivePath, L"the new archive is written and flushed",
          L"removed the backup " + backupPath, L"outcome: the update finished successfully", L"exit status 0"}},
        {"already made", [] {}, L"/S", Shows::nothing, 0,
         {L"updating without the dialog", L"the update has been made", L"outcome: the update has already been made",
          L"exit status 0"}},
        {"cancelled", [] {}, L"-windowed", Shows::dialogCancelled, 0,
         {L"ignored, being none of the switches: \"-windowed\"", L"the dialog was cancelled: nothing was done",
          L"exit status 0"}},
        {"no archive", [&] { ASSERT_TRUE(DeleteFileW(archivePath.c_str())); }, L"/S", Shows::nothing, 13,
         {L"no archive at " + archivePath, L"outcome: the file to update was not found", L"exit status 13"}},
        {"an interrupted run's backup", [&] { ASSERT_TRUE(writeWholeFile(backupPath, original)); }, L"/quiet",
         Shows::nothing, 0,
         {L"found the old archive under the backup name " + backupPath,
          L"no archive beside it: gave the backup the archive's name back", L"the update is pending",
          L"outcome: the update finished successfully", L"exit status 0"}},
        {"held by the game",
         [&] {
             ASSERT_TRUE(writeWholeFile(archivePath, original));
             held.handle = CreateFileW(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
             ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);
         },
         L"/S", Shows::nothing, 14,
         {L"cannot open the archive " + archivePath + L": held open by another program",
          L"outcome: the update failed", L"exit status 14"}},
        {"no install directory",
         [&] {
             held.release();
             clearRegistry();
         },
         L"/S", Shows::nothing, 12,
         {L"no key " + key + L" in the 32-bit view", L"outcome: the install directory was not found",
          L"exit status 12"}},
        {"/S /?", [] {}, L"/S /?", Shows::nothing, 64,
         {L"/? beside a silent switch: no list is shown, and nothing is done", L"exit status 64"}},
        {"a desktop nobody sees", [&] { registerInstallDir(); }, L"", Shows::nothing, 19,
         {L"the dialog cannot be shown: the program runs in a window station nobody sees", L"exit status 19"},
         Where::unseenStation},
        {"no display", [] {}, L"", Shows::nothing, 19,
         {L"the dialog could not be shown: ", L"exit status 19"}, Where::noDisplay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.where == Where::noDisplay && !underWine()) continue;  // Windows has a display
        c.prepare();
        if (::testing::Test::HasFatalFailure()) return;
        const std::optional<Bytes> before = readWholeFile(archivePath);
        // Quoted for the system's command line; the host's shell takes words, and it has none with spaces.
        const std::wstring log =
            c.where == Where::noDisplay ? L"/LOG=" + japaneseLog : L"\"/LOG=" + japaneseLog + L"\"";
        const std::optional<DWORD> status = runAnswering(program_, c.arguments + L" " + log, c.shows, c.where);
        ASSERT_TRUE(status.has_value()) << "the program did not end";
        EXPECT_EQ(*status, c.status);
        const std::optional<std::vector<std::wstring>> lines = logLines(japaneseLog);
        ASSERT_TRUE(lines.has_value()) << "no log, or not one of UTF-8 lines, at " << japaneseLog;
        expectLogSays(*lines, c.says);
        EXPECT_EQ(folderNames(logFolder), std::vector<std::wstring>{L"パッチの記録.log"});
        if (c.status != 0 || c.shows == Shows::dialogCancelled) {
            EXPECT_TRUE(readWholeFile(archivePath) == before) << "the archive changed";
        } else {
            EXPECT_TRUE(readWholeFile(archivePath) == updated) << "not updated";
        }
    }
}

// Where the log cannot be, or may not be, written, the run goes on as without it, and nothing
// is written through a link or replaces a file that is no log: a folder that is not there, a
// folder under the log's name, a file that is no log (a mistyped /LOG=FILE naming a save), a
// link to such a file, a link leading nowhere, a link to an earlier log (the link goes, the
// earlier log stays as it was), and the default log in the temporary folder, replaced by the
// next run's.
TEST_F(PatchRun, ALogThatCannotBeWrittenChangesNothingAndNeverGoesThroughALink) {
    registerInstallDir();
    ASSERT_TRUE(makeFolders(logFolder));
    const Bytes original = sampleArchive();
    const Bytes updated = patchedArchive(original);
    const Bytes save = {'s', 'a', 'v', 'e', 0, 1, 2, 3};
    const Bytes earlierLog = {0xEF, 0xBB, 0xBF, '2', '0', '2', '4', '-', '0', '1', '-', '0', '2', ' ', 'x', '\r', '\n'};
    const std::wstring savePath = logFolder + L"\\save.dat";
    const std::wstring earlierPath = logFolder + L"\\earlier.log";
    wchar_t temp[MAX_PATH + 1];
    const DWORD tempLength = GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(tempLength, 0u);
    const std::wstring defaultLog = std::wstring(temp, tempLength) + L"VelmoraPatch.log";
    struct Removed {
        std::wstring path;
        ~Removed() { DeleteFileW(path.c_str()); }
    } const removeDefault{defaultLog};
    DeleteFileW(defaultLog.c_str());

    struct Case {
        const char* what;
        std::wstring logPath;    // as the command line names it; empty: the default
        std::wstring linkTo;     // a link laid under its name first, to this (relative to its folder)
        bool logged;             // whether the name holds this run's log afterwards
    };
    const Case cases[] = {
        {"a folder that is not there", gameRoot + L"\\ない\\patch.log", L"", false},
        {"a folder under the name", logFolder, L"", false},
        {"a file that is no log", savePath, L"", false},
        {"an earlier log", earlierPath, L"", true},
        {"a link to a file that is no log", logFolder + L"\\linked.log", L"save.dat", false},
        {"a link to an earlier log", logFolder + L"\\linked.log", L"earlier.log", true},
        {"a link leading nowhere", logFolder + L"\\dangling.log", L"nowhere.log", true},
        {"the default log", L"", L"", true},
        {"the default log, replaced", L"", L"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(writeWholeFile(savePath, save));
        ASSERT_TRUE(writeWholeFile(earlierPath, earlierLog));
        ASSERT_TRUE(writeWholeFile(archivePath, original));
        std::optional<SymbolicLink> link;
        if (!c.linkTo.empty()) {
            // Wine shows a Windows program no link leading nowhere, so no link could be seen
            // made: it leads to a file at first, which then goes.
            const std::wstring target = logFolder + L"\\" + c.linkTo;
            const bool dangling = !readWholeFile(target).has_value();
            if (dangling) {
                ASSERT_TRUE(writeWholeFile(target, save));
            }
            link.emplace(c.logPath, c.linkTo);
            if (dangling) {
                ASSERT_TRUE(DeleteFileW(target.c_str()));
            }
            if (!link->made()) GTEST_SKIP() << "no right to make a symbolic link";
        }
        const std::wstring logged = c.logPath.empty() ? defaultLog : c.logPath;
        const std::optional<Bytes> before = readWholeFile(logged);
        const std::wstring log = c.logPath.empty() ? L"/LOG" : L"\"/LOG=" + c.logPath + L"\"";
        const std::optional<DWORD> status = runAnswering(program_, L"/S " + log, Shows::nothing);
        ASSERT_TRUE(status.has_value()) << "the program did not end";
        EXPECT_EQ(*status, 0u);
        EXPECT_TRUE(readWholeFile(archivePath) == updated) << "not updated";
        // Made new each run: an earlier log gives way to this run's, whole.
        const std::optional<std::vector<std::wstring>> lines = logLines(logged);
        if (c.logged) {
            ASSERT_TRUE(lines.has_value()) << "no log";
            expectLogSays(*lines,
                          {L"command line: ", L"outcome: the update finished successfully", L"exit status 0"});
            EXPECT_EQ(std::count_if(lines->begin(), lines->end(),
                                    [](const std::wstring& line) { return line.starts_with(L"exit status "); }),
                      1);
        } else {
            EXPECT_TRUE(readWholeFile(logged) == before) << "what bore the name changed";
        }
        // Nothing written where a link led, and nothing left beside the log.
        if (logged != savePath) {
            EXPECT_TRUE(readWholeFile(savePath) == save) << "the save changed";
        }
        if (logged != earlierPath) {
            EXPECT_TRUE(readWholeFile(earlierPath) == earlierLog) << "the earlier log changed";
        }
        EXPECT_FALSE(readWholeFile(logFolder + L"\\nowhere.log").has_value()) << "made where a link led";
        for (const std::wstring& name : folderNames(logFolder)) EXPECT_FALSE(name.ends_with(L".new")) << name;
    }
}

TEST_F(PatchRun, ARenamedCopyCarriesItsOwnPayloadsAndName) {
    registerInstallDir();
    const Bytes original = sampleArchive();
    ASSERT_TRUE(writeWholeFile(archivePath, original));
    const std::wstring copy = gameRoot + L"\\更新プログラム.dat";
    ASSERT_TRUE(CopyFileW(program_.c_str(), copy.c_str(), TRUE));

    const SeenBox seen = runConfirmed(Confirm::click, copy);
    EXPECT_EQ(seen.text, succeededText);
    EXPECT_EQ(seen.caption, L"更新プログラム");
    EXPECT_TRUE(readWholeFile(archivePath) == patchedArchive(original));
}

TEST_F(PatchRun, ReportsAMissingArchiveAndCreatesNothing) {
    registerInstallDir();
    const SeenBox seen = runConfirmed(Confirm::click, program_);
    EXPECT_EQ(seen.text, archiveNotFoundText);
    EXPECT_STREQ(boxIconName(seen.icon), "error");
    EXPECT_TRUE(folderNames(dataDir).empty());
}

// A key only in the 64-bit view is not the game's (its installer is a 32-bit program). On
// 32-bit Windows there is one view, the installer's, and the game is found there.
TEST_F(PatchRun, LooksForTheInstallDirectoryInThe32BitViewOnly) {
    registerInstallDir(KEY_WOW64_64KEY);
    const Bytes original = sampleArchive();
    ASSERT_TRUE(writeWholeFile(archivePath, original));

    const SeenBox seen = runConfirmed(Confirm::click, program_);
    if (hasSeparate64BitView()) {
        EXPECT_EQ(seen.text, installDirNotFoundText);
        EXPECT_STREQ(boxIconName(seen.icon), "error");
        EXPECT_TRUE(readWholeFile(archivePath) == original);
    } else {
        EXPECT_EQ(seen.text, succeededText);
        EXPECT_TRUE(readWholeFile(archivePath) == patchedArchive(original));
    }
}

TEST_F(PatchRun, FailsWithoutHarmWhileTheGameHoldsTheArchive) {
    registerInstallDir();
    const Bytes original = sampleArchive();
    ASSERT_TRUE(writeWholeFile(archivePath, original));
    // Held the way the running game would hold it: readable by others, nothing more.
    const HANDLE held = CreateFileW(archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    const SeenBox seen = runConfirmed(Confirm::click, program_);
    CloseHandle(held);
    EXPECT_EQ(seen.text, failedText);
    EXPECT_STREQ(boxIconName(seen.icon), "error");
    EXPECT_TRUE(readWholeFile(archivePath) == original);
    EXPECT_EQ(folderNames(dataDir), std::vector<std::wstring>{L"Data09.pak"});
}

TEST_F(PatchRun, CancelLeavesEverythingAsItWas) {
    registerInstallDir();
    const Bytes original = sampleArchive();
    ASSERT_TRUE(writeWholeFile(archivePath, original));

    ProgramProcess process(program_);
    ASSERT_TRUE(process.started());
    const HWND dialog = waitForDialog(process.id(), L"patch");
    ASSERT_NE(dialog, nullptr);
    click(GetDlgItem(dialog, IDCANCEL));
    // No box may come: the program ends straight away.
    const auto exitCode = process.waitForExit();
    ASSERT_TRUE(exitCode.has_value()) << "the program did not end after Cancel";
    EXPECT_EQ(*exitCode, 0u);
    EXPECT_TRUE(readWholeFile(archivePath) == original);
    EXPECT_EQ(folderNames(dataDir), std::vector<std::wstring>{L"Data09.pak"});
}

// Libraries the system loads by name on demand: for a dialog (themes, composition, version
// checks, input methods and text services, drawing, common controls, COM) and for the stack
// protector's set-up before the program's own code runs (the crypto provider and what it
// loads).
const wchar_t* const onDemandLibraries[] = {
    L"uxtheme.dll",  L"dwmapi.dll",  L"version.dll",  L"imm32.dll",   L"msctf.dll",
    L"textinputframework.dll",       L"msimg32.dll",  L"comctl32.dll", L"ole32.dll",
    L"oleaut32.dll", L"combase.dll", L"rpcrt4.dll",   L"shell32.dll", L"shcore.dll",
    L"propsys.dll",  L"cryptbase.dll", L"cryptsp.dll", L"rsaenh.dll", L"bcrypt.dll",
    L"crypt32.dll",  L"sspicli.dll", L"profapi.dll",  L"userenv.dll", L"winmm.dll",
    L"dbghelp.dll",
};

// Lays the planted stand-ins into `folder`: a library under each name above and a help
// viewer as winhlp32.exe.
void plant(const std::wstring& folder) {
    const std::wstring library = programPath(VELMORA_PLANTED_LIBRARY);
    for (const wchar_t* name : onDemandLibraries)
        ASSERT_TRUE(CopyFileW(library.c_str(), (folder + L"\\" + name).c_str(), FALSE)) << name;
    ASSERT_TRUE(CopyFileW(programPath(VELMORA_PLANTED_VIEWER).c_str(),
                          (folder + L"\\winhlp32.exe").c_str(), FALSE));
}

// The markers that planted stand-ins left in `folder`.
std::vector<std::wstring> plantedMarkers(const std::wstring& folder) {
    std::vector<std::wstring> markers;
    for (const std::wstring& name : folderNames(folder)) {
        if (name.ends_with(L".loaded") || name.ends_with(L".ran")) markers.push_back(name);
    }
    return markers;
}

// The program as downloaded: it lies in a folder anyone may write to, and it is started with
// a current folder of the same kind. Both hold a library under every name the system loads
// on demand and a help viewer named like the system's. Nothing planted runs; F1 and the help
// command still reach the system's help viewer, the dialog stays and then updates as always.
TEST_F(PatchRun, RunsNothingPlantedBesideItOrInItsCurrentFolder) {
    registerInstallDir();
    const Bytes original = sampleArchive();
    ASSERT_TRUE(writeWholeFile(archivePath, original));
    const std::wstring downloads = makeTempFolder(L"velmora-downloads");
    const std::wstring current = makeTempFolder(L"velmora-current");
    ASSERT_FALSE(downloads.empty() || current.empty());
    plant(downloads);
    plant(current);
    const std::wstring program = downloads + L"\\VelmoraPatch.exe";
    ASSERT_TRUE(CopyFileW(program_.c_str(), program.c_str(), FALSE));
    const std::wstring helpFile = downloads + L"\\VelmoraPatch.HLP";
    std::set<DWORD> viewers;
    // Also when an assertion ends the test early. A viewer may stay resident after
    // answering; it is ours to end.
    struct CleanUp {
        std::function<void()> run;
        ~CleanUp() { run(); }
    } const cleanUp{[&] {
        for (const DWORD viewer : viewers) endProcess(viewer);
        removeTree(downloads);
        removeTree(current);
    }};

    askForHelpThenUpdate(program, current, helpFile, viewers);
    EXPECT_EQ(plantedMarkers(downloads), std::vector<std::wstring>{});
    EXPECT_EQ(plantedMarkers(current), std::vector<std::wstring>{});
    EXPECT_TRUE(readWholeFile(archivePath) == patchedArchive(original));
}

// The two programs share one core but not one compiler, runtime or platform layer: given the
// same archive, the Windows program must leave exactly the bytes the native one left. A
// fixture of the build has the native program patch a sample archive first (natively; on a
// Windows host there is no native program to ask).
TEST_F(PatchRun, LeavesTheSameBytesAsTheNativeProgram) {
    if (std::string(VELMORA_NATIVE_REFERENCE).empty()) GTEST_SKIP() << "no native program on this host";
    const std::wstring reference = programPath(VELMORA_NATIVE_REFERENCE);
    const auto original = readWholeFile(reference + L"\\input.pak");
    const auto expected = readWholeFile(reference + L"\\patched.pak");
    ASSERT_TRUE(original.has_value() && expected.has_value())
        << "the native program's reference is missing from the build";
    ASSERT_NE(*original, *expected) << "the native program left the archive unchanged";
    registerInstallDir();
    ASSERT_TRUE(writeWholeFile(archivePath, *original));

    const SeenBox seen = runConfirmed(Confirm::click, program_);
    EXPECT_EQ(seen.text, succeededText);
    const auto left = readWholeFile(archivePath);
    EXPECT_TRUE(left == *expected)
        << "the Windows and native programs patched the same archive differently";
    // Agreeing with each other is not enough: both could be wrong the same way.
    EXPECT_TRUE(left == patchedArchive(*original)) << "the Windows program's update is not the model's";
}

}  // namespace
}  // namespace velmora::wintest
