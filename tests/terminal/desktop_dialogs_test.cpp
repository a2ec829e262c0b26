// When the program asks in desktop dialogs rather than in the terminal, how it starts the
// dialog programs, and what it makes of their answers. The dialogs themselves, zenity's and
// kdialog's, are driven on a real X display by desktop_e2e.sh; here a stand-in program
// records its arguments and answers with a chosen exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/DialogTexts.h"
#include "app/ExitStatus.h"
#include "app/terminal/ChildProcess.h"
#include "app/terminal/DesktopDialogs.h"
#include "app/terminal/Interrupts.h"
#include "app/terminal/Launch.h"
#include "update/UpdateDriver.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DesktopDialogsWhen, NobodyIsAtATerminalInAGraphicalSession) {
    const LaunchFacts doubleClick{InputSource::nullDevice, false, false, true, true};
    struct Case {
        const char* what;
        LaunchFacts facts;
        bool dialogs;
    } cases[] = {
        {"a double-click: input /dev/null, standard error to a log", doubleClick, true},
        {"input closed", {InputSource::closed, false, false, true, true}, true},
        {"answers piped in by a script", {InputSource::pipe, false, false, true, true}, false},
        {"answers from a file", {InputSource::file, false, false, true, true}, false},
        {"input another device", {InputSource::other, false, false, true, true}, false},
        {"at a terminal", {InputSource::terminal, true, false, true, true}, false},
        {"input a terminal, standard error not", {InputSource::terminal, false, false, true, true},
         false},
        {"</dev/null typed at a terminal", {InputSource::nullDevice, true, false, true, true}, false},
        {"--yes", {InputSource::nullDevice, false, true, true, true}, false},
        {"--yes with input closed", {InputSource::closed, false, true, true, true}, false},
        {"--check or --list: nothing to ask", {InputSource::nullDevice, false, false, false, true},
         false},
        {"no graphical session (a service, a console login)",
         {InputSource::nullDevice, false, false, true, false}, false},
        {"input closed, no graphical session", {InputSource::closed, false, false, true, false},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wantsDesktopDialogs(c.facts), c.dialogs);
    }
}

// Puts `fd` in place of standard input for one observation.
LaunchFacts observedWithInput(int fd) {
    const int saved = ::dup(STDIN_FILENO);
    if (fd >= 0)
        ::dup2(fd, STDIN_FILENO);
    else
        ::close(STDIN_FILENO);
    const LaunchFacts facts = observeLaunch();
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    return facts;
}

TEST(DesktopDialogsWhen, StandardInputIsToldApart) {
    const fs::path dir = fs::temp_directory_path() / ("velmora-launch-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "answers") << "\n\n";
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    int typing = -1, terminal = -1;
    ASSERT_EQ(::openpty(&typing, &terminal, nullptr, nullptr, nullptr), 0);
    const int null = ::open("/dev/null", O_RDONLY);
    const int zero = ::open("/dev/zero", O_RDONLY);
    const int file = ::open((dir / "answers").c_str(), O_RDONLY);
    struct Case {
        const char* what;
        int fd;
        InputSource source;
    } cases[] = {
        {"/dev/null", null, InputSource::nullDevice}, {"closed", -1, InputSource::closed},
        {"a pipe", pipeEnds[0], InputSource::pipe},    {"a file", file, InputSource::file},
        {"a terminal", terminal, InputSource::terminal}, {"/dev/zero", zero, InputSource::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(observedWithInput(c.fd).input, c.source);
    }
    for (int fd : {null, zero, file, pipeEnds[0], pipeEnds[1], typing, terminal}) ::close(fd);
    fs::remove_all(dir);
}

TEST(DesktopDialogsWhen, GraphicalSessionIsEitherDisplay) {
    const auto with = [](const char* wayland, const char* x) {
        const auto set = [](const char* name, const char* value) {
            if (value != nullptr)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        };
        const char* oldWayland = std::getenv("WAYLAND_DISPLAY");
        const char* oldX = std::getenv("DISPLAY");
        const std::string keptWayland = oldWayland ? oldWayland : "";
        const std::string keptX = oldX ? oldX : "";
        set("WAYLAND_DISPLAY", wayland);
        set("DISPLAY", x);
        const bool graphical = observeLaunch().graphicalSession;
        set("WAYLAND_DISPLAY", oldWayland ? keptWayland.c_str() : nullptr);
        set("DISPLAY", oldX ? keptX.c_str() : nullptr);
        return graphical;
    };
    EXPECT_TRUE(with("wayland-0", nullptr));
    EXPECT_TRUE(with(nullptr, ":0"));
    EXPECT_TRUE(with("wayland-0", ":0"));
    EXPECT_FALSE(with(nullptr, nullptr));
    EXPECT_FALSE(with("", "")) << "set but empty is no display";
}

// Runs `body` in a child process and returns its exit status.
template <typename Body>
int inChild(Body body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(StandardDescriptors, ClosedOnesAreNeverTakenByAFileOpenedLater) {
    const int status = inChild([] {
        ::close(STDIN_FILENO);
        ::close(STDERR_FILENO);
        keepStandardDescriptorsOpen();
        const int opened = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
        if (opened <= STDERR_FILENO) return 1;
        struct stat input, error, null;
        if (::fstat(STDIN_FILENO, &input) != 0 || ::fstat(STDERR_FILENO, &error) != 0 ||
            ::stat("/dev/null", &null) != 0)
            return 2;
        if (input.st_rdev != null.st_rdev || error.st_rdev != null.st_rdev) return 3;
        // Writable: the diagnostics go there.
        return ::write(STDERR_FILENO, "x", 1) == 1 ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
}

// The files a stand-in dialog program leaves: its arguments, one per line, NUL-separated.
class StandIn {
public:
    StandIn() : dir_(fs::temp_directory_path() / ("velmora-dialog-" + std::to_string(::getpid()))) {
        fs::create_directories(dir_);
    }
    ~StandIn() { fs::remove_all(dir_); }

    // A program that writes its arguments to a file and exits with `status` (each run may
    // answer differently: the statuses are taken in turn).
    DialogProgram program(DialogKind kind, const std::vector<int>& statuses) {
        const fs::path path = dir_ / (kind == DialogKind::zenity ? "zenity" : "kdialog");
        std::ofstream list(dir_ / "statuses");
        for (int status : statuses) list << status << '\n';
        list.close();
        std::ofstream script(path);
        script << "#!/bin/sh\n"
               << "dir='" << dir_.string() << "'\n"
               << "n=$(ls \"$dir\" | grep -c '^run')\n"
               << "printf '%s\\0' \"$@\" >\"$dir/run$n\"\n"
               << "echo 'said something'\n"
               << "status=$(sed -n \"$((n + 1))p\" \"$dir/statuses\")\n"
               << "exit ${status:-0}\n";
        script.close();
        fs::permissions(path, fs::perms::owner_all);
        return DialogProgram{kind, path.string()};
    }
    // The arguments of each run, in order.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> runs;
        for (int n = 0; fs::exists(dir_ / ("run" + std::to_string(n))); ++n) {
            std::ifstream file(dir_ / ("run" + std::to_string(n)), std::ios::binary);
            std::stringstream bytes;
            bytes << file.rdbuf();
            std::vector<std::string> arguments;
            std::string argument;
            for (const char c : bytes.str()) {
                if (c == '\0') {
                    arguments.push_back(argument);
                    argument.clear();
                } else {
                    argument += c;
                }
            }
            runs.push_back(arguments);
        }
        return runs;
    }

private:
    fs::path dir_;
};

bool hasArgument(const std::vector<std::string>& arguments, const std::string& wanted) {
    for (const std::string& argument : arguments)
        if (argument == wanted) return true;
    return false;
}

// Whether `value` comes right after `option`.
bool follows(const std::vector<std::string>& arguments, const std::string& option,
             const std::string& value) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == option && arguments[i + 1] == value) return true;
    return false;
}

TEST(DesktopDialogsAnswer, ByTheDialogsExitStatus) {
    struct Case {
        DialogKind kind;
        int status;
        PatchUi::Answer answer;
        bool explained;
    } cases[] = {
        {DialogKind::zenity, 0, PatchUi::Answer::execute, false},
        {DialogKind::zenity, 1, PatchUi::Answer::cancel, false},  // ｷｬﾝｾﾙ or the close button
        {DialogKind::zenity, 5, PatchUi::Answer::cancel, true},
        {DialogKind::zenity, 255, PatchUi::Answer::cancel, true},
        {DialogKind::kdialog, 0, PatchUi::Answer::execute, false},
        {DialogKind::kdialog, 1, PatchUi::Answer::cancel, false},  // ｷｬﾝｾﾙ
        {DialogKind::kdialog, 2, PatchUi::Answer::cancel, false},  // the close button
        {DialogKind::kdialog, 134, PatchUi::Answer::cancel, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.kind == DialogKind::zenity ? " zenity" : " kdialog"));
        StandIn standIn;
        std::string said;
        DesktopDialogs dialogs(standIn.program(c.kind, {c.status}), "velmora-patch",
                               [&](std::string_view line) { said += std::string(line) + "\n"; });
        EXPECT_EQ(dialogs.askToUpdate(), c.answer);
        EXPECT_EQ(!said.empty(), c.explained) << said;
        if (c.explained) {
            EXPECT_NE(said.find("said something"), std::string::npos) << said;
        }
        ASSERT_EQ(standIn.runs().size(), 1u);
        const std::vector<std::string> arguments = standIn.runs()[0];
        if (c.kind == DialogKind::zenity) {
            EXPECT_TRUE(hasArgument(arguments, "--ok-label=" VELMORA_DIALOG_EXECUTE));
            EXPECT_TRUE(hasArgument(arguments, "--cancel-label=" VELMORA_DIALOG_CANCEL));
            EXPECT_TRUE(hasArgument(arguments, "--title=" VELMORA_DIALOG_CAPTION));
        } else {
            EXPECT_TRUE(follows(arguments, "--yes-label", VELMORA_DIALOG_EXECUTE));
            EXPECT_TRUE(follows(arguments, "--no-label", VELMORA_DIALOG_CANCEL));
            EXPECT_TRUE(follows(arguments, "--title", VELMORA_DIALOG_CAPTION));
        }
    }
}

TEST(DesktopDialogsAnswer, NoDialogProgramToStartIsNoAnswer) {
    std::string said;
    DesktopDialogs dialogs(DialogProgram{DialogKind::zenity, "/nonexistent/zenity"}, "velmora-patch",
                           [&](std::string_view line) { said += std::string(line); });
    EXPECT_EQ(dialogs.askToUpdate(), PatchUi::Answer::cancel);
    EXPECT_NE(said.find("cannot start /nonexistent/zenity"), std::string::npos) << said;
}

// The text the last box of a run was given, and the option that chose its icon.
struct Box {
    std::string kind;
    std::string text;
};
Box lastBox(const std::vector<std::vector<std::string>>& runs) {
    Box box;
    if (runs.empty()) return box;
    for (const std::string& argument : runs.back()) {
        if (argument == "--info" || argument == "--error" || argument == "--warning") box.kind = argument;
        if (argument.rfind("--text=", 0) == 0) box.text = argument.substr(7);
    }
    return box;
}

TEST(DesktopDialogsOutcome, AFailureShowsItsReasonsAndNothingElseDoes) {
    const std::string failed = "アップデートに失敗しました。";
    const std::string made = "アップデートは正常に終了しました。";
    const std::string heldOpen = "the archive is held open by process 42 (game.exe)";
    struct Case {
        const char* what;
        std::optional<Outcome> outcome;
        int status;
        const char* kind;  // empty: no box
        std::string text;
    } cases[] = {
        {"failed", Outcome::updateFailed, exitUpdateFailed, "--error",
         failed + "\n\nfound the game in the prefix /p (Steam)\n" + heldOpen},
        {"updated", Outcome::updateSucceeded, exitUpdated, "--info", made},
        {"a prefix refused, no outcome", std::nullopt, exitPrefixRefused, "--error",
         "found the game in the prefix /p (Steam)\n" + heldOpen},
        {"cancelled", std::nullopt, exitCancelled, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StandIn standIn;
        DesktopDialogs dialogs(standIn.program(DialogKind::zenity, {}), "velmora-patch",
                               [](std::string_view) {});
        dialogs.noteReason("found the game in the prefix /p (Steam)");
        dialogs.noteReason(heldOpen);
        if (c.outcome) {
            const OutcomeMessage message = outcomeMessage(*c.outcome);
            dialogs.showBox(message.text,
                            message.icon == MessageIcon::error ? BoxIcon::error : BoxIcon::information,
                            outcomeInEnglish(*c.outcome));
        }
        EXPECT_TRUE(standIn.runs().empty()) << "the box waits for the run's end";
        dialogs.finish(c.status);
        const std::vector<std::vector<std::string>> runs = standIn.runs();
        if (*c.kind == '\0') {
            EXPECT_TRUE(runs.empty());
            continue;
        }
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(lastBox(runs).kind, c.kind);
        EXPECT_EQ(lastBox(runs).text, c.text);
        EXPECT_TRUE(hasArgument(runs[0], "--title=velmora-patch"));
        EXPECT_TRUE(hasArgument(runs[0], "--no-markup"));
    }
}

TEST(DesktopDialogsOutcome, AnErrorBoxAtOnceThenTheNextFailureStartsAfresh) {
    StandIn standIn;
    DesktopDialogs dialogs(standIn.program(DialogKind::zenity, {}), "velmora-patch",
                           [](std::string_view) {});
    dialogs.noteReason("the update raised an error: Input/output error (error 5) on /a");
    dialogs.showUtf8Box("Input/output error\n/a", BoxIcon::stop);
    ASSERT_EQ(standIn.runs().size(), 1u) << "shown at once: the question follows";
    EXPECT_EQ(lastBox(standIn.runs()).text, "Input/output error\n/a");
    EXPECT_EQ(lastBox(standIn.runs()).kind, "--error");
    dialogs.finish(exitErrorRaised);
    EXPECT_EQ(standIn.runs().size(), 1u) << "its reason was shown with it";
}

TEST(DesktopDialogsOutcome, KdialogShowsTextsExactly) {
    // kdialog would take \\ and \n as escapes, and a text that looks like HTML as HTML.
    StandIn standIn;
    DesktopDialogs dialogs(standIn.program(DialogKind::kdialog, {}), "velmora-patch",
                           [](std::string_view) {});
    dialogs.noteReason("C:\\new\\Data <b>&amp;</b>  two spaces");
    dialogs.finish(exitPrefixRefused);
    ASSERT_EQ(standIn.runs().size(), 1u);
    const std::vector<std::string> arguments = standIn.runs()[0];
    ASSERT_TRUE(hasArgument(arguments, "--error"));
    EXPECT_EQ(arguments.back(),
              "<qt><p style=\"white-space:pre-wrap\">C:\\\\new\\\\Data &lt;b&gt;&amp;amp;&lt;/b&gt;"
              "  two spaces</p></qt>");
}

// The three signals held back, as the program holds them.
class DialogSignals : public ::testing::Test {
protected:
    static void SetUpTestSuite() { interrupts::deferFromNowOn(); }
    void SetUp() override { takeAll(); }
    void TearDown() override { takeAll(); }
    static void takeAll() {
        while (interrupts::arrived() != 0) interrupts::forgetArrivedForTesting();
    }
};

TEST_F(DialogSignals, ChildStartsCleanAndAlone) {
    // A descriptor left open without close-on-exec, as whoever started us might leave one.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GT(leaked, STDERR_FILENO);
    ChildProcess::Setup setup;
    setup.environment = {"VELMORA_TEST_VALUE=given"};
    // Ignored here, as the program ignores it: an ignored signal would pass on to the child.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    const std::unique_ptr<ChildProcess> child = ChildProcess::start(
        // The masks are read last, by the shell's own process become grep: a shell waiting
        // for a command it started may block every signal for a moment (dash does), so its
        // status read from outside then is no sign of what it was given.
        {"/bin/sh", "-c",
         "ls /proc/$$/fd; echo pgid=$(cut -d' ' -f5 /proc/$$/stat); echo pid=$$; "
         "echo value=$VELMORA_TEST_VALUE; exec grep -E '^Sig(Blk|Ign)' /proc/self/status"},
        setup);
    ::signal(SIGPIPE, previous);
    ::close(leaked);
    ASSERT_TRUE(child);
    const ChildProcess::Result result = child->wait();
    EXPECT_EQ(result.end, ChildProcess::End::exited);
    EXPECT_EQ(result.status, 0);
    std::istringstream lines(result.output);
    std::vector<std::string> fds;
    std::string line, pid, pgid;
    while (std::getline(lines, line)) {
        if (line.rfind("SigBlk:", 0) == 0) {
            // Nothing blocked: SIGTERM ends it whatever we hold back.
            EXPECT_EQ(std::stoull(line.substr(7), nullptr, 16), 0u) << line;
        } else if (line.rfind("SigIgn:", 0) == 0) {
            const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
            for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM})
                EXPECT_EQ(ignored & (1ull << (signal - 1)), 0u) << "ignores " << signal;
        } else if (line.rfind("pgid=", 0) == 0) {
            pgid = line.substr(5);
        } else if (line.rfind("pid=", 0) == 0) {
            pid = line.substr(4);
        } else if (line.rfind("value=", 0) == 0) {
            EXPECT_EQ(line, "value=given");
        } else {
            fds.push_back(line);
        }
    }
    EXPECT_EQ(pgid, pid) << "a process group of its own";
    // 0, 1, 2, and the one ls opened to list them.
    EXPECT_LE(fds.size(), 4u) << result.output;
    for (const std::string& fd : fds)
        EXPECT_NE(fd, std::to_string(leaked)) << "inherited: " << result.output;
}

TEST_F(DialogSignals, ASignalEndsTheDialogAndTheWait) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(interrupts::signalName(signal));
        takeAll();
        const std::unique_ptr<ChildProcess> child = ChildProcess::start({"/bin/sleep", "60"}, {});
        ASSERT_TRUE(child);
        const pid_t pid = child->pid();
        std::thread sender([signal] {
            std::this_thread::sleep_for(100ms);
            ::kill(::getpid(), signal);
        });
        const auto started = std::chrono::steady_clock::now();
        const ChildProcess::Result result = child->wait();
        sender.join();
        EXPECT_EQ(result.end, ChildProcess::End::interrupted);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
        EXPECT_EQ(interrupts::arrived(), signal);
        // Ended and reaped: no such process any more.
        EXPECT_EQ(::kill(pid, 0), -1);
    }
}

TEST_F(DialogSignals, OneHeldBackShowsNoBoxAndAsksNothing) {
    StandIn standIn;
    DesktopDialogs dialogs(standIn.program(DialogKind::zenity, {0}), "velmora-patch",
                           [](std::string_view) {});
    ::raise(SIGTERM);
    EXPECT_EQ(dialogs.askToUpdate(), PatchUi::Answer::interrupted);
    dialogs.showBox(outcomeMessage(Outcome::updateSucceeded).text, BoxIcon::information,
                    outcomeInEnglish(Outcome::updateSucceeded));
    dialogs.finish(exitUpdated);
    // The stand-in may have started before it was ended; no box was asked for after.
    for (const auto& run : standIn.runs()) EXPECT_FALSE(hasArgument(run, "--info"));
}

TEST(ChildProcessLimit, OutlastingItEndsTheChild) {
    const std::unique_ptr<ChildProcess> child = ChildProcess::start({"/bin/sleep", "60"}, {});
    ASSERT_TRUE(child);
    const pid_t pid = child->pid();
    EXPECT_EQ(child->wait(200ms).end, ChildProcess::End::timedOut);
    EXPECT_EQ(::kill(pid, 0), -1);
}

}  // namespace
}  // namespace velmora::testing
