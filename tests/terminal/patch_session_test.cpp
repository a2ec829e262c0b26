/*
 * Tests runPatchSession and runUpdateCheck against a FakePlatform, sometimes wrapped in an
 * ObservedPlatform that records what is said. Session writes the scripted answers into a pipe
 * before the run and collects drawn output in an open_memstream buffer. It hands one platform
 * object to every platform parameter, with a formatter that renders a code as "error <code>".
 * Faults come from setFault, which picks the nth call of one operation and can make it persistent.
 * Each test checks the exit status and whether the archive ends as the original or as
 * updateOf(original), and some also check what was drawn or said.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "ObservedPlatform.h"
#include "app/terminal/PatchSession.h"
#include "app/terminal/TerminalUi.h"
#include "app/terminal/UpdateCheck.h"
#include "support/ArchiveBuilder.h"
#include "update/UpdateDriver.h"

namespace velmora::testing {
namespace {

// Feeds `answers` to the program's input through a pipe and collects what it draws.
class Session {
public:
    // All answers are written and the write end closed before the run, so the reader sees the
    // answers followed by end of input. The answers must fit in the pipe's buffer, because nothing
    // reads until run.
    explicit Session(const std::string& answers) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], answers.data(), answers.size()), ssize_t(answers.size()));
        close(fds[1]);
        input_ = fds[0];
        // open_memstream updates buffer_ and size_ on each flush and on close.
        output_ = open_memstream(&buffer_, &size_);
    }
    // fclose comes before free because the stream owns the buffer until it is closed.
    ~Session() {
        close(input_);
        std::fclose(output_);
        std::free(buffer_);
    }
    // `process`: a FakePlatform, or an ObservedPlatform over one.
    template <typename Process>
    int run(Process& process, bool answerYes = false) {
        // A fresh TerminalUi on each call. With answerYes set, the run proceeds without drawing a
        // dialog or reading the input.
        TerminalUi ui("velmora-patch", input_, output_, answerYes);
        return runPatchSession(process, process, process, process, ui,
                               [](int code) { return "error " + std::to_string(code); });
    }
    std::string drawn() {
        // Flushing makes buffer_ and size_ cover everything written so far.
        std::fflush(output_);
        return std::string(buffer_, size_);
    }

private:
    int input_ = -1;
    std::FILE* output_ = nullptr;
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
};


// Each newline accepts the current prompt. "\n\nn\n" starts the run, dismisses the error box, then
// declines at the dialog it returns to. "\n\n\n\n" retries, and the retry succeeds because the
// fault is not persistent.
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
        // The error box shows a "(stop)" title line, the formatted error, and then the file path.
        EXPECT_NE(drawn.find("== velmora-patch == (stop)\nerror 5\n" + archivePath), std::string::npos)
            << drawn;
        if (c.exitStatus == exitUpdated) {
            // A single message is recorded only on success. A cancel or end of input leaves the
            // archive byte for byte as it was.
            EXPECT_EQ(platform.messages.size(), 1u);
            EXPECT_EQ(*platform.file(archivePath), updateOf(original));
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
    // Declining at the first prompt makes no platform call at all.
    EXPECT_TRUE(platform.calls().empty()) << "cancel reads and writes nothing";
}

// Empty input counts as a cancel but adds a hint to pass --yes. An explicit "n" or "q" cancels
// without that hint. No install directory is set, and none is needed, because nothing reaches the
// disk.
TEST(PatchSession, SaysWhenNothingWasAnswered) {
    struct Case {
        const char* what;
        std::string answers;
        bool said;
    };
    const Case cases[] = {
        {"no input at all", "", true},
        {"cancelled", "n\n", false},
        {"cancelled with q", "q\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform disk;
        ObservedPlatform platform(disk);
        Session session(c.answers);
        EXPECT_EQ(session.run(platform), exitCancelled);
        EXPECT_EQ(platform.said().find("nothing was answered") != std::string::npos, c.said)
            << platform.said();
        if (c.said) {
            EXPECT_NE(platform.said().find("pass --yes"), std::string::npos);
        }
        EXPECT_TRUE(disk.calls().empty());
    }
}

TEST(PatchSession, YesAnswersOnceWithoutReadingTheInput) {
    FakePlatform disk;
    disk.setInstallDir(installDir);
    const Bytes original = buildArchive(sampleArchiveSpec());
    disk.put(archivePath, original);
    Session session("n\n");
    // The input holds "n\n", yet the run updates, because yes mode never reads it.
    EXPECT_EQ(session.run(disk, true), exitUpdated);
    EXPECT_EQ(*disk.file(archivePath), updateOf(original));
    EXPECT_EQ(session.drawn(), "") << "no dialog";

    // An error is not tried again: nobody is there to decide.
    FakePlatform failing;
    failing.setInstallDir(installDir);
    failing.put(archivePath, original);
    // Persistent from the first readAt, so every attempt fails. Yes mode prints one line, "error
    // <code>: <path>", and leaves the spare newlines unread.
    failing.setFault({.nth = 1, .persistent = true, .kind = FaultKind::ioError, .only = Op::readAt});
    Session again("\n\n\n\n");
    EXPECT_EQ(again.run(failing, true), exitErrorRaised);
    EXPECT_EQ(again.drawn(), "error 5: " + archivePath + "\n") << "one line, asked once";
    EXPECT_EQ(*failing.file(archivePath), original);
}

TEST(PatchSession, SaysTheSystemsWordsForARaisedError) {
    FakePlatform disk;
    disk.setInstallDir(installDir);
    disk.put(archivePath, buildArchive(sampleArchiveSpec()));
    disk.setFault({.nth = 2, .kind = FaultKind::ioError, .only = Op::readAt});
    ObservedPlatform platform(disk);
    Session session("\n\nn\n");
    EXPECT_EQ(session.run(platform), exitErrorRaised);
    // The said text has the formatter's words, the raw error number in parentheses, then "on" and
    // the path.
    EXPECT_NE(platform.said().find("the update raised an error: error " +
                                   std::to_string(osErrorOf(FaultKind::ioError)) + " (error " +
                                   std::to_string(osErrorOf(FaultKind::ioError)) + ") on " +
                                   archivePath),
              std::string::npos)
        << platform.said();
}

TEST(PatchSession, AFileNameInAnErrorBoxCannotCommandTheTerminal) {
    FakePlatform disk;
    // ESC ] … BEL is a terminal OSC sequence placed inside the install directory name.
    const std::string dir = "C:\\Games\x1b]0;owned\x07";
    disk.setInstallDir(dir);
    disk.put(dir + "\\Data\\Data09.pak", buildArchive(sampleArchiveSpec()));
    disk.setFault({.nth = 2, .kind = FaultKind::ioError, .only = Op::readAt});
    Session session("\n\nn\n");
    EXPECT_EQ(session.run(disk), exitErrorRaised);
    const std::string drawn = session.drawn();
    // No raw ESC may reach the output. ESC and BEL appear as \x1b and \x07, while the path's own
    // backslashes stay as they are.
    EXPECT_EQ(drawn.find('\x1b'), std::string::npos);
    EXPECT_NE(drawn.find("C:\\Games\\x1b]0;owned\\x07\\Data\\Data09.pak"), std::string::npos) << drawn;
}

// --check tells the state and touches nothing, whatever it finds.
TEST(UpdateCheck, TellsTheStateAndTouchesNothing) {
    const Bytes pending = buildArchive(sampleArchiveSpec());
    // The update made, from the archive model: "made" must be told of the update's bytes as
    // they should be, not of whatever a session happened to write.
    const Bytes made = updateOf(pending);
    struct Case {
        const char* what;
        bool registered;
        std::optional<Bytes> archive;
        std::optional<Bytes> backup;
        std::optional<Fault> fault;
        bool held;
        int status;
        const char* word;
        const char* said;
    };
    // `word` is the single line printed, and `said` a text the observer must report. An empty
    // `said` always matches, because find("") returns 0.
    const Case cases[] = {
        {"pending", true, pending, {}, {}, false, exitPending, "pending", ""},
        {"made", true, made, {}, {}, false, exitUpdated, "made", ""},
        {"malformed", true, withHeader(pending, 0, 40), {}, {}, false, exitCannotTell,
         "cannot tell", "could not tell"},
        {"held by the game", true, pending, {}, {}, true, exitCannotTell, "cannot tell",
         "could not tell"},
        {"cut short", true, Bytes(made.begin(), made.end() - 1000), {}, {}, false,
         exitCannotTell, "cannot tell", "could not tell"},
        {"an interrupted run's backup", true, Bytes(made.begin(), made.begin() + 5000), pending,
         {}, false, exitCannotTell, "cannot tell", "backup name"},
        {"only the backup", true, {}, pending, {}, false, exitCannotTell, "cannot tell",
         "backup name"},
        {"a read error", true, pending, {}, Fault{.nth = 1, .kind = FaultKind::ioError, .only = Op::readAt},
         false, exitCannotTell, "cannot tell", "raised an error: error"},
        {"no install directory", false, pending, {}, {}, false, exitInstallDirNotFound,
         "not installed", ""},
        {"no archive", true, {}, {}, {}, false, exitArchiveNotFound, "no archive", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePlatform disk;
        if (c.registered) disk.setInstallDir(installDir);
        if (c.archive) disk.put(archivePath, *c.archive);
        if (c.backup) disk.put(backupPath, *c.backup);
        // Marks the archive as open elsewhere, the "held by the game" case.
        if (c.held) disk.disk().heldElsewhere.insert(archivePath);
        if (c.fault) disk.setFault(*c.fault);
        // Snapshot taken before the check, so the comparison below catches any change to any file.
        const Disk before = disk.files();
        ObservedPlatform platform(disk);
        char* buffer = nullptr;
        std::size_t size = 0;
        std::FILE* output = open_memstream(&buffer, &size);
        const int status =
            runUpdateCheck(platform, platform, platform, output, [](int code) { return "error " + std::to_string(code); });
        std::fclose(output);
        const std::string printed(buffer, size);
        std::free(buffer);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(printed, std::string(c.word) + "\n");
        EXPECT_NE(platform.said().find(c.said), std::string::npos) << platform.said();
        // None of the listed operations may be called, whatever the outcome.
        EXPECT_FALSE(disk.calledAny({Op::createNew, Op::writeAt, Op::copyFrom, Op::rename,
                                     Op::removeName, Op::showMessage}));
        EXPECT_EQ(disk.files(), before);
        // Every file the check opened must be closed again, including on error paths.
        EXPECT_EQ(disk.openFiles(), 0u);
    }
}

}  // namespace
}  // namespace velmora::testing
