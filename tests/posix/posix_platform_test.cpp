#include "platform/posix/PosixPlatform.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmora {
namespace {

class TestPlatform final : public PosixPlatform {
public:
    void showMessage(std::string_view, MessageIcon) override {}
};

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PosixPlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmora-posix-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    TestPlatform platform_;
    std::string dir_;
};

// Another process keeps the file open until release() (or the end of the test).
class Holder {
public:
    Holder(const std::string& path, bool withLock) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            const int fd = ::open(path.c_str(), O_RDONLY);
            const bool held = fd >= 0 && (!withLock || ::flock(fd, LOCK_EX) == 0);
            const char status = held ? '+' : '-';
            (void)!::write(ready[1], &status, 1);
            char ignored;
            (void)!::read(release_[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        char status = '-';
        held_ = ::read(ready[0], &status, 1) == 1 && status == '+';
        ::close(ready[0]);
    }
    ~Holder() { release(); }
    bool held() const { return held_; }
    void release() {
        if (pid_ <= 0) return;
        ::close(release_[1]);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool held_ = false;
};

TEST_F(PosixPlatformTest, OpenInThisProcessExcludesEveryOtherOpenUntilClosed) {
    const std::string file = path("archive.pak");
    writeFile(file, "contents");

    auto first = platform_.openForReading(file);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(platform_.openForReading(file), nullptr);
    EXPECT_EQ(platform_.createForWriting(file), nullptr);
    EXPECT_EQ(readFile(file), "contents");

    first->close();
    EXPECT_NE(platform_.openForReading(file), nullptr);
}

TEST_F(PosixPlatformTest, FileHeldByAnotherProcessIsNeitherOpenedNorTruncated) {
    for (const bool withLock : {false, true}) {
        SCOPED_TRACE(withLock ? "holder with flock" : "holder with plain open");
        const std::string file = path("held.pak");
        writeFile(file, "held contents");

        Holder holder(file, withLock);
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(platform_.openForReading(file), nullptr);
        EXPECT_EQ(platform_.createForWriting(file), nullptr);
        EXPECT_EQ(readFile(file), "held contents");

        holder.release();
        EXPECT_NE(platform_.openForReading(file), nullptr);
    }
}

TEST_F(PosixPlatformTest, OpenForReadingRefusesWhatIsNotAnExistingRegularFile) {
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0666), 0);
    for (const char* name : {"missing", "folder", "pipe"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform_.openForReading(path(name)), nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists(path("missing")));
}

TEST_F(PosixPlatformTest, WrittenBytesReadBackAndReadStopsShortAtTheEnd) {
    const std::string file = path("out.pak");
    writeFile(file, std::string(4 * 65536, 'o'));
    const std::string first = "header|";
    const std::string second(3 * 65536 + 5, 'x');

    auto out = platform_.createForWriting(file);
    ASSERT_NE(out, nullptr);
    out->write(first.data(), first.size());
    out->write(second.data(), second.size());
    out->flush();
    out->close();

    auto in = platform_.openForReading(file);
    ASSERT_NE(in, nullptr);
    const std::string expected = first + second;
    EXPECT_EQ(in->length(), expected.size());
    std::vector<char> buffer(expected.size() + 100);
    ASSERT_EQ(in->read(buffer.data(), buffer.size()), expected.size());
    EXPECT_EQ(std::string(buffer.data(), expected.size()), expected);
    EXPECT_EQ(in->read(buffer.data(), buffer.size()), 0u);
    in->close();
}

TEST_F(PosixPlatformTest, WriteToAFullDeviceRaisesDiskFull) {
    auto out = platform_.createForWriting("/dev/full");
    if (!out) GTEST_SKIP() << "/dev/full cannot be opened here";
    const char byte = 0;
    try {
        out->write(&byte, 1);
        FAIL() << "the write succeeded";
    } catch (const FileError& error) {
        EXPECT_EQ(error.osError(), ENOSPC);
        EXPECT_EQ(error.fileName(), "/dev/full");
    }
}

TEST_F(PosixPlatformTest, RenameNeverReplacesAndDeleteReportsWhetherItRemoved) {
    const std::string source = path("source");
    const std::string target = path("target");
    writeFile(source, "source contents");
    writeFile(target, "target contents");

    EXPECT_FALSE(platform_.renameFile(source, target));
    EXPECT_EQ(readFile(source), "source contents");
    EXPECT_EQ(readFile(target), "target contents");

    EXPECT_TRUE(platform_.deleteFile(target));
    EXPECT_FALSE(platform_.deleteFile(target));

    EXPECT_TRUE(platform_.renameFile(source, target));
    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_EQ(readFile(target), "source contents");
    EXPECT_FALSE(platform_.renameFile(source, path("elsewhere")));
}

TEST_F(PosixPlatformTest, FindFirstMatchesWindowsWildcardsInTheLastComponent) {
    writeFile(path("Velmora.pak"), "");
    writeFile(path("café"), "");
    writeFile(path("[a]"), "");
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0777), 0);
    writeFile(path("sub/data.bin"), "");
    ASSERT_EQ(::mkdir(path("empty").c_str(), 0777), 0);

    const struct {
        const char* pattern;
        bool found;
    } cases[] = {
        {"Velmora.pak", true},  {"velmora.pak", false}, {"Missing.pak", false},
        {"*", true},            {"*.pak", true},        {"V*a*.p*k", true},
        {"*.pa", false},        {"Velmora.pa?", true},  {"Velmora.p?", false},
        {"caf?", true},         {"[a]", true},          {"[?]", true},
        {"sub/*.bin", true},    {"sub/d?ta.*", true},   {"sub/*.pak", false},
        {"sub", true},          {"s?b", true},          {"sub/", false},
        {"empty/*", false},     {"missing/*", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(platform_.findFirst(path(c.pattern)), c.found);
    }
}

}  // namespace
}  // namespace velmora
