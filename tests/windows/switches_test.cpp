// VelmoraPatch.exe's switches, and the update it runs with nobody at the screen, in the test's
// own process: the switches as the runtime hands them over, the update on the in-memory
// platform.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/win32/Switches.h"
#include "app/win32/UnattendedRun.h"
#include "support/ArchiveBuilder.h"
#include "support/FakePlatform.h"

namespace velmora::testing {
namespace {

TEST(Switches, AreTakenAsInstallersTakeThem) {
    struct Case {
        std::vector<std::wstring> arguments;
        bool unattended;
        bool usage;
        std::optional<std::wstring> unknown;
    } const cases[] = {
        {{}, false, false, std::nullopt},
        {{L"/S"}, true, false, std::nullopt},
        {{L"/s"}, true, false, std::nullopt},
        {{L"-S"}, true, false, std::nullopt},
        {{L"/quiet"}, true, false, std::nullopt},
        {{L"-QUIET"}, true, false, std::nullopt},
        {{L"/VERYSILENT"}, true, false, std::nullopt},
        {{L"/verySilent"}, true, false, std::nullopt},
        {{L"/VERYSILENT", L"/SUPPRESSMSGBOXES", L"/norestart"}, true, false, std::nullopt},
        {{L"/?"}, false, true, std::nullopt},
        {{L"-?", L"/S"}, true, true, std::nullopt},
        {{L"/SUPPRESSMSGBOXES"}, false, false, std::nullopt},
        // Not quite a switch of ours: the first such argument is named.
        {{L"S"}, false, false, L"S"},
        {{L"/S", L"--quiet", L"/X"}, true, false, L"--quiet"},
        {{L"//S"}, false, false, L"//S"},
        {{L"/SILENT"}, false, false, L"/SILENT"},
        {{L"/"}, false, false, L"/"},
        {{L"-"}, false, false, L"-"},
        {{L""}, false, false, L""},
        {{L"/Ｓ"}, false, false, L"/Ｓ"},  // a full-width S is no S
        {{L"C:\\ゲーム\\Velmora"}, false, false, L"C:\\ゲーム\\Velmora"},
    };
    for (const Case& c : cases) {
        std::wstring line;
        for (const std::wstring& argument : c.arguments) line += L"[" + argument + L"]";
        SCOPED_TRACE(line);
        const Switches switches = parseSwitches(c.arguments);
        EXPECT_EQ(switches.unattended, c.unattended);
        EXPECT_EQ(switches.usage, c.usage);
        EXPECT_EQ(switches.unknown, c.unknown);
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform platform;
        if (c.registered) platform.setInstallDir(installDir);
        if (c.archive) platform.put(archivePath, *c.archive);
        if (c.fault) platform.setFault(*c.fault);
        EXPECT_EQ(runUnattended(platform), c.status);
        EXPECT_TRUE(platform.messages.empty());
        if (c.fault) {
            EXPECT_TRUE(platform.faultFired());
        }
        if (c.archive) {
            EXPECT_EQ(*platform.file(archivePath) == *c.archive, c.archiveUnchanged);
        }
        if (c.status == 0) {
            // A second run finds the update made.
            const Bytes updated = *platform.file(archivePath);
            EXPECT_EQ(runUnattended(platform), 0);
            EXPECT_EQ(*platform.file(archivePath), updated);
            EXPECT_TRUE(platform.messages.empty());
        }
    }
}

}  // namespace
}  // namespace velmora::testing
