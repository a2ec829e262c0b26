#include "platform/wine/WinePaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <system_error>

namespace velmora::wine {
namespace {

namespace fs = std::filesystem;

const std::string longName(255, 'l');

// A scratch directory with a fake prefix laid out as Wine lays one out.
class WinePrefixTree : public testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = fs::canonical(fs::temp_directory_path()) /
                ("velmora-wine-paths-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
        prefix_ = root_ / "prefix";
        fs::create_directories(prefix_ / "dosdevices");
        fs::create_directory_symlink("../drive_c", prefix_ / "dosdevices" / "c:");
        fs::create_directory_symlink("/", prefix_ / "dosdevices" / "z:");
        const fs::path c = prefix_ / "drive_c";
        fs::create_directories(c / "Games" / "Velmora" / "Data");
        fs::create_directories(c / "Games" / "Velmora" / "Empty");
        fs::create_directories(c / "ゲーム");
        fs::create_directories(c / "Été");
        fs::create_directories(c / longName);
        touch(c / "Games" / "Velmora" / "Data" / "Data09.pak");
        touch(c / "Games" / "Velmora" / "Data" / "Readme.txt");
        touch(c / "ゲーム" / "セーブ.dat");

        bare_ = root_ / "bare";
        fs::create_directories(bare_ / "dosdevices");
        fs::create_directories(bare_ / "drive_c" / "Games");
        fs::create_directory_symlink("../drive_c", bare_ / "dosdevices" / "c:");

        outside_ = root_ / "outside";
        fs::create_directories(outside_ / "Sub");
    }

    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    static void touch(const fs::path& file) { std::ofstream(file) << "x"; }

    static std::string underPrefix(const std::string& relative) {
        return (prefix_ / relative).string();
    }

    static inline fs::path root_;
    static inline fs::path prefix_;
    static inline fs::path bare_;
    static inline fs::path outside_;
};

// Moves into a directory for the length of a test, and back whatever the outcome.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const fs::path& dir) : saved_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~WorkingDirectory() {
        std::error_code ignored;
        fs::current_path(saved_, ignored);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    fs::path saved_;
};

struct PathCase {
    std::string windowsPath;
    std::optional<std::string> underPrefix;  // nothing: not found
};

void expectMappings(const std::string& prefix, const std::vector<PathCase>& cases,
                    const fs::path& base) {
    for (const PathCase& c : cases) {
        std::optional<std::string> expected;
        if (c.underPrefix) expected = (base / *c.underPrefix).string();
        EXPECT_EQ(hostPathFor(prefix, c.windowsPath), expected) << c.windowsPath;
    }
}

TEST_F(WinePrefixTree, MapsDrivePathsMatchingEachComponentWithoutCase) {
    const std::string data = "dosdevices/c:/Games/Velmora/Data/";
    expectMappings(prefix_.string(),
                   {
                       {R"(C:\Games\Velmora\Data\Data09.pak)", data + "Data09.pak"},
                       {R"(c:\GAMES\velmora\dAtA\data09.PAK)", data + "Data09.pak"},
                       {R"(C:/Games/Velmora/Data/Data09.pak)", data + "Data09.pak"},
                       {R"(C:\Games\Velmora\Data\Data09.pak.bak)", data + "Data09.pak.bak"},
                       {R"(C:\games\Missing\SUB\File.txt)",
                        "dosdevices/c:/Games/Missing/SUB/File.txt"},
                       {R"(C:\Games\.\Velmora\..\Velmora\\Data\Data09.pak)", data + "Data09.pak"},
                       {R"(C:\..\..\games\)", "dosdevices/c:/Games"},
                       {R"(C:\)", "dosdevices/c:"},
                       {R"(C:\ゲーム\セーブ.DAT)", "dosdevices/c:/ゲーム/セーブ.dat"},
                       {R"(C:\éTÉ)", "dosdevices/c:/Été"},
                       {"C:\\" + std::string(255, 'L'), "dosdevices/c:/" + longName},
                       {R"(Z:\VelmoraNoSuchDir\x)", "dosdevices/z:/VelmoraNoSuchDir/x"},
                       {R"(Q:\Games)", std::nullopt},
                       {R"(\\server\share\Data09.pak)", std::nullopt},
                       // The verbatim and device forms that Win32 and Wine accept.
                       {R"(\\?\C:\GAMES\velmora\Data\Data09.pak)", data + "Data09.pak"},
                       {R"(\??\c:\Games\\Velmora\Data\Data09.pak)", data + "Data09.pak"},
                       {R"(\\?\C:\)", "dosdevices/c:"},
                       {R"(\\?\C:\Games\..\Games)", std::nullopt},
                       {R"(\\?\C:\.\Games)", std::nullopt},
                       {R"(\\?\C:)", std::nullopt},
                       {R"(\\?\C:Games)", std::nullopt},
                       {R"(\\?\Q:\Games)", std::nullopt},
                       {R"(\\?\UNC\server\share\Data09.pak)", std::nullopt},
                       {R"(\\?\unixx\tmp)", std::nullopt},
                       {R"(\\.\C:\Games\..\games\Velmora\Data\Data09.pak)", data + "Data09.pak"},
                       {R"(\\.\C:)", std::nullopt},
                       {R"(\\.\PhysicalDrive0)", std::nullopt},
                       {"", std::nullopt},
                       {std::string("C:\\Games\0x", 10), std::nullopt},
                   },
                   prefix_);
}

// Wine's name for the host's own root, with or without a prefix.
TEST_F(WinePrefixTree, UnixRootPathsNameHostFiles) {
    std::string inRoot = prefix_.string();
    for (char& c : inRoot) c = c == '/' ? '\\' : c;
    const std::string data = (prefix_ / "drive_c/Games/Velmora/Data").string();
    for (const std::string& prefix : {prefix_.string(), std::string()}) {
        SCOPED_TRACE(prefix);
        EXPECT_EQ(hostPathFor(prefix, R"(\\?\unix)" + inRoot + R"(\DRIVE_C\games\Velmora\Data)"),
                  data);
        EXPECT_EQ(hostPathFor(prefix, R"(\??\UNIX)" + inRoot + R"(\drive_c\Games\Velmora\Data\New)"),
                  data + "/New");
        EXPECT_EQ(hostPathFor(prefix, R"(\\?\unix\)"), "/");
        EXPECT_EQ(hostPathFor(prefix, R"(\\?\unix)"), std::nullopt);
        EXPECT_EQ(hostPathFor(prefix, R"(\\?\unix)" + inRoot + R"(\..\outside)"), std::nullopt);
        EXPECT_TRUE(anyEntryMatches(prefix, R"(\\?\unix)" + inRoot + R"(\drive_c\games\velmora\data\*.PAK)"));
        EXPECT_FALSE(anyEntryMatches(prefix, R"(\\?\unix)" + inRoot + R"(\drive_c\games\velmora\data\*.bak)"));
    }
}

TEST_F(WinePrefixTree, AnEmptyPrefixHoldsNothing) {
    const WorkingDirectory inPrefix(prefix_);
    EXPECT_EQ(hostPathFor("", R"(C:\Games)"), std::nullopt);
    EXPECT_FALSE(anyEntryMatches("", R"(C:\*)"));
}

TEST_F(WinePrefixTree, KeepsAVeryLongMissingPathAsGiven) {
    std::string windowsPath = "C:\\Games";
    std::string expected = "dosdevices/c:/Games";
    for (int depth = 0; depth < 64; ++depth) {
        windowsPath += "\\" + longName;
        expected += "/" + longName;
    }
    expectMappings(prefix_.string(), {{windowsPath, expected}}, prefix_);
}

TEST_F(WinePrefixTree, PathsWithoutDriveUseTheDriveHoldingTheWorkingDirectory) {
    const WorkingDirectory inGame(prefix_ / "drive_c" / "Games" / "Velmora");
    expectMappings(prefix_.string(),
                   {
                       {R"(\Games\Velmora\Data\Data09.pak)",
                        "dosdevices/c:/Games/Velmora/Data/Data09.pak"},
                       {R"(\Data\Data09.pak)", "dosdevices/c:/Data/Data09.pak"},
                       {R"(data\DATA09.PAK)", "dosdevices/c:/Games/Velmora/Data/Data09.pak"},
                       {R"(..\..\ゲーム)", "dosdevices/c:/ゲーム"},
                       {".", "dosdevices/c:/Games/Velmora"},
                       {"C:data", "dosdevices/c:/Games/Velmora/Data"},
                       {"z:VelmoraNoSuchDir", "dosdevices/z:/VelmoraNoSuchDir"},
                   },
                   prefix_);
}

TEST_F(WinePrefixTree, WorkingDirectoryOutsideDriveCFallsOnTheRootDrive) {
    const WorkingDirectory outside(outside_);
    const std::string here = "dosdevices/z:" + outside_.string();
    expectMappings(prefix_.string(),
                   {
                       {R"(SUB\f.txt)", here + "/Sub/f.txt"},
                       {R"(\VelmoraNoSuchDir)", "dosdevices/z:/VelmoraNoSuchDir"},
                       {R"(C:\Games)", "dosdevices/c:/Games"},
                   },
                   prefix_);
}

TEST_F(WinePrefixTree, WorkingDirectoryOnNoDriveLeavesDrivelessPathsUnfound) {
    const WorkingDirectory outside(outside_);
    expectMappings(bare_.string(),
                   {
                       {R"(\Data\Data09.pak)", std::nullopt},
                       {R"(Data09.pak)", std::nullopt},
                       {R"(C:Games)", "dosdevices/c:/Games"},
                   },
                   bare_);
}

TEST_F(WinePrefixTree, FindsWildcardMatchesWithoutCase) {
    struct Case {
        const char* pattern;
        bool found;
    };
    const Case cases[] = {
        {R"(C:\Games\Velmora\Data\*.pak)", true},
        {R"(c:\games\velmora\data\DATA??.PAK)", true},
        {R"(C:\Games\Velmora\Data\data09.pak)", true},
        {R"(C:\Games\Velmora\Data\*A*9*)", true},
        {R"(C:\Games\Velmora\Data\Data1?.pak)", false},
        {R"(C:\Games\Velmora\Data\Data09?.pak)", false},
        {R"(C:\Games\Velmora\Data\*.bak)", false},
        {R"(C:\Games\Velmora\Data\)", false},
        {R"(C:\Games\Velmora\Empty\*)", true},
        {R"(C:\Games\Velmora\Empty\*.*)", true},
        {R"(C:\Games\Velmora\Empty\*.pak)", false},
        {R"(C:\Games\Missing\*)", false},
        {R"(C:\Games\Velmora\Data\Data09.pak\*)", false},
        {R"(C:\*)", true},
        {R"(C:\*.*)", true},
        {R"(C:\?)", false},
        {R"(C:\ゲーム\*.DAT)", true},
        {R"(Q:\*)", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(anyEntryMatches(prefix_.string(), c.pattern), c.found) << c.pattern;
    }
}

TEST_F(WinePrefixTree, FindsRelativePatternsFromTheWorkingDirectory) {
    const WorkingDirectory inData(prefix_ / "drive_c" / "Games" / "Velmora" / "Data");
    EXPECT_TRUE(anyEntryMatches(prefix_.string(), "*.PAK"));
    EXPECT_TRUE(anyEntryMatches(prefix_.string(), "C:readme.*"));
    EXPECT_FALSE(anyEntryMatches(prefix_.string(), "*.bak"));
}

// --install-dir takes a Windows path inside the prefix, or else a path of the host.
TEST(PathKinds, WindowsPathsNameADriveOrHoldABackslash) {
    struct Case {
        const char* path;
        bool windows;
    };
    const Case cases[] = {
        {"C:\\Games\\Velmora", true},
        {"d:", true},
        {"Z:/home/player/Velmora", true},
        {"Games\\Velmora", true},
        {"\\\\?\\unix\\home", true},
        {"/home/player/Games/Velmora", false},
        {"Games/Velmora", false},
        {"./C:", false},
        {"1:x", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isWindowsPath(c.path), c.windows) << c.path;
}

TEST(NameComparison, FoldsLettersOfCommonScripts) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"Data09.PAK", "data09.pak", true},
        {"Data09.pak", "Data09.pa", false},
        {"ÉTÉ Ÿ Œuvre", "été ÿ œuvre", true},
        {"ΩΜΈΓΑ", "ωμέγα", true},
        {"ЁЖИК", "ёжик", true},
        {"ＶＥＬＭＯＲＡ", "ｖｅｌｍｏｒａ", true},
        {"ＶＥＬＭＯＲＡ", "VELMORA", false},
        {"ゲーム", "ゲーム", true},
        {"ゲーム", "ケーム", false},
        {"\xff", "\xff", true},
        {"\xff", "\xfe", false},
        {"\xC3\xA9", "\xe9", false},
        {"\xC3", "\xC3\xA9", false},
        {"\xE3\x82", "\xE3\x82", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equalIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
}

TEST(NameComparison, MatchesWindowsWildcards) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const Case cases[] = {
        {"*", "", true},
        {"*", "anything", true},
        {"?", "", false},
        {"?", "é", true},
        {"??", "é", false},
        {"*.pak", "Data09.PAK", true},
        {"*.pak", "Data09.pak.bak", false},
        {"*a*b", "aXbYb", true},
        {"*a*b", "aXbYc", false},
        {"D*9.P?K", "data09.pak", true},
        {"***x", "x", true},
        {"ゲ?ム*", "ゲーム.dat", true},
        {"ÉT*", "été", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
    }
}

}  // namespace
}  // namespace velmora::wine
