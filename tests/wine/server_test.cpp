// Telling that a prefix's Wine server runs, and asking Wine for the live registry, with
// stand-ins for the server and for Wine (the real ones are tried end to end, tests/terminal).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "WineTestSupport.h"
#include "platform/wine/WineProgram.h"
#include "platform/wine/WineServer.h"

namespace velmora::wine {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using winetest::ScopedVariable;
using winetest::ScratchDir;
using winetest::ServerStandIn;
namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ServerDetection : public testing::Test {
protected:
    ServerDetection() : prefix_(scratch_.path() / "prefix"), tmp_(scratch_.path() / "tmp") {
        fs::create_directories(prefix_);
        fs::create_directories(tmp_);
    }
    ScratchDir scratch_{"wine-server"};
    fs::path prefix_;
    fs::path tmp_;
    ScopedVariable tmpdir_{"TMPDIR", tmp_.string()};
};

TEST_F(ServerDetection, NoServerNoAnswer) {
    EXPECT_EQ(runningServer(prefix_.string()), std::nullopt);
    EXPECT_EQ(runningServer((scratch_.path() / "missing").string()), std::nullopt);
    EXPECT_EQ(runningServer(""), std::nullopt);
}

TEST_F(ServerDetection, SeesTheLockInDebiansServerDirectory) {
    const fs::path lock = winetest::debianServerLock(prefix_, tmp_, "wine-AbC123");
    EXPECT_EQ(serverLockCandidates(prefix_.string()).front(), lock.string());
    {
        // The directory left behind by a server that has ended: its lock is free.
        fs::create_directories(lock.parent_path());
        std::ofstream(lock) << "";
        EXPECT_EQ(runningServer(prefix_.string()), std::nullopt);
    }
    ServerStandIn server(ServerStandIn::Sign::lock, lock);
    const std::optional<ServerProcess> seen = runningServer(prefix_.string());
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->pid, server.pid());
    EXPECT_FALSE(seen->name.empty());
    server.end();
    EXPECT_EQ(runningServer(prefix_.string()), std::nullopt);
}

TEST_F(ServerDetection, TakesAnAbsoluteServerDirectoryAsNamed) {
    const fs::path lock = winetest::debianServerLock(prefix_, tmp_, "wine-x");
    std::ofstream(prefix_ / "wineserver", std::ios::trunc) << (tmp_ / "wine-x").string() << "\n";
    ServerStandIn server(ServerStandIn::Sign::lock, lock);
    const std::optional<ServerProcess> seen = runningServer(prefix_.string());
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->pid, server.pid());
}

TEST_F(ServerDetection, AServerDirectoryNameLeadingElsewhereIsNotFollowed) {
    const std::string names[] = {"../elsewhere", "..", "a/b"};
    for (const std::string& name : names) {
        std::ofstream(prefix_ / "wineserver", std::ios::trunc) << name;
        for (const std::string& lock : serverLockCandidates(prefix_.string()))
            EXPECT_EQ(lock.find("/../"), std::string::npos) << lock;
    }
}

// A server whose lock lies where no candidate leads (a sandbox's own /tmp) is seen working in
// its server directory; a process working in another prefix's is not this prefix's server.
TEST_F(ServerDetection, SeesAServerWorkingInItsDirectoryWhereverItLies) {
    const fs::path serverDir =
        fs::path(serverLockCandidates(prefix_.string()).front()).parent_path().filename();
    const fs::path other = scratch_.path() / "other-prefix";
    fs::create_directories(other);
    const fs::path otherDir =
        fs::path(serverLockCandidates(other.string()).front()).parent_path().filename();
    ServerStandIn otherServer(ServerStandIn::Sign::workingDirectory,
                              scratch_.path() / "sandbox" / ".wine-1000" / otherDir);
    EXPECT_EQ(runningServer(prefix_.string()), std::nullopt);

    ServerStandIn server(ServerStandIn::Sign::workingDirectory,
                         scratch_.path() / "sandbox" / ".wine-1000" / serverDir);
    const std::optional<ServerProcess> seen = runningServer(prefix_.string());
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->pid, server.pid());
    // Also when the prefix is named through a link.
    fs::create_directory_symlink(prefix_, scratch_.path() / "link");
    EXPECT_TRUE(runningServer((scratch_.path() / "link").string()).has_value());
    server.end();
    EXPECT_EQ(runningServer(prefix_.string()), std::nullopt);
}

TEST_F(ServerDetection, AFifoPlantedAsTheLockDoesNotStall) {
    const fs::path lock = winetest::debianServerLock(prefix_, tmp_, "wine-fifo");
    fs::create_directories(lock.parent_path());
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    EXPECT_EQ(runningServer(prefix_.string()), std::nullopt);
    fs::remove(prefix_ / "wineserver");
    ASSERT_EQ(::mkfifo((prefix_ / "wineserver").c_str(), 0600), 0);
    EXPECT_EQ(runningServer(prefix_.string()), std::nullopt);
}

// A stand-in for Wine: records how it was started and acts as FAKE_WINE_MODE says.
class LiveRegistry : public testing::Test {
protected:
    LiveRegistry() {
        fs::create_directories(prefix_);
        winetest::writeScript(wine_, R"SH(
printf '%s\n' "$WINEPREFIX|$WINEDEBUG|$WINEDLLOVERRIDES|${WINEARCH-unset}|$*" >>"$FAKE_WINE_LOG"
# The mask as inherited, read by grep of itself: read from outside, dash shows every signal
# blocked for a moment around each command it starts.
echo "pgrp=$(cut -d' ' -f5 /proc/$$/stat) self=$$ sigblk=$(grep SigBlk /proc/self/status | cut -f2) stdin=$(readlink /proc/$$/fd/0)" >>"$FAKE_WINE_LOG"
echo $$ >"$FAKE_WINE_PID"
case "$FAKE_WINE_MODE:$1" in
  found:reg)
    target=$(printf '%s' "$4" | sed -e 's|^\\\\?\\unix||' -e 's|\\|/|g')
    cat "$FAKE_WINE_EXPORT" >"$target" ;;
  missing:reg) echo "reg: Unable to find the specified registry key" >&2; exit 1 ;;
  missing:hostname) exit 0 ;;
  broken:*) echo "wine client error:0: version mismatch 756/758." >&2; exit 1 ;;
  hang:*) exec sleep 30 ;;
esac
)SH");
    }

    LiveRead read(const std::string& mode, bool view32 = true, const Pause& pause = sleepFor,
                  std::chrono::milliseconds limit = 10s) {
        const ScopedVariable modeVariable("FAKE_WINE_MODE", mode);
        return readThroughWine(wine_.string(), prefix_.string(), key_, "InstallDir", view32, pause,
                               limit);
    }

    static bool sleepFor(std::chrono::milliseconds duration) {
        ::usleep(useconds_t(duration.count() * 1000));
        return true;
    }

    ScratchDir scratch_{"wine-live"};
    fs::path prefix_ = scratch_.path() / "prefix";
    fs::path wine_ = scratch_.path() / "wine";
    fs::path log_ = scratch_.path() / "log";
    fs::path pidFile_ = scratch_.path() / "pid";
    fs::path export_ = scratch_.path() / "export.reg";
    ScopedVariable logVariable_{"FAKE_WINE_LOG", log_.string()};
    ScopedVariable pidVariable_{"FAKE_WINE_PID", pidFile_.string()};
    ScopedVariable exportVariable_{"FAKE_WINE_EXPORT", export_.string()};
    ScopedVariable arch_{"WINEARCH", "win32"};
    const std::string key_ = R"(Software\Quarvane\Velmora\1.00.000)";
};

TEST_F(LiveRegistry, ReadsTheValueWineExports) {
    std::ofstream(export_, std::ios::binary) << winetest::utf16File(
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_LOCAL_MACHINE\\Software\\Quarvane\\Velmora\\1.00.000]\r\n"
        u"\"InstallDir\"=\"C:\\\\\u30b2\u30fc\u30e0\"\r\n");
    // Signals held back here must not stay held back in Wine.
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &saved);
    const LiveRead live = read("found");
    sigprocmask(SIG_SETMASK, &saved, nullptr);

    ASSERT_EQ(live.result, LiveRead::Result::found) << live.detail;
    EXPECT_EQ(live.value, (RegistryValue{1, "C:\\\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\0"s}));
    const std::string log = readAll(log_);
    // The prefix, quiet Wine, no prefix update, no architecture forced; the export command.
    EXPECT_NE(log.find(prefix_.string() +
                       "|-all|wineboot.exe=d;winemenubuilder.exe=d|unset|reg export "
                       "HKEY_LOCAL_MACHINE\\Software\\Quarvane\\Velmora\\1.00.000 \\\\?\\unix"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("value.reg /reg:32 /y"), std::string::npos) << log;
    EXPECT_NE(log.find("sigblk=0000000000000000"), std::string::npos) << log;
    EXPECT_NE(log.find("stdin=/dev/null"), std::string::npos) << log;
    const std::string pid = readAll(pidFile_).substr(0, readAll(pidFile_).find('\n'));
    EXPECT_NE(log.find("pgrp=" + pid + " self=" + pid), std::string::npos)
        << "its own process group: " << log;
}

TEST_F(LiveRegistry, TellsAMissingValueFromWineNotRunning) {
    std::ofstream(export_, std::ios::binary) << winetest::utf16File(
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_LOCAL_MACHINE\\Software\\Quarvane\\Velmora\\1.00.000]\r\n\"Other\"=\"x\"\r\n");
    struct Case {
        const char* mode;
        LiveRead::Result result;
        const char* detail;
        // Only the hanging stand-in waits out its limit; the others get room for a busy machine.
        std::chrono::milliseconds limit = 10s;
    };
    const Case cases[] = {
        {"found", LiveRead::Result::missing, ""},
        {"missing", LiveRead::Result::missing, ""},
        {"broken", LiveRead::Result::unusable,
         "did not run in the prefix: wine client error:0: version mismatch"},
        {"hang", LiveRead::Result::failed, "gave no answer within 1 s", 800ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const LiveRead live = read(c.mode, false, sleepFor, c.limit);
        EXPECT_EQ(live.result, c.result);
        EXPECT_EQ(live.value, std::nullopt);
        EXPECT_NE(live.detail.find(c.detail), std::string::npos) << live.detail;
    }
    EXPECT_NE(readAll(log_).find("/reg:64 /y"), std::string::npos);
}

TEST_F(LiveRegistry, AnInterruptedWaitEndsWine) {
    // The interruption comes once the stand-in has said who it is, however long a busy machine
    // takes to start it; the limit only keeps a broken test from hanging.
    const LiveRead live = read(
        "hang", true,
        [&](std::chrono::milliseconds) {
            std::error_code error;
            if (fs::file_size(pidFile_, error) > 0 && !error) return false;
            return sleepFor(20ms);
        },
        20s);
    EXPECT_EQ(live.result, LiveRead::Result::interrupted);
    const pid_t child = std::stoi(readAll(pidFile_));
    EXPECT_EQ(::kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the child was ended and reaped";
}

// Every Wine program that cannot start for the machine's reasons, as a player meets them: a
// loader built for a machine this kernel does not run (Exec format error), a script whose
// interpreter is missing, and a wrapper script (Debian's wine) whose exec of such a loader
// fails. Each is passed over, named, for the next; the first that runs answers.
TEST_F(LiveRegistry, PassesOverAWineThatCannotRunHere) {
    std::ofstream(export_, std::ios::binary) << winetest::utf16File(
        u"Windows Registry Editor Version 5.00\r\n\r\n"
        u"[HKEY_LOCAL_MACHINE\\Software\\Quarvane\\Velmora\\1.00.000]\r\n"
        u"\"InstallDir\"=\"C:\\\\Live\"\r\n");
    const fs::path foreign = scratch_.path() / "foreign-loader";
    fs::copy_file("/bin/true", foreign);
    {
        // e_machine, at offset 18: a machine no kernel here runs.
        std::fstream elf(foreign, std::ios::in | std::ios::out | std::ios::binary);
        elf.seekp(18);
        elf.write("\xfe\xca", 2);
    }
    const fs::path noInterpreter = scratch_.path() / "no-interpreter";
    std::ofstream(noInterpreter) << "#!/nonexistent/sh\n";
    fs::permissions(noInterpreter, fs::perms::owner_all);
    const fs::path wrapper = scratch_.path() / "wrapper";
    winetest::writeScript(wrapper, "exec " + foreign.string() + " \"$@\"\n");

    std::vector<std::string> passedOver;
    const ScopedVariable modeVariable("FAKE_WINE_MODE", "found");
    const LiveRead live = readThroughFirstWine(
        {foreign.string(), noInterpreter.string(), wrapper.string(), wine_.string()},
        prefix_.string(), key_, "InstallDir", true, sleepFor, 10s,
        [&](std::string_view line) { passedOver.emplace_back(line); });
    ASSERT_EQ(live.result, LiveRead::Result::found) << live.detail;
    EXPECT_EQ(live.value, (RegistryValue{1, "C:\\Live\0"s}));
    EXPECT_EQ(live.wine, wine_.string());
    ASSERT_EQ(passedOver.size(), 3u);
    EXPECT_EQ(passedOver[0],
              "passing over " + foreign.string() + " cannot run here (Exec format error)");
    EXPECT_EQ(passedOver[1],
              "passing over " + noInterpreter.string() +
                  " cannot run here (No such file or directory)");
    EXPECT_NE(passedOver[2].find("passing over " + wrapper.string() + " cannot run here ("),
              std::string::npos)
        << passedOver[2];
    EXPECT_NE(passedOver[2].find("Exec format error)"), std::string::npos) << passedOver[2];
}

// When none runs, the failure names every one and why; one that is asked and hangs ends the
// search, since the next would wait on the same server.
TEST_F(LiveRegistry, NoWineLeftOrOneThatHangsEndsTheSearch) {
    const fs::path other = scratch_.path() / "other-wine";
    winetest::writeScript(other, "echo asked >>\"$FAKE_WINE_LOG.other\"; exit 127\n");
    {
        const ScopedVariable modeVariable("FAKE_WINE_MODE", "broken");
        const LiveRead live = readThroughFirstWine({wine_.string(), other.string()},
                                                   prefix_.string(), key_, "InstallDir", true,
                                                   sleepFor, 10s, [](std::string_view) {});
        EXPECT_EQ(live.result, LiveRead::Result::failed);
        EXPECT_EQ(live.detail, wine_.string() +
                                   " did not run in the prefix: wine client error:0: version "
                                   "mismatch 756/758.; " +
                                   other.string() + " cannot run here");
    }
    fs::remove(log_.string() + ".other");
    {
        const ScopedVariable modeVariable("FAKE_WINE_MODE", "hang");
        const LiveRead live = readThroughFirstWine({wine_.string(), other.string()},
                                                   prefix_.string(), key_, "InstallDir", true,
                                                   sleepFor, 800ms, [](std::string_view) {});
        EXPECT_EQ(live.result, LiveRead::Result::failed);
        EXPECT_NE(live.detail.find("gave no answer within"), std::string::npos) << live.detail;
        EXPECT_FALSE(fs::exists(log_.string() + ".other"));
    }
    const LiveRead none = readThroughFirstWine({}, prefix_.string(), key_, "InstallDir", true,
                                               sleepFor, 1s, [](std::string_view) {});
    EXPECT_EQ(none.result, LiveRead::Result::failed);
}

TEST(WineProgram, FoundAsWineTricksFindsItAndTriedInTurn) {
    ScratchDir scratch("wine-find");
    const fs::path bin = scratch.path() / "bin";
    fs::create_directories(bin);
    winetest::writeScript(bin / "wine64", "exit 0\n");
    winetest::writeScript(scratch.path() / "my-wine", "exit 0\n");
    std::ofstream(bin / "wine") << "not executable";
    // Wine's own loaders come last, where this machine has them.
    const auto outsideBin = [&](const std::vector<std::string>& found, std::size_t from) {
        for (std::size_t i = from; i < found.size(); ++i)
            EXPECT_EQ(found[i].rfind("/usr/lib/wine/", 0), 0u) << found[i];
    };
    {
        const ScopedVariable path("PATH", bin.string());
        const ScopedVariable wine("WINE", "");
        const std::vector<std::string> found = findWinePrograms();
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found[0], (bin / "wine64").string());
        outsideBin(found, 1);
    }
    {
        // wine before wine64; a second name for the same file is not tried twice.
        winetest::writeScript(bin / "wine", "exit 0\n");
        fs::create_directories(scratch.path() / "bin2");
        fs::create_symlink(bin / "wine", scratch.path() / "bin2" / "wine64");
        const ScopedVariable path("PATH", (scratch.path() / "bin2").string() + ":" + bin.string());
        const ScopedVariable wine("WINE", "");
        const std::vector<std::string> found = findWinePrograms();
        ASSERT_GE(found.size(), 1u);
        EXPECT_EQ(found[0], (bin / "wine").string());
        outsideBin(found, 1);
    }
    {
        // WINE alone, when set.
        const ScopedVariable path("PATH", bin.string());
        const ScopedVariable wine("WINE", (scratch.path() / "my-wine").string());
        EXPECT_EQ(findWinePrograms(),
                  (std::vector<std::string>{(scratch.path() / "my-wine").string()}));
    }
    {
        const ScopedVariable path("PATH", bin.string());
        const ScopedVariable wine("WINE", "wine64");
        EXPECT_EQ(findWinePrograms(), (std::vector<std::string>{(bin / "wine64").string()}));
    }
    {
        // A WINE that names nothing runnable means no Wine, not some other one.
        const ScopedVariable path("PATH", bin.string());
        const ScopedVariable wine("WINE", (scratch.path() / "none").string());
        EXPECT_EQ(findWinePrograms(), std::vector<std::string>{});
    }
    {
        // The working directory is never searched.
        const ScopedVariable path("PATH", ":relative");
        const ScopedVariable wine("WINE", "");
        outsideBin(findWinePrograms(), 0);
    }
}

}  // namespace
}  // namespace velmora::wine
