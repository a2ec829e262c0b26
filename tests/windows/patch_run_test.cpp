// VelmoraPatch.exe end to end, as a player runs it: the install directory registered in the
// 32-bit registry view, an archive under a Japanese path, the dialog answered by clicks and
// keys, the one outcome box read and closed, then the archive examined. Registered twice by
// the build, at the Japanese code page and at a Western one.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "TestRegistry.h"
#include "WindowDriver.h"
#include "app/win32/PatchResources.h"
#include "pack/ArchiveRewrite.h"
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
    testing::FakePlatform platform;
    platform.put(testing::archivePath, testing::Bytes(original.begin(), original.end()));
    EXPECT_TRUE(applyPatchSet(platform, *archivePathsFor(testing::installDir)));
    const testing::Bytes& patched = *platform.file(testing::archivePath);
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

using PatchProcess = ProgramProcess;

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
        PatchProcess process(program);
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
        PatchProcess process(program, currentFolder);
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

// A long update keeps its window alive. Another program that asks whether the dialog is hung,
// or makes it repaint, has its answer while the update works; the dialog stays disabled until
// its one outcome box. An update that never looked at its queue would keep every question
// waiting until the box: none would be answered while it works.
TEST_F(PatchRun, ALongUpdateNeverLooksHung) {
    registerInstallDir();
    // Hundreds of MiB, so that the update takes a good while even under Wine on a fast disk.
    testing::ArchiveSpec spec = testing::sampleArchiveSpec();
    spec.trailingBytes = 512u << 20;
    {
        const testing::Bytes built = testing::buildArchive(spec);
        ASSERT_TRUE(writeWholeFile(archivePath, Bytes(built.begin(), built.end())));
    }
    PatchProcess process(program_);
    ASSERT_TRUE(process.started());
    const HWND dialog = waitForDialog(process.id(), L"patch");
    ASSERT_NE(dialog, nullptr);
    click(GetDlgItem(dialog, IDOK));

    int answeredWhileWorking = 0;
    int paintedWhileWorking = 0;
    bool seenHung = false;
    bool seenEnabled = false;
    HWND box = nullptr;
    const ULONGLONG started = GetTickCount64();
    while (!(box = waitForOwnedBox(process.id(), dialog, 0)) && GetTickCount64() - started < 120000) {
        InvalidateRect(dialog, nullptr, FALSE);
        DWORD_PTR ignored = 0;
        const bool answered =
            SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 3000, &ignored) != 0;
        seenHung = seenHung || IsHungAppWindow(dialog);
        if (waitForOwnedBox(process.id(), dialog, 0)) continue;  // answered by the box's loop
        if (answered) ++answeredWhileWorking;
        seenEnabled = seenEnabled || IsWindowEnabled(dialog);
        if (waitUntil([&] { return GetUpdateRect(dialog, nullptr, FALSE) == FALSE; }, 200))
            ++paintedWhileWorking;
        Sleep(20);
    }
    ASSERT_NE(box, nullptr) << "no outcome box";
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

TEST_F(PatchRun, LooksForTheInstallDirectoryInThe32BitViewOnly) {
    registerInstallDir(KEY_WOW64_64KEY);
    const Bytes original = sampleArchive();
    ASSERT_TRUE(writeWholeFile(archivePath, original));

    const SeenBox seen = runConfirmed(Confirm::click, program_);
    EXPECT_EQ(seen.text, installDirNotFoundText);
    EXPECT_STREQ(boxIconName(seen.icon), "error");
    EXPECT_TRUE(readWholeFile(archivePath) == original);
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

    PatchProcess process(program_);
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
