#include "platform/wine/WinePrefix.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "WineTestSupport.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace std::chrono_literals;

// A file of the recording host: what is asked of its names is recorded too.
class RecordingFile final : public File {
public:
    RecordingFile(std::vector<std::string>& calls, std::string path)
        : calls_(calls), path_(std::move(path)) {}
    std::uint64_t length() override { return 0; }
    std::size_t readAt(std::uint64_t, void*, std::size_t) override { return 0; }
    void writeAt(std::uint64_t, const void*, std::size_t) override {}
    void copyFrom(File& source, std::uint64_t, std::uint64_t, std::uint64_t) override {
        calls_.push_back("copy from " + static_cast<RecordingFile&>(source).path_ + " to " + path_);
    }
    void flush() override {}
    void close() override {}
    bool rename(const std::string& newPath) override {
        calls_.push_back("rename " + path_ + " " + newPath);
        return true;
    }
    bool removeName() override {
        calls_.push_back("remove " + path_);
        return true;
    }
    bool discard() override {
        calls_.push_back("discard " + path_);
        return true;
    }
    std::string lastFailure() const override { return {}; }
    bool lastFailureWasForRoom() const override { return false; }
    bool isReachedBy(const std::string& path) override {
        calls_.push_back("reached " + path_ + " " + path);
        return true;
    }

private:
    std::vector<std::string>& calls_;
    std::string path_;
};

// Records what reaches the host and answers every call with success.
class RecordingHost final : public FileSystem, public HostInterface {
public:
    std::vector<std::string> calls;

    std::unique_ptr<File> openForReading(const std::string& path, OpenFailure*) override {
        calls.push_back("open " + path);
        return std::make_unique<RecordingFile>(calls, path);
    }
    std::unique_ptr<File> openForUpdate(const std::string& path, OpenFailure*) override {
        calls.push_back("open for update " + path);
        return std::make_unique<RecordingFile>(calls, path);
    }
    std::unique_ptr<File> createNew(const std::string& path, File* modelledOn, OpenFailure*) override {
        calls.push_back("create " + path + (modelledOn ? " like a host file" : ""));
        return std::make_unique<RecordingFile>(calls, path);
    }
    bool findFirst(const std::string& path) override {
        calls.push_back("find " + path);
        return true;
    }
    void explain(std::string_view line) override { lines.emplace_back(line); }
    // To `traceTo` when it is set, else with the explanations.
    void trace(std::string_view line) override {
        (traceTo != nullptr ? *traceTo : lines).emplace_back(line);
    }

    std::vector<std::string> lines;
    std::vector<std::string>* traceTo = nullptr;

    // The lines as one text, for looking for a phrase.
    std::string said() const {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
};

class WinePrefixTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(fs::temp_directory_path()) /
                ("velmora-wine-platform-" + std::to_string(std::random_device{}()));
        prefix_ = root_ / "prefix";
        fs::create_directories(prefix_ / "dosdevices");
        fs::create_directories(prefix_ / "drive_c" / "Games" / "Velmora" / "Data");
        fs::create_directory_symlink("../drive_c", prefix_ / "dosdevices" / "c:");
        std::ofstream(prefix_ / "drive_c" / "Games" / "Velmora" / "Data" / "Data09.pak") << "x";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    void writeSystemReg(const std::string& body) {
        std::ofstream(prefix_ / "system.reg", std::ios::binary)
            << "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n"
            << body;
    }

    std::string host(const std::string& relative) const { return (prefix_ / relative).string(); }

    fs::path root_;
    fs::path prefix_;
    RecordingHost recorder_;
};

const std::string installKey = R"(Software\Quarvane\Velmora\1.00.000)";
const std::string installSection =
    R"([Software\\Wow6432Node\\Quarvane\\Velmora\\1.00.000] 1733900000)" "\n"
    R"("InstallDir"="C:\\Games\\Velmora")" "\n";

// Reads the install directory through `platform`, which must refuse the registry for
// `reason`, saying `said`.
void expectRefusal(WinePrefix& platform, wine::UnusableRegistry::Reason reason,
                   const std::string& said) {
    char buffer[64];
    std::size_t delivered = 0;
    try {
        platform.readRegistryValue(Hive::localMachine, installKey, "InstallDir", buffer,
                                   sizeof buffer, delivered);
        ADD_FAILURE() << "not refused";
    } catch (const wine::UnusableRegistry& refused) {
        EXPECT_EQ(refused.reason(), reason);
        EXPECT_NE(std::string(refused.what()).find(said), std::string::npos) << refused.what();
    }
}

TEST_F(WinePrefixTest, HandsMappedPathsToTheHost) {
    WinePrefix platform(prefix_.string(), recorder_, recorder_);
    const std::string data = host("dosdevices/c:/Games/Velmora/Data/");

    EXPECT_NE(platform.openForReading(R"(C:\GAMES\velmora\data\DATA09.PAK)"), nullptr);
    auto archive = platform.openForUpdate(R"(c:\games\velmora\data\data09.pak)");
    ASSERT_NE(archive, nullptr);
    auto created = platform.createNew(R"(C:\Games\Velmora\Data\Data09.pak.tmp)", archive.get());
    ASSERT_NE(created, nullptr);
    created->copyFrom(*archive, 0, 0, 1);
    EXPECT_TRUE(archive->rename(R"(C:\Games\Velmora\Data\Data09.bak)"));
    EXPECT_TRUE(archive->isReachedBy(R"(C:/Games/Velmora/Data/data09.pak)"));
    EXPECT_TRUE(created->removeName());
    EXPECT_TRUE(created->discard());
    EXPECT_FALSE(archive->rename(R"(Q:\Games\Velmora\Data\Data09.bak)"));

    EXPECT_EQ(recorder_.calls,
              (std::vector<std::string>{
                  "open " + data + "Data09.pak",
                  "open for update " + data + "Data09.pak",
                  "create " + data + "Data09.pak.tmp like a host file",
                  "copy from " + data + "Data09.pak to " + data + "Data09.pak.tmp",
                  "rename " + data + "Data09.pak " + data + "Data09.bak",
                  "reached " + data + "Data09.pak " + data + "Data09.pak",
                  "remove " + data + "Data09.pak.tmp",
                  "discard " + data + "Data09.pak.tmp",
              }));
}

TEST_F(WinePrefixTest, PathsOnNoDriveNeverReachTheHost) {
    WinePrefix platform(prefix_.string(), recorder_, recorder_);
    const std::string onC = R"(C:\Games\Velmora\Data\Data09.pak)";
    const std::string onQ = R"(Q:\Games\Velmora\Data\Data09.pak)";

    OpenFailure failure{};
    EXPECT_EQ(platform.openForReading(onQ, &failure), nullptr);
    EXPECT_EQ(failure, OpenFailure::missing);
    EXPECT_EQ(platform.openForUpdate(R"(\\server\share\Data09.pak)"), nullptr);
    EXPECT_EQ(platform.createNew(onQ, nullptr), nullptr);
    EXPECT_FALSE(platform.findFirst(R"(Q:\*)"));
    EXPECT_TRUE(recorder_.calls.empty());
    (void)onC;
}

TEST_F(WinePrefixTest, SearchesThePrefixItself) {
    WinePrefix platform(prefix_.string(), recorder_, recorder_);
    EXPECT_TRUE(platform.findFirst(R"(c:\games\velmora\data\*.PAK)"));
    EXPECT_FALSE(platform.findFirst(R"(C:\Games\Velmora\Data\*.bak)"));
    EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(WinePrefixTest, ReadsTheRegistryFreshlyWithinTheBufferSize) {
    WinePrefix platform(prefix_.string(), recorder_, recorder_);
    const std::string expected = "C:\\Games\\Velmora\0"s;
    char buffer[64] = {};
    std::size_t delivered = 99;

    EXPECT_FALSE(platform.readRegistryValue(Hive::localMachine, installKey, "InstallDir", buffer,
                                            sizeof buffer, delivered));
    writeSystemReg(installSection);
    EXPECT_FALSE(platform.readRegistryValue(Hive::localMachine, installKey, "InstallDir", buffer,
                                            expected.size() - 1, delivered));
    EXPECT_EQ(delivered, 99u);
    EXPECT_FALSE(platform.readRegistryValue(Hive::localMachine, installKey, "Missing", buffer,
                                            sizeof buffer, delivered));
    ASSERT_TRUE(platform.readRegistryValue(Hive::localMachine, installKey, "InstallDir", buffer,
                                           expected.size(), delivered));
    EXPECT_EQ(std::string(buffer, delivered), expected);
    EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(WinePrefixTest, MissingPrefixesAndRegistriesAreNotFoundAndSaySo) {
    fs::create_directories(root_ / "compatdata" / "4711" / "pfx");
    std::ofstream(root_ / "compatdata" / "4711" / "pfx" / "system.reg")
        << "WINE REGISTRY Version 2\n";
    std::ofstream(root_ / "a-file") << "x";
    struct Case {
        std::string prefix;
        std::string said;
    };
    const Case cases[] = {
        {(root_ / "no-such-prefix").string(),
         "no Wine prefix at " + (root_ / "no-such-prefix").string() +
             ": No such file or directory (set WINEPREFIX, or pass --prefix)"},
        {"", "no Wine prefix: no home directory is known"},
        {prefix_.string(), prefix_.string() + " has no system.reg: not a Wine prefix"},
        {(root_ / "compatdata" / "4711").string(),
         "its pfx folder is one (Proton's layout): pass --prefix " +
             (root_ / "compatdata" / "4711").string()},
        {(root_ / "a-file").string(), "not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        RecordingHost host;
        WinePrefix platform(c.prefix, host, host);
        char buffer[64];
        std::size_t delivered = 0;
        EXPECT_FALSE(platform.readRegistryValue(Hive::localMachine, installKey, "InstallDir",
                                                buffer, sizeof buffer, delivered));
        EXPECT_NE(host.said().find(c.said), std::string::npos) << host.said();
        EXPECT_TRUE(host.calls.empty());
    }
}

// Refused, not read: nothing under the name may stall the program or be taken for a
// registry, and the run must not go on as though the value were missing.
TEST_F(WinePrefixTest, RegistriesThatAreNoRegularFileOrTooLargeAreRefused) {
    const fs::path file = prefix_ / "system.reg";
    const auto makeSocket = [](const fs::path& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    };
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"a FIFO with no writer", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "is a FIFO"},
        {"a link to a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
             fs::create_symlink(root_ / "fifo", file);
         },
         "is a FIFO"},
        {"a directory", [&] { fs::create_directory(file); }, "is a directory"},
        {"a socket", [&] { makeSocket(file); }, "is a socket"},
        {"a file one byte over 64 MiB",
         [&] {
             std::ofstream(file) << "";
             fs::resize_file(file, (std::uintmax_t{64} << 20) + 1);
         },
         "is 67108865 bytes, more than a registry file of 67108864 bytes at most"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all(file, ignored);
        fs::remove(root_ / "fifo", ignored);
        c.make();
        RecordingHost host;
        WinePrefix platform(prefix_.string(), host, host);
        expectRefusal(platform, wine::UnusableRegistry::Reason::unsafeFile,
                      file.string() + " " + c.said);
    }
    // At the limit it is still a registry.
    fs::remove_all(file);
    writeSystemReg(installSection);
    fs::resize_file(file, std::uintmax_t{64} << 20);
    WinePrefix platform(prefix_.string(), recorder_, recorder_);
    char buffer[64];
    std::size_t delivered = 0;
    EXPECT_TRUE(platform.readRegistryValue(Hive::localMachine, installKey, "InstallDir", buffer,
                                           sizeof buffer, delivered));
}

TEST_F(WinePrefixTest, APrefixOfAnotherUserIsRefusedAsWineRefusesIt) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to hand the prefix to another user";
    writeSystemReg(installSection);
    ASSERT_EQ(::chown(prefix_.c_str(), 4242, 4242), 0);
    for (const bool given : {false, true}) {
        SCOPED_TRACE(given ? "install directory given" : "from the registry");
        WinePrefix platform(
            prefix_.string(), recorder_, recorder_,
            given ? WinePrefixOptions{.givenInstallDir = R"(C:\Games\Velmora)"} : WinePrefixOptions{});
        expectRefusal(platform, wine::UnusableRegistry::Reason::foreignPrefix,
                      prefix_.string() + " belongs to uid 4242, not to you (uid 0");
    }
}

// What was read is traced, shown only when asked for; why nothing was found is always said.
TEST_F(WinePrefixTest, TracesWhatItReadsAndSaysWhyNothing) {
    const std::string key64 = R"([Software\\Quarvane\\Velmora\\1.00.000] 1)" "\n";
    const std::string key32 = R"([Software\\Wow6432Node\\Quarvane\\Velmora\\1.00.000] 1)" "\n";
    const std::string reading =
        "reading InstallDir under HKLM\\Software\\Wow6432Node\\Quarvane\\Velmora\\1.00.000 from " +
        host("system.reg") + " (the 32-bit view of a 64-bit prefix, which the game reads)";
    struct Case {
        const char* what;
        std::string body;
        bool found;
        std::vector<std::string> traced;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"a string",
         key32 + R"("InstallDir"="C:\\Games\\Velmora")" "\n",
         true,
         {reading, R"(InstallDir = C:\Games\Velmora (REG_SZ))"},
         {}},
        {"a multi-string",
         key32 + R"("InstallDir"=str(7):"C:\\Games\0D:\\Other\0")" "\n",
         true,
         {R"(InstallDir = C:\Games (REG_MULTI_SZ, its first string))"},
         {}},
        {"a dword",
         key32 + "\"InstallDir\"=dword:0000002a\n",
         true,
         {"InstallDir = (REG_DWORD, 4 bytes: 2a 00 00 00)"},
         {}},
        {"an expandable string",
         key32 + R"("InstallDir"=str(2):"%ProgramFiles%\\Velmora")" "\n",
         true,
         {R"(InstallDir = %ProgramFiles%\Velmora (REG_EXPAND_SZ))"},
         {}},
        {"a qword",
         key32 + "\"InstallDir\"=hex(b):2a,00,00,00,00,00,00,00\n",
         true,
         {"InstallDir = (REG_QWORD, 8 bytes: 2a 00 00 00 00 00 00 00)"},
         {}},
        {"a type Windows has no name for",
         key32 + "\"InstallDir\"=hex(20):43,3a\n",
         true,
         {"InstallDir = (type 32, 2 bytes: 43 3a)"},
         {}},
        {"no key",
         R"([Software\\Quarvane] 1)" "\n",
         false,
         {reading},
         {"no key HKLM\\Software\\Wow6432Node\\Quarvane\\Velmora\\1.00.000 in " + host("system.reg")}},
        {"no value",
         key32 + R"("Other"="x")" "\n",
         false,
         {reading},
         {"the key HKLM\\Software\\Wow6432Node\\Quarvane\\Velmora\\1.00.000 in " +
          host("system.reg") + " has no value InstallDir"}},
        {"the 64-bit view only",
         key64 + R"("InstallDir"="D:\\Velmora")" "\n",
         false,
         {reading},
         {"no key HKLM\\Software\\Wow6432Node\\Quarvane\\Velmora\\1.00.000 in " + host("system.reg"),
          R"(the 64-bit view has InstallDir = D:\Velmora (REG_SZ), which the 32-bit game does not read (written without /reg:32?))"}},
        {"too long",
         key32 + "\"InstallDir\"=\"" + std::string(70, 'x') + "\"\n",
         false,
         {reading},
         {"InstallDir takes 71 bytes, more than the 64 the program reads"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeSystemReg(c.body);
        RecordingHost host;
        std::vector<std::string> traced;
        host.traceTo = &traced;
        WinePrefix platform(prefix_.string(), host, host, {.origin = "WINEPREFIX"});
        char buffer[64];
        std::size_t delivered = 0;
        EXPECT_EQ(platform.readRegistryValue(Hive::localMachine, installKey, "InstallDir", buffer,
                                             sizeof buffer, delivered),
                  c.found);
        ASSERT_FALSE(traced.empty());
        EXPECT_EQ(traced.front(), "prefix " + prefix_.string() + " (WINEPREFIX)");
        for (const std::string& line : c.traced)
            EXPECT_NE(std::find(traced.begin(), traced.end(), line), traced.end()) << line;
        // The reasons alone reach the host: a run that finds the value says nothing.
        EXPECT_EQ(host.lines.size(), c.said.size()) << host.said();
        for (const std::string& line : c.said)
            EXPECT_NE(std::find(host.lines.begin(), host.lines.end(), line), host.lines.end())
                << line << " not in:\n"
                << host.said();
    }
}

TEST_F(WinePrefixTest, AGivenInstallDirectoryAnswersWithoutTheRegistry) {
    WinePrefix platform(prefix_.string(), recorder_, recorder_,
                                {.givenInstallDir = R"(C:\Games\Velmora)"});
    char buffer[64];
    std::size_t delivered = 0;
    ASSERT_TRUE(platform.readRegistryValue(Hive::localMachine, installKey, "InstallDir", buffer,
                                           sizeof buffer, delivered));
    EXPECT_EQ(std::string(buffer, delivered), "C:\\Games\\Velmora\0"s);
    EXPECT_NE(recorder_.said().find(
                  "install directory C:\\Games\\Velmora as given; the registry is not read"),
              std::string::npos);
    // With no prefix at all, a host path still maps.
    RecordingHost host;
    WinePrefix bare("", host, host, {.givenInstallDir = R"(\\?\unix\tmp)"});
    ASSERT_TRUE(bare.readRegistryValue(Hive::localMachine, installKey, "InstallDir", buffer,
                                       sizeof buffer, delivered));
    EXPECT_TRUE(bare.findFirst(R"(\\?\unix\tmp)"));
}

TEST_F(WinePrefixTest, SaysOnceWhereEachSearchedPathLies) {
    WinePrefix platform(prefix_.string(), recorder_, recorder_);
    const std::string data = host("dosdevices/c:/Games/Velmora/Data/");
    EXPECT_TRUE(platform.findFirst(R"(C:\Games\Velmora\Data\Data09.pak)"));
    EXPECT_FALSE(platform.findFirst(R"(C:\Games\Velmora\Data\Data09.$$$)"));
    EXPECT_TRUE(platform.findFirst(R"(C:\Games\Velmora\Data\Data09.pak)"));
    EXPECT_FALSE(platform.findFirst(R"(Q:\Games\Velmora\Data\Data09.pak)"));
    EXPECT_EQ(recorder_.lines,
              (std::vector<std::string>{
                  R"(C:\Games\Velmora\Data\Data09.pak is )" + data + "Data09.pak",
                  R"(C:\Games\Velmora\Data\Data09.$$$ is )" + data + "Data09.$$$ (nothing there)",
                  R"(Q:\Games\Velmora\Data\Data09.pak lies on no drive of the prefix )" +
                      prefix_.string(),
              }));
}

// A stand-in for the prefix's running server: a child process holding the lock of its server
// directory. system.reg holds a stale value meanwhile.
class RunningServerTest : public WinePrefixTest {
protected:
    void SetUp() override {
        WinePrefixTest::SetUp();
        fs::create_directories(root_ / "tmp");
        lock_ = winetest::debianServerLock(prefix_, root_ / "tmp", "wine-test");
        server_.emplace(winetest::ServerStandIn::Sign::lock, lock_);
        writeSystemReg(staleSection);
    }
    void TearDown() override {
        server_.reset();
        WinePrefixTest::TearDown();
    }

    // The read, waiting `saveWait` for the server to save: short where the wait must run out,
    // long where something else must end it first, however slow a busy machine is meanwhile.
    // The stand-ins for Wine answer at once; only a hang would meet the default limit.
    std::optional<std::string> read(WinePrefixOptions options,
                                    std::chrono::milliseconds saveWait = 600ms) {
        options.saveWait = saveWait;
        WinePrefix platform(prefix_.string(), recorder_, recorder_, options);
        char buffer[64];
        std::size_t delivered = 0;
        if (!platform.readRegistryValue(Hive::localMachine, installKey, "InstallDir", buffer,
                                        sizeof buffer, delivered))
            return std::nullopt;
        return std::string(buffer, delivered);
    }

    std::string fakeWine(const std::string& exportBody, int exportStatus, int hostnameStatus = 0) {
        const fs::path exported = root_ / "export.reg";
        std::ofstream(exported, std::ios::binary)
            << winetest::utf16File(u"Windows Registry Editor Version 5.00\r\n\r\n" +
                                   std::u16string(exportBody.begin(), exportBody.end()));
        const fs::path wine = root_ / "wine";
        const std::string status = std::to_string(exportStatus);
        winetest::writeScript(wine, R"SH(
case "$1" in
  reg) target=$(printf '%s' "$4" | sed -e 's|^\\\\?\\unix||' -e 's|\\|/|g')
       [ )SH" + status + R"SH( = 0 ] && cat ')SH" +
                                        exported.string() + R"SH(' >"$target"
       exit )SH" + status + R"SH( ;;
  hostname) exit )SH" + std::to_string(hostnameStatus) +
                                        R"SH( ;;
esac
exit 1
)SH");
        return wine.string();
    }

    static constexpr auto staleSection = R"([Software\\Wow6432Node\\Quarvane\\Velmora\\1.00.000] 1)" "\n"
                                         R"("InstallDir"="C:\\Stale")" "\n";
    winetest::ScopedVariable tmpdir_{"TMPDIR", (fs::temp_directory_path()).string()};
    fs::path lock_;
    std::optional<winetest::ServerStandIn> server_;
};

TEST_F(RunningServerTest, AsksWineForTheLiveValue) {
    const winetest::ScopedVariable tmp("TMPDIR", (root_ / "tmp").string());
    const std::string wine = fakeWine(
        "[HKEY_LOCAL_MACHINE\\Software\\Quarvane\\Velmora\\1.00.000]\r\n\"InstallDir\"=\"C:"
        "\\\\Live\"\r\n",
        0);
    EXPECT_EQ(read({.winePrograms = {wine}}), "C:\\Live\0"s);
    EXPECT_NE(recorder_.said().find("the prefix's registry lives in its Wine server (pid " +
                                    std::to_string(server_->pid())),
              std::string::npos)
        << recorder_.said();
}

TEST_F(RunningServerTest, AValueMissingLiveIsMissingWhateverTheFileSays) {
    const winetest::ScopedVariable tmp("TMPDIR", (root_ / "tmp").string());
    const std::string wine = fakeWine("", 1);
    EXPECT_EQ(read({.winePrograms = {wine}}), std::nullopt);
    EXPECT_NE(recorder_.said().find(
                  "no value InstallDir under HKLM\\Software\\Quarvane\\Velmora\\1.00.000 "
                  "in the 32-bit view (read live)"),
              std::string::npos)
        << recorder_.said();
}

// A Wine that cannot run here (Debian's wine script on a kernel without 32-bit programs) is
// passed over, named, and the next answers; it is not tried again for the other view.
TEST_F(RunningServerTest, TheFirstWineThatRunsAnswers) {
    const winetest::ScopedVariable tmp("TMPDIR", (root_ / "tmp").string());
    const fs::path cannot = root_ / "wine-wrapper";
    const fs::path tries = root_ / "wrapper-tries";
    winetest::writeScript(cannot, "echo >>'" + tries.string() +
                                      "'\necho \"$0: exec: /usr/lib/wine/wine: Exec format "
                                      "error\" >&2\nexit 126\n");
    const std::string live = "[HKEY_LOCAL_MACHINE\\Software\\Quarvane\\Velmora\\1.00.000]\r\n"
                             "\"InstallDir\"=\"C:\\\\Live\"\r\n";
    EXPECT_EQ(read({.winePrograms = {cannot.string(), fakeWine(live, 0)}}), "C:\\Live\0"s);
    EXPECT_NE(recorder_.said().find("passing over " + cannot.string() +
                                    " cannot run here (" + cannot.string() +
                                    ": exec: /usr/lib/wine/wine: Exec format error)"),
              std::string::npos)
        << recorder_.said();

    fs::remove(tries);
    recorder_.lines.clear();
    const std::string missing = fakeWine("", 1);
    EXPECT_EQ(read({.winePrograms = {cannot.string(), missing}}), std::nullopt);
    EXPECT_NE(recorder_.said().find(missing + " answered"), std::string::npos) << recorder_.said();
    EXPECT_NE(recorder_.said().find("in the 32-bit view (read live)"), std::string::npos);
    EXPECT_EQ(fs::file_size(tries), 1u) << "the wrapper was tried again";
}

TEST_F(RunningServerTest, WithoutWineWaitsForTheServerToSave) {
    const winetest::ScopedVariable tmp("TMPDIR", (root_ / "tmp").string());
    struct Case {
        const char* what;
        std::vector<std::string> wines;
        std::function<void()> meanwhile;
        std::string said;
        std::string value;
    };
    const std::string fresh = R"([Software\\Wow6432Node\\Quarvane\\Velmora\\1.00.000] 2)" "\n"
                              R"("InstallDir"="C:\\Saved")" "\n";
    const Case cases[] = {
        {"the server saves", {},
         [&] {
             const fs::path next = prefix_ / "system.reg.new";
             std::ofstream(next) << "WINE REGISTRY Version 2\n\n#arch=win64\n\n" << fresh;
             fs::rename(next, prefix_ / "system.reg");
         },
         "the server saved the registry", "C:\\Saved\0"s},
        // A server saves as it ends; this stand-in has nothing to save.
        {"the server ends", {}, [&] { server_->end(); },
         "the server has ended, saving the registry", "C:\\Stale\0"s},
        {"Wine cannot ask it", {fakeWine("", 3, 1)}, [&] { server_->end(); },
         "did not run in the prefix; waiting for the server to save instead", "C:\\Stale\0"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeSystemReg(staleSection);
        server_.emplace(winetest::ServerStandIn::Sign::lock, lock_);
        recorder_.lines.clear();
        int pauses = 0;
        const auto value = read({.winePrograms = c.wines, .pause = [&](std::chrono::milliseconds) {
                                     if (++pauses == 2) c.meanwhile();
                                     return true;
                                 }},
                                60s);
        EXPECT_EQ(value, c.value);
        EXPECT_NE(recorder_.said().find("waiting up to 60 s for its Wine server (pid "),
                  std::string::npos)
            << recorder_.said();
        EXPECT_NE(recorder_.said().find(c.said), std::string::npos) << recorder_.said();
    }
}

TEST_F(RunningServerTest, NeverAnswersFromAFileTheServerMayStillRewrite) {
    const winetest::ScopedVariable tmp("TMPDIR", (root_ / "tmp").string());
    try {
        read({});
        ADD_FAILURE() << "answered from the stale file";
    } catch (const wine::UnusableRegistry& refused) {
        EXPECT_EQ(refused.reason(), wine::UnusableRegistry::Reason::serverBusy);
        EXPECT_NE(std::string(refused.what()).find("may be stale"), std::string::npos);
    }
    try {
        read({.pause = [](std::chrono::milliseconds) { return false; }});
        ADD_FAILURE() << "answered from the stale file";
    } catch (const wine::UnusableRegistry& refused) {
        EXPECT_EQ(refused.reason(), wine::UnusableRegistry::Reason::interrupted);
    }
}

}  // namespace
}  // namespace velmora
