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

// Records what reaches the host and answers every call with success.
class RecordingHost final : public Platform {
public:
    std::vector<std::string> calls;

    std::unique_ptr<File> openForReading(const std::string& path) override {
        calls.push_back("open " + path);
        return nullptr;
    }
    std::unique_ptr<File> createForWriting(const std::string& path) override {
        calls.push_back("create " + path);
        return nullptr;
    }
    bool renameFile(const std::string& oldPath, const std::string& newPath) override {
        calls.push_back("rename " + oldPath + " " + newPath);
        return true;
    }
    bool deleteFile(const std::string& path) override {
        calls.push_back("delete " + path);
        return true;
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

    EXPECT_EQ(platform.openForReading(R"(C:\GAMES\velmora\data\DATA09.PAK)"), nullptr);
    EXPECT_EQ(platform.createForWriting(R"(C:\Games\Velmora\Data\Data09.pak.tmp)"), nullptr);
    EXPECT_TRUE(platform.renameFile(R"(c:\games\velmora\data\data09.pak)",
                                    R"(C:\Games\Velmora\Data\Data09.bak)"));
    EXPECT_TRUE(platform.deleteFile(R"(C:/Games/Velmora/Data/data09.pak)"));
    EXPECT_TRUE(platform.loadPayload(150).has_value());
    platform.showMessage("done", MessageIcon::information);

    EXPECT_EQ(recorder_.calls,
              (std::vector<std::string>{
                  "open " + data + "Data09.pak",
                  "create " + data + "Data09.pak.tmp",
                  "rename " + data + "Data09.pak " + data + "Data09.bak",
                  "delete " + data + "Data09.pak",
                  "payload 150",
                  "message done 64",
              }));
}

TEST_F(WinePrefixPlatformTest, PathsOnNoDriveNeverReachTheHost) {
    WinePrefixPlatform platform(prefix_.string(), recorder_);
    const std::string onC = R"(C:\Games\Velmora\Data\Data09.pak)";
    const std::string onQ = R"(Q:\Games\Velmora\Data\Data09.pak)";

    EXPECT_EQ(platform.openForReading(onQ), nullptr);
    EXPECT_EQ(platform.createForWriting(onQ), nullptr);
    EXPECT_FALSE(platform.renameFile(onC, onQ));
    EXPECT_FALSE(platform.renameFile(onQ, onC));
    EXPECT_FALSE(platform.deleteFile(R"(\\server\share\Data09.pak)"));
    EXPECT_FALSE(platform.findFirst(R"(Q:\*)"));
    EXPECT_TRUE(recorder_.calls.empty());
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
