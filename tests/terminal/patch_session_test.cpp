#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "app/terminal/PatchSession.h"
#include "app/terminal/TerminalUi.h"
#include "support/ArchiveBuilder.h"
#include "update/UpdateDriver.h"

namespace velmora::testing {
namespace {

// Feeds `answers` to the program's input through a pipe and collects what it draws.
class Session {
public:
    explicit Session(const std::string& answers) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], answers.data(), answers.size()), ssize_t(answers.size()));
        close(fds[1]);
        input_ = fds[0];
        output_ = open_memstream(&buffer_, &size_);
    }
    ~Session() {
        close(input_);
        std::fclose(output_);
        std::free(buffer_);
    }
    int run(Platform& platform) {
        TerminalUi ui("velmora-patch", input_, output_);
        return runPatchSession(platform, ui, [](int code) { return "error " + std::to_string(code); });
    }
    std::string drawn() {
        std::fflush(output_);
        return std::string(buffer_, size_);
    }

private:
    int input_ = -1;
    std::FILE* output_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
};


TEST(PatchSession, ErrorBoxReturnsToTheDialog) {
    struct Case {
        const char* what;
        std::string answers;
        int exitStatus;
    } cases[] = {
        {"cancel after the error", "\n\nn\n", exitErrorRaised},
        {"end of input after the error", "\n\n", exitErrorRaised},
        {"try again after the error", "\n\n\n\n", exitUpdated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform platform;
        platform.setInstallDir(installDir);
        const Bytes original = buildArchive(sampleArchiveSpec());
        platform.put(archivePath, original);
        // The probe's directory read fails once.
        platform.setFault({.nth = 2, .kind = FaultKind::ioError, .only = Op::readAt});
        Session session(c.answers);
        EXPECT_EQ(session.run(platform), c.exitStatus);
        const std::string drawn = session.drawn();
        EXPECT_NE(drawn.find("== velmora-patch == (stop)\nerror 5\n" + archivePath), std::string::npos)
            << drawn;
        if (c.exitStatus == exitUpdated) {
            EXPECT_EQ(platform.messages.size(), 1u);
            EXPECT_NE(*platform.file(archivePath), original);
        } else {
            EXPECT_TRUE(platform.messages.empty());
            EXPECT_EQ(*platform.file(archivePath), original);
        }
    }
}

TEST(PatchSession, ExitStatusTellsTheOutcome) {
    struct Case {
        const char* what;
        bool registered;
        bool archive;
        int exitStatus;
    } cases[] = {
        {"updated", true, true, exitUpdated},
        {"no install directory", false, true, exitInstallDirNotFound},
        {"no archive", true, false, exitArchiveNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform platform;
        if (c.registered) platform.setInstallDir(installDir);
        if (c.archive) platform.put(archivePath, buildArchive(sampleArchiveSpec()));
        Session session("\n\n");
        EXPECT_EQ(session.run(platform), c.exitStatus);
    }
    FakePlatform platform;
    platform.setInstallDir(installDir);
    Session cancelled("n\n");
    EXPECT_EQ(cancelled.run(platform), exitCancelled);
    EXPECT_TRUE(platform.calls().empty()) << "cancel reads and writes nothing";
}

TEST(TerminalText, OutcomesReadCorrectlyInUtf8) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    TerminalUi ui("velmora-patch", -1, stdout);
    struct Case {
        Outcome outcome;
        const char* utf8;
    } cases[] = {
        {Outcome::installDirNotFound, "インストール先が検出できませんでした。"},
        {Outcome::archiveNotFound, "アップデート対象となるファイルが見つかりませんでした。"},
        {Outcome::alreadyMade, "すでにアップデートは行なわれています。"},
        {Outcome::updateFailed, "アップデートに失敗しました。"},
        {Outcome::updateSucceeded, "アップデートは正常に終了しました。"},
    };
    for (const Case& c : cases) EXPECT_EQ(ui.toTerminal(outcomeMessage(c.outcome).text), c.utf8);
    std::setlocale(LC_CTYPE, "C");
}

}  // namespace
}  // namespace velmora::testing
