// VelmoraPatch.exe end to end, as a player runs it: the install directory registered in the
// 32-bit registry view, an archive under a Japanese path, the dialog answered by clicks and
// keys, the one outcome box read and closed, then the archive examined. Registered twice by
// the build, at the Japanese code page and at a Western one.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// What the update must leave: the core's own update on the in-memory platform.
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
        {"an unknown switch beside", L"/S /X", [&] { held.release(); }, 64, &original},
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
        made_ = runOnHost(L"ln", L"-s " + hostTarget + L" " + leaf()) &&
                waitUntil([&] { return GetFileAttributesW(link_.c_str()) != INVALID_FILE_ATTRIBUTES; });
    }
    ~SymbolicLink() {
        if (!made_) return;
        if (!underWine()) {
            DeleteFileW(link_.c_str());
            return;
        }
        // Gone once its name no longer leads anywhere (what it led to is still there).
        if (runOnHost(L"rm", L"-f " + leaf()))
            waitUntil([&] { return GetFileAttributesW(link_.c_str()) == INVALID_FILE_ATTRIBUTES; });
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
        if (!link.made()) GTEST_SKIP() << "no right to make a symbolic link";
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

// /? lists the switches in a box and does nothing else; an argument that is no switch is named
// in a box above the same list and refused with status 64. Neither shows the dialog. The
// same events that see no window of an unattended run see these.
TEST_F(PatchRun, SwitchesAreListedInABoxAndAnUnknownOneIsRefused) {
    registerInstallDir();
    const Bytes original = sampleArchive();
    ASSERT_TRUE(writeWholeFile(archivePath, original));
    struct Case {
        const wchar_t* arguments;
        const wchar_t* textStart;
        const char* icon;
        DWORD status;
    } const cases[] = {
        {L"/?", L"VelmoraPatch [/S | /quiet | /VERYSILENT] [/?]\n", "information", 0},
        {L"-?", L"VelmoraPatch [/S | /quiet | /VERYSILENT] [/?]\n", "information", 0},
        {L"/X", L"Unknown switch: /X\n\nVelmoraPatch [/S", "error", 64},
        {L"/? --quiet", L"Unknown switch: --quiet\n\n", "error", 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        ProgramProcess process(program_, {.arguments = c.arguments, .suspended = true});
        ASSERT_TRUE(process.started()) << "CreateProcessW error " << GetLastError();
        WindowEvents events(process.id());
        process.resume();
        const HWND box = waitForOwnedBox(process.id(), nullptr);
        ASSERT_NE(box, nullptr) << "no box";
        EXPECT_EQ(windowText(box), L"VelmoraPatch");
        const std::wstring text = boxText(box);
        EXPECT_TRUE(text.starts_with(c.textStart)) << text;
        EXPECT_NE(text.find(L"/S, /quiet, /VERYSILENT"), std::wstring::npos) << text;
        EXPECT_STREQ(boxIconName(boxIcon(box)), c.icon);
        click(GetDlgItem(box, IDOK));
        const auto status = events.takeUntilExit(process);
        ASSERT_TRUE(status.has_value()) << "the program did not end after its box";
        EXPECT_EQ(*status, c.status);
        EXPECT_GT(events.created, 0) << "the box went unseen";
        EXPECT_TRUE(readWholeFile(archivePath) == original);
        EXPECT_EQ(folderNames(dataDir), std::vector<std::wstring>{L"Data09.pak"});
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
    EXPECT_TRUE(readWholeFile(archivePath) == *expected)
        << "the Windows and native programs patched the same archive differently";
}

}  // namespace
}  // namespace velmora::wintest
