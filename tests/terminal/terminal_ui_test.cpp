// The dialog's keys on a real (pseudo-)terminal, and what SIGINT, SIGTERM and SIGHUP do at
// the dialog, at a box and in the middle of an update.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ObservedPlatform.h"
#include "app/terminal/Interrupts.h"
#include "app/terminal/PatchSession.h"
#include "app/terminal/TerminalUi.h"
#include "support/ArchiveBuilder.h"
#include "update/UpdateDriver.h"

namespace velmora::testing {
namespace {

using Answer = TerminalUi::Answer;

// A pseudo-terminal: the program's side reads keys, the test types into the other.
class Pty {
public:
    Pty() {
        EXPECT_EQ(::openpty(&typing_, &terminal_, nullptr, nullptr, nullptr), 0);
        tcgetattr(terminal_, &initial_);
    }
    ~Pty() {
        finishTyping();
        if (typing_ >= 0) ::close(typing_);
        ::close(terminal_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int terminal() const { return terminal_; }
    // Types `keys` in one go once the program waits for single keys, as a user types at the
    // dialog: keys typed before would meet the terminal in line mode. Typed even when that
    // wait never comes (a failure), so that the program is not left waiting for them.
    void typeAtTheWait(const std::string& keys) {
        typist_ = std::thread([this, keys] {
            EXPECT_TRUE(waitForSingleKeys()) << "the program never waited for single keys";
            EXPECT_EQ(::write(typing_, keys.data(), keys.size()), ssize_t(keys.size()));
        });
    }
    // Whether the program's side has left line mode: it waits for single keys. False only
    // after a minute, which no wait takes but a hang.
    bool waitForSingleKeys() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        termios now;
        while (tcgetattr(terminal_, &now) != 0 || (now.c_lflag & ICANON)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void finishTyping() {
        if (typist_.joinable()) typist_.join();
    }
    // Hangs up: the terminal's reads end.
    void hangUp() {
        ::close(typing_);
        typing_ = -1;
    }
    // Whether the terminal is as it was before the program touched it.
    bool restored() const {
        termios now;
        tcgetattr(terminal_, &now);
        return now.c_lflag == initial_.c_lflag && now.c_cc[VMIN] == initial_.c_cc[VMIN] &&
               now.c_cc[VTIME] == initial_.c_cc[VTIME];
    }
    // Whatever is still unread on the program's side.
    std::string unread() const {
        std::string rest;
        pollfd p{terminal_, POLLIN, 0};
        char c;
        // Bytes typed in single-key mode are read back in canonical mode only with a newline.
        termios raw;
        tcgetattr(terminal_, &raw);
        termios now = raw;
        now.c_lflag &= ~tcflag_t(ICANON | ECHO);
        now.c_cc[VMIN] = 0;
        tcsetattr(terminal_, TCSANOW, &now);
        while (poll(&p, 1, 0) > 0 && ::read(terminal_, &c, 1) == 1) rest += c;
        tcsetattr(terminal_, TCSANOW, &raw);
        return rest;
    }

private:
    int typing_ = -1;
    int terminal_ = -1;
    termios initial_{};
    std::thread typist_;
};

class Drawing {
public:
    Drawing() : stream_(open_memstream(&buffer_, &size_)) {}
    ~Drawing() {
        std::fclose(stream_);
        std::free(buffer_);
    }
    std::FILE* stream() const { return stream_; }
    std::string text() {
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

const char* answerName(Answer answer) {
    switch (answer) {
        case Answer::execute: return "execute";
        case Answer::cancel: return "cancel";
        case Answer::inputEnded: return "input ended";
        case Answer::interrupted: return "interrupted";
    }
    return "?";
}

TEST(DialogKeys, AnswerWhateverTheFocus) {
    struct Case {
        std::string keys;
        Answer answer;
        std::string left;  // typed after the answer, still unread
    };
    const Case cases[] = {
        {"\r", Answer::execute, ""},
        {"\n", Answer::execute, ""},
        {"y", Answer::execute, ""},
        {"Y", Answer::execute, ""},
        {"\t\r", Answer::cancel, ""},
        {"\t\t\r", Answer::execute, ""},
        {"\ty", Answer::execute, ""},  // y runs, even with ｷｬﾝｾﾙ focused
        {"n", Answer::cancel, ""},
        {"N", Answer::cancel, ""},
        {"q", Answer::cancel, ""},
        {"\x04", Answer::cancel, ""},  // Ctrl-D
        {"\t\x04", Answer::cancel, ""},
        {"\tn", Answer::cancel, ""},
        {"\x1b", Answer::cancel, ""},
        {"\t\x1b", Answer::cancel, ""},
        // An arrow key moves the focus, and the key typed right after it counts.
        {"\x1b[C\r", Answer::cancel, ""},
        {"\x1bOD\r", Answer::cancel, ""},
        {"\x1b[1;5C\x1b[D\r", Answer::execute, ""},
        {"xz \r", Answer::execute, ""},
        {"yn", Answer::execute, "n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.keys));
        Pty pty;
        Drawing drawing;
        TerminalUi ui("velmora-patch", pty.terminal(), drawing.stream());
        pty.typeAtTheWait(c.keys);
        EXPECT_STREQ(answerName(ui.askToUpdate()), answerName(c.answer));
        pty.finishTyping();
        EXPECT_TRUE(pty.restored());
        EXPECT_EQ(pty.unread(), c.left);
    }
}

TEST(DialogKeys, TabMovesTheFocusOnScreen) {
    Pty pty;
    Drawing drawing;
    TerminalUi ui("velmora-patch", pty.terminal(), drawing.stream());
    pty.typeAtTheWait("\t\r");
    EXPECT_EQ(ui.askToUpdate(), Answer::cancel);
    const std::string drawn = drawing.text();
    EXPECT_NE(drawn.find("   [ 実行 ]     ｷｬﾝｾﾙ  \n"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("     実行     [ ｷｬﾝｾﾙ ]\n"), std::string::npos) << drawn;
}

TEST(DialogKeys, AHangUpEndsTheInput) {
    Pty pty;
    Drawing drawing;
    TerminalUi ui("velmora-patch", pty.terminal(), drawing.stream());
    pty.hangUp();
    EXPECT_EQ(ui.askToUpdate(), Answer::inputEnded);
}

TEST(BoxKeys, AnyAnsweringKeyClosesTheBox) {
    struct Case {
        std::string keys;
        std::string left;
    };
    const Case cases[] = {
        {"\r!", "!"}, {"y!", "!"},   {"n!", "!"},     {"q!", "!"},
        {"\x04!", "!"}, {"\x1b", ""}, {"z\t\r!", "!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.keys));
        Pty pty;
        Drawing drawing;
        TerminalUi ui("velmora-patch", pty.terminal(), drawing.stream());
        pty.typeAtTheWait(c.keys);
        ui.showUtf8Box("done", BoxIcon::information);
        pty.finishTyping();
        EXPECT_TRUE(pty.restored());
        EXPECT_EQ(pty.unread(), c.left);
    }
}

TEST(AnswerYes, NoDialogAndOneLineForEachBox) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Drawing drawing;
    TerminalUi ui("velmora-patch", fds[0], drawing.stream(), true);
    EXPECT_EQ(ui.askToUpdate(), Answer::execute);
    EXPECT_EQ(drawing.text(), "");
    ui.showBox(outcomeMessage(Outcome::updateSucceeded).text, BoxIcon::information,
               outcomeInEnglish(Outcome::updateSucceeded));
    ui.showBox(outcomeMessage(Outcome::installDirNotFound).text, BoxIcon::error,
               outcomeInEnglish(Outcome::installDirNotFound));
    ui.showUtf8Box("Permission denied\n/games/Data09.pak", BoxIcon::stop);
    EXPECT_EQ(drawing.text(),
              "the update finished successfully (アップデートは正常に終了しました。)\n"
              "the install directory was not found (インストール先が検出できませんでした。)\n"
              "Permission denied: /games/Data09.pak\n");
    ::close(fds[0]);
    ::close(fds[1]);
}

// The three signals, held back from here on in this test process.
class Signals : public ::testing::Test {
protected:
    static void SetUpTestSuite() { interrupts::deferFromNowOn(); }
    void SetUp() override { takeAll(); }
    void TearDown() override { takeAll(); }
    // Takes whatever arrived, so that one test's signal is not the next one's.
    static void takeAll() {
        while (interrupts::arrived() != 0) interrupts::forgetArrivedForTesting();
    }
};

TEST_F(Signals, AtTheDialogCancelAndPutTheTerminalBack) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(interrupts::signalName(signal));
        takeAll();
        Pty pty;
        Drawing drawing;
        TerminalUi ui("velmora-patch", pty.terminal(), drawing.stream());
        // Sent once the dialog has put the terminal in single-key mode, however long a busy
        // machine takes to get there: a signal sent before the dialog began would not be one
        // sent at the dialog.
        std::thread sender([signal, &pty] {
            EXPECT_TRUE(pty.waitForSingleKeys()) << "the dialog never waited for single keys";
            ::kill(::getpid(), signal);
        });
        const Answer answer = ui.askToUpdate();
        sender.join();
        EXPECT_EQ(answer, Answer::interrupted);
        EXPECT_EQ(interrupts::arrived(), signal);
        EXPECT_TRUE(pty.restored());
    }
}

TEST_F(Signals, OneHeldBackEndsTheNextWaitAtOnce) {
    ::raise(SIGHUP);
    EXPECT_EQ(interrupts::arrived(), SIGHUP) << "held back, then taken";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "\n", 1), 1);
    Drawing drawing;
    TerminalUi ui("velmora-patch", fds[0], drawing.stream());
    EXPECT_EQ(ui.askToUpdate(), Answer::interrupted) << "even with an answer waiting";
    EXPECT_FALSE(interrupts::pause(std::chrono::milliseconds(10)));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(Signals, DuringTheUpdateWaitForItsEndThenCloseTheBox) {
    FakePlatform disk;
    disk.setInstallDir(installDir);
    const Bytes original = buildArchive(sampleArchiveSpec());
    disk.put(archivePath, original);
    ObservedPlatform platform(disk);
    // SIGTERM as the archive is opened to be moved aside, SIGINT as the new one is made.
    platform.beforeCall = [](const std::string& operation) {
        if (operation == "openForUpdate") ::kill(::getpid(), SIGTERM);
        if (operation == "createNew") ::kill(::getpid(), SIGINT);
    };
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "\n\n", 2), 2);
    Drawing drawing;
    TerminalUi ui("velmora-patch", fds[0], drawing.stream());
    platform.alsoShow = [&](std::string_view text, MessageIcon, std::string_view inEnglish) {
        ui.showBox(text, BoxIcon::information, inEnglish);
    };

    EXPECT_EQ(runPatchSession(platform, platform, platform, platform, ui,
                              [](int code) { return std::to_string(code); }),
              exitUpdated);
    EXPECT_TRUE(interrupts::arrived() == SIGTERM || interrupts::arrived() == SIGINT);
    // The update went to its end: the archive whole and complete, the backup gone.
    EXPECT_EQ(disk.file(archivePath)->size(), original.size() + documentedGrowth);
    EXPECT_EQ(std::size_t(disk.disk().has(backupPath)), 0u);
    ASSERT_EQ(disk.messages.size(), 1u);
    // The box was drawn, then closed by the signal rather than by the second line.
    EXPECT_NE(drawing.text().find("[ OK ]"), std::string::npos);
    char rest = 0;
    EXPECT_EQ(read(fds[0], &rest, 1), 1);
    EXPECT_EQ(rest, '\n');
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace velmora::testing
