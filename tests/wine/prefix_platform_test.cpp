#include "platform/wine/WinePrefixPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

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
    bool isReachedBy(const std::string& path) override {
        calls_.push_back("reached " + path_ + " " + path);
        return true;
    }

private:
    std::vector<std::string>& calls_;
    std::string path_;
};

// Records what reaches the host and answers every call with success.
class RecordingHost final : public Platform {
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
    std::unique_ptr<File> createNew(const std::string& path, File* modelledOn) override {
        calls.push_back("create " + path + (modelledOn ? " like a host file" : ""));
        return std::make_unique<RecordingFile>(calls, path);
    }
    bool findFirst(const std::string& pattern) override {
        calls.push_back("find " + pattern);
        return true;
    }
    bool readRegistryValue(Hive, const std::string& keyPath, const std::string&, char*,
                           std::size_t, std::size_t&) override {
        calls.push_back("registry " + keyPath);
        return true;
    }
    std::optional<Payload> loadPayload(std::uint32_t payloadId) override {
        calls.push_back("payload " + std::to_string(payloadId));
        return Payload{};
    }
    void showMessage(std::string_view cp932Text, MessageIcon icon) override {
        calls.push_back("message " + std::string(cp932Text) + " " +
                        std::to_string(static_cast<std::uint32_t>(icon)));
    }
};

class WinePrefixPlatformTest : public testing::Test {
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

TEST_F(WinePrefixPlatformTest, HandsMappedPathsToTheHost) {
    WinePrefixPlatform platform(prefix_.string(), recorder_);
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
    EXPECT_FALSE(archive->rename(R"(Q:\Games\Velmora\Data\Data09.bak)"));
    EXPECT_TRUE(platform.loadPayload(150).has_value());
    platform.showMessage("done", MessageIcon::information);

    EXPECT_EQ(recorder_.calls,
              (std::vector<std::string>{
                  "open " + data + "Data09.pak",
                  "open for update " + data + "Data09.pak",
                  "create " + data + "Data09.pak.tmp like a host file",
                  "copy from " + data + "Data09.pak to " + data + "Data09.pak.tmp",
                  "rename " + data + "Data09.pak " + data + "Data09.bak",
                  "reached " + data + "Data09.pak " + data + "Data09.pak",
                  "remove " + data + "Data09.pak.tmp",
                  "payload 150",
                  "message done 64",
              }));
}

TEST_F(WinePrefixPlatformTest, PathsOnNoDriveNeverReachTheHost) {
    WinePrefixPlatform platform(prefix_.string(), recorder_);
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

TEST_F(WinePrefixPlatformTest, SearchesThePrefixItself) {
    WinePrefixPlatform platform(prefix_.string(), recorder_);
    EXPECT_TRUE(platform.findFirst(R"(c:\games\velmora\data\*.PAK)"));
    EXPECT_FALSE(platform.findFirst(R"(C:\Games\Velmora\Data\*.bak)"));
    EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(WinePrefixPlatformTest, ReadsTheRegistryFreshlyWithinTheBufferSize) {
    WinePrefixPlatform platform(prefix_.string(), recorder_);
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

TEST_F(WinePrefixPlatformTest, UnreadableRegistriesAreNotFound) {
    char buffer[64];
    std::size_t delivered = 0;
    const auto read = [&](const std::string& prefix) {
        WinePrefixPlatform platform(prefix, recorder_);
        return platform.readRegistryValue(Hive::localMachine, installKey, "InstallDir", buffer,
                                          sizeof buffer, delivered);
    };
    EXPECT_FALSE(read((root_ / "no-such-prefix").string()));
    EXPECT_FALSE(read(""));
    fs::create_directory(prefix_ / "system.reg");
    EXPECT_FALSE(read(prefix_.string()));
}

}  // namespace
}  // namespace velmora
