// VelmoraPatch.exe's switches, and the update it runs with nobody at the screen, in the test's
// own process: the switches as the runtime hands them over, the update on the in-memory
// files, registry and payloads, with the screen and the log of such a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "app/win32/RunLog.h"
#include "app/win32/RunScreens.h"
#include "app/win32/Switches.h"
#include "app/win32/UnattendedRun.h"
#include "support/ArchiveBuilder.h"
#include "support/FakePlatform.h"

namespace velmora::testing {
namespace {

// Switches are taken as installers take them; every other argument changes nothing and is
// only kept for the log: a file dropped on the program's icon, a launcher's options.
TEST(Switches, AreTakenAsInstallersTakeThemAndAnythingElseIsIgnored) {
    using Args = std::vector<std::wstring>;
    struct Case {
        Args arguments;
        bool unattended;
        bool usage;
        std::optional<std::wstring> log;
        Args ignored;
    } const cases[] = {
        {{}, false, false, std::nullopt, {}},
        {{L"/S"}, true, false, std::nullopt, {}},
        {{L"/s"}, true, false, std::nullopt, {}},
        {{L"-S"}, true, false, std::nullopt, {}},
        {{L"/quiet"}, true, false, std::nullopt, {}},
        {{L"-QUIET"}, true, false, std::nullopt, {}},
        {{L"/VERYSILENT"}, true, false, std::nullopt, {}},
        {{L"/verySilent"}, true, false, std::nullopt, {}},
        {{L"/VERYSILENT", L"/SUPPRESSMSGBOXES", L"/norestart"}, true, false, std::nullopt, {}},
        {{L"/?"}, false, true, std::nullopt, {}},
        {{L"-?", L"/S"}, true, true, std::nullopt, {}},
        {{L"/SUPPRESSMSGBOXES"}, false, false, std::nullopt, {}},
        // /LOG and /LOG=FILE, as the runtime hands over /LOG="C:\My Logs\パッチ.log".
        {{L"/LOG"}, false, false, L"", {}},
        {{L"-log"}, false, false, L"", {}},
        {{L"/LOG="}, false, false, L"", {}},
        {{L"/S", L"/LOG=C:\\My Logs\\パッチ.log"}, true, false, L"C:\\My Logs\\パッチ.log", {}},
        {{L"/log=first.log", L"/Log=second.log"}, false, false, L"second.log", {}},
        {{L"/LOG=a=b"}, false, false, L"a=b", {}},
        // Not a switch of ours.
        {{L"/LOGFILE"}, false, false, std::nullopt, {L"/LOGFILE"}},
        {{L"/LOG:x.log"}, false, false, std::nullopt, {L"/LOG:x.log"}},
        {{L"S"}, false, false, std::nullopt, {L"S"}},
        {{L"/S", L"--quiet", L"/X"}, true, false, std::nullopt, {L"--quiet", L"/X"}},
        {{L"//S"}, false, false, std::nullopt, {L"//S"}},
        {{L"/SILENT"}, false, false, std::nullopt, {L"/SILENT"}},
        {{L"/"}, false, false, std::nullopt, {L"/"}},
        {{L"-"}, false, false, std::nullopt, {L"-"}},
        {{L""}, false, false, std::nullopt, {L""}},
        {{L"/Ｓ"}, false, false, std::nullopt, {L"/Ｓ"}},  // a full-width S is no S
        // Explorer passes the path of a file dropped on the icon; launchers pass their options.
        {{L"C:\\Users\\me\\Desktop\\save.dat"}, false, false, std::nullopt,
         {L"C:\\Users\\me\\Desktop\\save.dat"}},
        {{L"C:\\ゲーム\\My Saves\\save 1.dat"}, false, false, std::nullopt,
         {L"C:\\ゲーム\\My Saves\\save 1.dat"}},
        {{L"-windowed", L"-nosplash", L"-dx9"}, false, false, std::nullopt,
         {L"-windowed", L"-nosplash", L"-dx9"}},
        {{L"-windowed", L"/S", L"+connect", L"127.0.0.1"}, true, false, std::nullopt,
         {L"-windowed", L"+connect", L"127.0.0.1"}},
    };
    for (const Case& c : cases) {
        std::wstring line;
        for (const std::wstring& argument : c.arguments) line += L"[" + argument + L"]";
        SCOPED_TRACE(line);
        const Switches switches = parseSwitches(c.arguments);
        EXPECT_EQ(switches.unattended, c.unattended);
        EXPECT_EQ(switches.usage, c.usage);
        EXPECT_EQ(switches.log, c.log);
        EXPECT_EQ(switches.ignored, c.ignored);
    }
}

// Every outcome has its status, the one velmora-patch gives it, and no box is asked for.
TEST(UnattendedRun, EndsWithTheStatusOfItsOutcomeAndShowsNoBox) {
    const Bytes original = buildArchive(sampleArchiveSpec());
    struct Case {
        const char* what;
        bool registered;
        std::optional<Bytes> archive;
        std::optional<Fault> fault;
        int status;
        bool archiveUnchanged;
    } const cases[] = {
        {"no install directory", false, original, std::nullopt, 12, true},
        {"no archive", true, std::nullopt, std::nullopt, 13, true},
        {"not an archive", true, Bytes(100, 0x5A), std::nullopt, 14, true},
        // The probe's directory read fails: the error the dialog shows in its stop box.
        {"an error raised", true, original, Fault{.nth = 2, .kind = FaultKind::ioError, .only = Op::readAt},
         15, true},
        {"pending", true, original, std::nullopt, 0, false},
    };
    const std::wstring folder = wintest::makeTempFolder(L"velmora-unattended");
    ASSERT_FALSE(folder.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform platform;
        if (c.registered) platform.setInstallDir(installDir);
        if (c.archive) platform.put(archivePath, *c.archive);
        if (c.fault) platform.setFault(*c.fault);
        const std::wstring logPath = folder + L"\\run.log";
        {
            // The screen of such a run: a box there would keep the run, and this test,
            // waiting for ever.
            RunLog log = RunLog::open(logPath);
            ASSERT_TRUE(log.isOpen()) << log.failure();
            QuietScreen screen(log);
            EXPECT_EQ(runUnattended(platform, platform, screen, platform), c.status);
        }
        if (c.fault) {
            EXPECT_TRUE(platform.faultFired());
            // Said in words, in the log: the status alone cannot tell a read from a write.
            const auto logged = wintest::readWholeFile(logPath);
            ASSERT_TRUE(logged.has_value());
            EXPECT_NE(std::string(logged->begin(), logged->end()).find("the update raised an error: "),
                      std::string::npos);
        }
        if (c.archive) {
            EXPECT_EQ(*platform.file(archivePath) == *c.archive, c.archiveUnchanged);
        }
        if (c.status == 0) {
            // A second run finds the update made.
            const Bytes updated = *platform.file(archivePath);
            RunLog log;
            QuietScreen screen(log);
            EXPECT_EQ(runUnattended(platform, platform, screen, platform), 0);
            EXPECT_EQ(*platform.file(archivePath), updated);
        }
        // Nothing the core reports reached the in-memory machine's own screen.
        EXPECT_TRUE(platform.messages.empty());
        EXPECT_TRUE(platform.explanations.empty());
    }
    wintest::removeTree(folder);
}

}  // namespace
}  // namespace velmora::testing
