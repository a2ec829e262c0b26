#include "platform/posix/PosixFiles.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmora {
namespace {

// The host's files, keeping what they say.
class ObservedFiles {
public:
    std::vector<std::string> explanations;

    std::unique_ptr<File> openForReading(const std::string& path, OpenFailure* failure = nullptr) {
        return files_.openForReading(path, failure);
    }
    std::unique_ptr<File> openForUpdate(const std::string& path, OpenFailure* failure = nullptr) {
        return files_.openForUpdate(path, failure);
    }
    std::unique_ptr<File> createNew(const std::string& path, File* modelledOn,
                                    OpenFailure* failure = nullptr) {
        return files_.createNew(path, modelledOn, failure);
    }
    bool findFirst(const std::string& pattern) { return files_.findFirst(pattern); }

private:
    PosixFiles files_{[this](std::string_view line) { explanations.emplace_back(line); }};
};

void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PosixFilesTest : public ::testing::Test {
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

    ObservedFiles platform_;
    std::string dir_;
};

// Another process keeps the file open until release() (or the end of the test).
class Holder {
public:
    enum class Kind {
        open,   // a plain descriptor, as Wine's server or a native tool keeps
        flock,  // one locked as we lock
        lease,  // one with a write lease, as a file server or our own question holds it
    };
    Holder(const std::string& path, Kind kind) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release_[1]);
            // The break of the lease by an opener would end this process otherwise.
            std::signal(SIGIO, SIG_IGN);
            const int fd = ::open(path.c_str(), O_RDONLY);
            bool held = fd >= 0;
            if (held && kind == Kind::flock) held = ::flock(fd, LOCK_EX) == 0;
            if (held && kind == Kind::lease) held = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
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
    pid_t pid() const { return pid_; }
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

// Takes CAP_LEASE away from this process: then only the owner of a file may take a lease on
// it, and root asking about another user's file gets no answer from the kernel.
bool dropLeaseCapability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_TO_INDEX(CAP_LEASE)].effective &= ~CAP_TO_MASK(CAP_LEASE);
    data[CAP_TO_INDEX(CAP_LEASE)].permitted &= ~CAP_TO_MASK(CAP_LEASE);
    return ::syscall(SYS_capset, &header, data) == 0;
}

// How a process may ask about the other descriptors of a file.
enum class Asker {
    withLeases,     // the owner of the file: the kernel answers
    withoutLeases,  // neither its owner nor holding CAP_LEASE: the scan answers
};

// What opening `file` for update in a new process that asks as `asker` comes to:
// "opened", "held by <pid>", "held" (no one named) or "failed".
std::string openInAnotherProcess(const std::string& file, Asker asker) {
    int answer[2];
    if (::pipe(answer) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        std::string said = "could not drop CAP_LEASE";
        if (asker == Asker::withLeases || dropLeaseCapability()) {
            ObservedFiles platform;
            OpenFailure failure{};
            const bool opened = platform.openForUpdate(file, &failure) != nullptr;
            said = opened ? "opened" : failure == OpenFailure::held ? "held" : "failed";
            const std::string byProcess = "held open by process ";
            for (const std::string& line : platform.explanations) {
                const std::size_t at = line.find(byProcess);
                if (at != std::string::npos)
                    said += " by " + std::to_string(std::atol(line.c_str() + at + byProcess.size()));
            }
        }
        (void)!::write(answer[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status)) said += " (ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    return said;
}

// What the kernel answers a new process asking as `asker` for a lease on `file`, with no one
// else holding it: 0 when it grants it, else the error.
int leaseAnswer(const std::string& file, Asker asker) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (asker == Asker::withoutLeases && !dropLeaseCapability()) ::_exit(255);
        const int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0) ::_exit(254);
        ::_exit(::fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 253;
}

TEST_F(PosixFilesTest, OpenInThisProcessExcludesEveryOtherOpenUntilClosed) {
    const std::string file = path("archive.pak");
    writeFile(file, "contents");

    auto first = platform_.openForUpdate(file);
    ASSERT_NE(first, nullptr);
    OpenFailure failure{};
    EXPECT_EQ(platform_.openForReading(file, &failure), nullptr);
    EXPECT_EQ(failure, OpenFailure::held);
    EXPECT_EQ(platform_.openForUpdate(file), nullptr);
    EXPECT_EQ(platform_.createNew(file, nullptr), nullptr);
    EXPECT_EQ(readFile(file), "contents");

    first->close();
    EXPECT_NE(platform_.openForReading(file), nullptr);
}

// Another process's descriptor refuses the file, whether the kernel answers (a lease refused)
// or the scan alone does (no lease offered to the asker); the scan names the holder either
// way, except one that only our lock or its lease shows.
TEST_F(PosixFilesTest, FileHeldByAnotherProcessIsRefusedAndItsHolderNamed) {
    const std::string file = path("held.pak");
    writeFile(file, "held contents");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    const std::string spare = path("spare.pak");
    writeFile(spare, "spare");
    ASSERT_EQ(::chmod(spare.c_str(), 0644), 0);

    struct Case {
        Holder::Kind holder;
        Asker asker;
        bool named;
    } cases[] = {
        {Holder::Kind::open, Asker::withLeases, true},
        {Holder::Kind::open, Asker::withoutLeases, true},
        {Holder::Kind::flock, Asker::withLeases, false},
        {Holder::Kind::flock, Asker::withoutLeases, false},
        {Holder::Kind::lease, Asker::withLeases, false},
        {Holder::Kind::lease, Asker::withoutLeases, false},
    };
    bool rootRowsSkipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "holder kind " << int(c.holder) << ", asker "
                                          << (c.asker == Asker::withLeases ? "with" : "without")
                                          << " leases");
        // The file is another user's where no lease may be asked for: only root can make one.
        if (c.asker == Asker::withoutLeases && ::geteuid() != 0) {
            rootRowsSkipped = true;
            continue;
        }
        const uid_t owner = c.asker == Asker::withLeases ? ::geteuid() : 65534;
        ASSERT_EQ(::chown(file.c_str(), owner, gid_t(-1)), 0);
        ASSERT_EQ(::chown(spare.c_str(), owner, gid_t(-1)), 0);
        // The asker goes the way the row says: the kernel answers it, or refuses to.
        ASSERT_EQ(leaseAnswer(spare, c.asker), c.asker == Asker::withLeases ? 0 : EACCES);

        Holder holder(file, c.holder);
        ASSERT_TRUE(holder.held());
        const std::string expected =
            "held" + (c.named ? " by " + std::to_string(holder.pid()) : std::string());
        EXPECT_EQ(openInAnotherProcess(file, c.asker), expected);
        holder.release();
        EXPECT_EQ(openInAnotherProcess(file, c.asker), "opened");
        EXPECT_EQ(readFile(file), "held contents");
    }
    if (rootRowsSkipped) GTEST_SKIP() << "the rows without leases need root, to give a file away";
}

// The lease that answers is given up at once: kept, it would make every later opener wait
// for us (the game, for the kernel's lease-break-time), or fail a non-blocking open. Another
// descriptor of our own process, unlocked, does not refuse the file: the lock keeps our
// own second opens out.
TEST_F(PosixFilesTest, TheKernelsAnswerLeavesNothingHeld) {
    const std::string file = path("archive.pak");
    writeFile(file, "contents");
    for (const bool ownDescriptorOpen : {false, true}) {
        SCOPED_TRACE(ownDescriptorOpen ? "another descriptor of ours open" : "alone");
        const int own = ownDescriptorOpen ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        auto opened = platform_.openForUpdate(file);
        ASSERT_NE(opened, nullptr);
        const int other = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(other, 0) << std::strerror(errno);
        if (other >= 0) ::close(other);
        if (own >= 0) ::close(own);
        opened->close();
    }
}

// An opener arriving in the instant our lease is held breaks it, and the kernel signals the
// break to us: the run must outlive that. Many opens, each met by a stream of breaks, in a
// child whose end by a signal the test reports. The breaks come from truncating the file to
// its own length, which breaks a lease as an open does but leaves no descriptor behind: so
// every open asks the kernel, and none waits for a scan.
TEST_F(PosixFilesTest, OpenersArrivingDuringTheQuestionDoNotEndTheRun) {
    const std::string file = path("busy.pak");
    writeFile(file, "contents");  // 8 bytes
    int breaking[2];
    ASSERT_EQ(::pipe(breaking), 0);
    const pid_t opener = ::fork();
    ASSERT_GE(opener, 0);
    if (opener == 0) {
        ::close(breaking[0]);
        (void)!::truncate(file.c_str(), 8);
        (void)!::write(breaking[1], "+", 1);
        for (;;) (void)!::truncate(file.c_str(), 8);
    }
    // The opens begin once the breaks have: on a busy machine the opener may start late.
    ::close(breaking[1]);
    char started = 0;
    const bool breaksBegan = ::read(breaking[0], &started, 1) == 1;
    ::close(breaking[0]);
    if (!breaksBegan) {
        ::kill(opener, SIGKILL);
        ::waitpid(opener, nullptr, 0);
        FAIL() << "the opener did not start";
    }
    const pid_t asker = ::fork();
    ASSERT_GE(asker, 0);
    if (asker == 0) {
        ObservedFiles platform;
        for (int i = 0; i < 20000; ++i) {
            OpenFailure failure{};
            auto opened = platform.openForUpdate(file, &failure);
            if (!opened && failure != OpenFailure::held) ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(asker, &status, 0), asker);
    ::kill(opener, SIGKILL);
    ::waitpid(opener, nullptr, 0);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PosixFilesTest, OpensSayWhyTheyHandOutNoFile) {
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0777), 0);
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0666), 0);
    writeFile(path("target"), "target");
    ASSERT_EQ(::symlink("target", path("link").c_str()), 0);
    const struct {
        const char* name;
        OpenFailure forReading;
        OpenFailure forUpdate;
    } cases[] = {
        {"missing", OpenFailure::missing, OpenFailure::missing},
        {"folder", OpenFailure::notAFile, OpenFailure::notAFile},
        {"pipe", OpenFailure::notAFile, OpenFailure::notAFile},
        {"no-such-folder/file", OpenFailure::missing, OpenFailure::missing},
        // A link is read through, but never renamed or removed in place of what it names.
        {"link", OpenFailure::other, OpenFailure::notAFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFailure failure = OpenFailure::other;
        auto reading = platform_.openForReading(path(c.name), &failure);
        EXPECT_EQ(reading != nullptr, c.forReading == OpenFailure::other);
        if (!reading) {
            EXPECT_EQ(failure, c.forReading);
        }
        reading.reset();
        EXPECT_EQ(platform_.openForUpdate(path(c.name), &failure), nullptr);
        EXPECT_EQ(failure, c.forUpdate);
    }
    EXPECT_FALSE(std::filesystem::exists(path("missing")));
    // The link is named as one, with where it leads.
    const bool saidLink = std::any_of(platform_.explanations.begin(), platform_.explanations.end(),
                                      [&](const std::string& line) {
                                          return line == path("link") + " is a symbolic link to target, which the update does not write through or replace: put a copy of the archive there instead of the link to update it";
                                      });
    EXPECT_TRUE(saidLink);
}

TEST_F(PosixFilesTest, CreateMakesANewFileOrNothing) {
    writeFile(path("existing"), "keep");
    ASSERT_EQ(::symlink("existing", path("link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", path("dangling").c_str()), 0);
    for (const char* name : {"existing", "link", "dangling"}) {
        SCOPED_TRACE(name);
        OpenFailure failure = OpenFailure::other;
        EXPECT_EQ(platform_.createNew(path(name), nullptr, &failure), nullptr);
        EXPECT_EQ(failure, OpenFailure::denied);
    }
    EXPECT_EQ(readFile(path("existing")), "keep");
    EXPECT_FALSE(std::filesystem::exists(path("nowhere")));

    auto made = platform_.createNew(path("new"), nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->length(), 0u);
    // Held alone like every open.
    EXPECT_EQ(platform_.openForReading(path("new")), nullptr);
}

// Only '*' and '?' are wildcards, as on Windows; a folder counts, and so does a hidden name.
TEST_F(PosixFilesTest, SearchesMatchTheLastComponentOnly) {
    writeFile(path("Data09.pak"), "x");
    writeFile(path(".hidden"), "x");
    writeFile(path("[a]"), "x");
    std::filesystem::create_directory(path("Data"));
    const struct {
        std::string pattern;
        bool found;
    } cases[] = {
        {path("Data09.pak"), true},   {path("Data09.*"), true},   {path("Data0?.pak"), true},
        {path("*.bak"), false},       {path("Data"), true},       {path("*hidden"), true},
        {path("[a]"), true},          {path("[b]"), false},       {path("data09.pak"), false},
        {path("nowhere/*"), false},   {path(""), false},          {dir_ + "/*/x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform_.findFirst(c.pattern), c.found) << c.pattern;
}

TEST_F(PosixFilesTest, NewFileTakesTheModelsPermissionsAndOwner) {
    struct Case {
        mode_t mode;
        uid_t owner;
    } cases[] = {{0444, ::geteuid()}, {0600, ::geteuid()}, {0640, 4321}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << c.mode << std::dec << " owned by " << c.owner);
        if (c.owner != ::geteuid() && ::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
        const std::string model = path("model"), copy = path("copy");
        std::filesystem::remove(model);
        std::filesystem::remove(copy);
        writeFile(model, "m");
        ASSERT_EQ(::chmod(model.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(model.c_str(), c.owner, c.owner != ::geteuid() ? gid_t(4322) : gid_t(-1)), 0);
        auto modelFile = platform_.openForUpdate(model);
        ASSERT_NE(modelFile, nullptr);
        auto made = platform_.createNew(copy, modelFile.get());
        ASSERT_NE(made, nullptr);
        // Still writable through the open file, whatever the bits say.
        made->writeAt(0, "x", 1);
        made->close();
        struct stat modelStatus, copyStatus;
        ASSERT_EQ(::stat(model.c_str(), &modelStatus), 0);
        ASSERT_EQ(::stat(copy.c_str(), &copyStatus), 0);
        EXPECT_EQ(copyStatus.st_mode & 07777, c.mode);
        EXPECT_EQ(copyStatus.st_uid, modelStatus.st_uid);
        EXPECT_EQ(copyStatus.st_gid, modelStatus.st_gid);
        EXPECT_EQ(readFile(copy), "x");
    }
}

TEST_F(PosixFilesTest, PositionedReadsWritesAndCopiesMeetInTheFile) {
    const std::string source = path("source");
    std::string data(3 * 65536 + 5, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 23);
    writeFile(source, data);

    auto in = platform_.openForUpdate(source);
    ASSERT_NE(in, nullptr);
    auto out = platform_.createNew(path("out"), nullptr);
    ASSERT_NE(out, nullptr);
    out->writeAt(0, "head|", 5);
    out->copyFrom(*in, 5, 5, data.size() - 5);
    out->writeAt(data.size(), "|tail", 5);
    out->flush();
    EXPECT_EQ(out->length(), data.size() + 5);
    out->close();
    EXPECT_EQ(readFile(path("out")), "head|" + data.substr(5) + "|tail");

    std::vector<char> buffer(100);
    EXPECT_EQ(in->readAt(data.size() - 10, buffer.data(), buffer.size()), 10u);
    EXPECT_EQ(std::string(buffer.data(), 10), data.substr(data.size() - 10));
    EXPECT_EQ(in->readAt(data.size() + 7, buffer.data(), buffer.size()), 0u);

    // A range past the source's end is an error, not a silent hole.
    auto more = platform_.createNew(path("more"), nullptr);
    ASSERT_NE(more, nullptr);
    EXPECT_THROW(more->copyFrom(*in, data.size() - 10, 0, 20), FileError);
}

TEST_F(PosixFilesTest, AWriteTheFileSystemCannotTakeRaises) {
    // A size limit makes the kernel refuse the write as a full disk would; in a child, so
    // that the limit and its signal stay there.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ObservedFiles platform;
        auto out = platform.createNew(path("limited"), nullptr);
        if (!out) ::_exit(2);
        const std::string block(8192, 'x');
        try {
            out->writeAt(0, block.data(), block.size());
        } catch (const FileError& error) {
            ::_exit(error.osError() == EFBIG && error.fileName() == path("limited") ? 0 : 3);
        }
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(PosixFilesTest, NamesChangeThroughTheOpenFileOnly) {
    writeFile(path("archive"), "archive");
    writeFile(path("taken"), "taken");
    auto file = platform_.openForUpdate(path("archive"));
    ASSERT_NE(file, nullptr);

    EXPECT_FALSE(file->rename(path("taken")));          // never replaces
    EXPECT_FALSE(file->rename(dir_ + "/sub/elsewhere")); // only within its directory
    ASSERT_TRUE(file->rename(path("backup")));
    EXPECT_FALSE(std::filesystem::exists(path("archive")));
    EXPECT_EQ(readFile(path("backup")), "archive");

    ASSERT_EQ(::link(path("backup").c_str(), path("second").c_str()), 0);
    EXPECT_TRUE(file->isReachedBy(path("second")));
    EXPECT_FALSE(file->isReachedBy(path("taken")));
    EXPECT_FALSE(file->isReachedBy(path("missing")));

    // Another file put under its name meanwhile is not its to move or remove.
    ASSERT_EQ(::rename(path("taken").c_str(), path("backup").c_str()), 0);
    EXPECT_FALSE(file->rename(path("archive")));
    EXPECT_FALSE(file->removeName());
    EXPECT_EQ(readFile(path("backup")), "taken");
    EXPECT_NE(file->lastFailure().find("No such file or directory (error 2)"), std::string::npos)
        << file->lastFailure();

    file.reset();
    auto linked = platform_.openForUpdate(path("second"));
    ASSERT_NE(linked, nullptr);
    EXPECT_TRUE(linked->removeName());
    EXPECT_FALSE(std::filesystem::exists(path("second")));
    // Still readable until closed.
    char byte = 0;
    EXPECT_EQ(linked->readAt(0, &byte, 1), 1u);
    EXPECT_EQ(byte, 'a');
}

// Names are asked about in the folder the file was opened in, whatever now lies under that
// folder's path.
TEST_F(PosixFilesTest, NamesAreResolvedInTheHeldFolder) {
    ASSERT_EQ(::mkdir(path("game").c_str(), 0777), 0);
    writeFile(path("game/archive"), "archive");
    auto file = platform_.openForUpdate(path("game/archive"));
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(::rename(path("game").c_str(), path("moved").c_str()), 0);
    ASSERT_EQ(::mkdir(path("game").c_str(), 0777), 0);
    ASSERT_EQ(::link(path("moved/archive").c_str(), path("game/other").c_str()), 0);
    // "other" in the path's new folder is another name of the file, but not in its folder.
    EXPECT_FALSE(file->isReachedBy(path("game/other")));
    EXPECT_TRUE(file->isReachedBy(path("game/archive")));
    ASSERT_TRUE(file->rename(path("game/backup")));
    EXPECT_TRUE(std::filesystem::exists(path("moved/backup")));
    EXPECT_FALSE(std::filesystem::exists(path("game/backup")));
}

// A cut-short file is given up emptied and closed before its name goes, and only while the
// name leads to it.
TEST_F(PosixFilesTest, DiscardEmptiesClosesAndRemoves) {
    auto made = platform_.createNew(path("new"), nullptr);
    ASSERT_NE(made, nullptr);
    made->writeAt(0, "partial", 7);
    EXPECT_TRUE(made->discard());
    EXPECT_FALSE(std::filesystem::exists(path("new")));
    EXPECT_THROW(made->length(), FileError);  // closed

    auto other = platform_.createNew(path("second"), nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(::rename(path("second").c_str(), path("elsewhere").c_str()), 0);
    writeFile(path("second"), "someone else's");
    EXPECT_FALSE(other->discard());
    EXPECT_EQ(readFile(path("second")), "someone else's");
}

// The new archive takes the old one's permissions; a file system that keeps permissions and
// would not let them be set never leaves a 0600 archive behind a successful run.
TEST_F(PosixFilesTest, NewFileTakesItsModelsPermissions) {
    writeFile(path("old"), "old");
    ASSERT_EQ(::chmod(path("old").c_str(), 0644), 0);
    auto old = platform_.openForUpdate(path("old"));
    ASSERT_NE(old, nullptr);
    auto made = platform_.createNew(path("new"), old.get());
    ASSERT_NE(made, nullptr);
    struct stat status;
    ASSERT_EQ(::stat(path("new").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace velmora
