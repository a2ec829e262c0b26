#include "platform/wine/WineProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

extern char** environ;

namespace velmora::wine {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An export of one key is a few hundred bytes; its subkeys come with it, but never this many.
constexpr off_t exportFileLimit = off_t{16} << 20;

bool isProgram(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> inPath(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (isProgram(name)) return name;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        // An empty entry is the working directory, which is no place to take a program from.
        if (!dir.empty() && dir[0] == '/' && isProgram(dir + "/" + name)) return dir + "/" + name;
        if (colon == std::string_view::npos) return std::nullopt;
        dirs.remove_prefix(colon + 1);
    }
}

// A private directory for the export, removed with everything in it.
class ScratchDirectory {
public:
    ScratchDirectory() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/velmora-registry.XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = std::move(pattern);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Wine's own name for a host file, whatever drives the prefix has.
std::string unixPathForWine(const std::string& path) {
    std::string windows = "\\\\?\\unix" + path;
    for (char& c : windows)
        if (c == '/') c = '\\';
    return windows;
}

std::vector<std::string> childEnvironment(const std::string& prefixDir) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable = *entry;
        const std::string_view name = variable.substr(0, variable.find('='));
        // WINEARCH would make Wine refuse a prefix of the other architecture.
        if (name == "WINEPREFIX" || name == "WINEDEBUG" || name == "WINEDLLOVERRIDES" ||
            name == "WINEARCH")
            continue;
        environment.emplace_back(variable);
    }
    environment.push_back("WINEPREFIX=" + prefixDir);
    environment.push_back("WINEDEBUG=-all");
    // wineboot updates a prefix made by another Wine version (Proton's, say): not ours to do.
    environment.push_back("WINEDLLOVERRIDES=wineboot.exe=d;winemenubuilder.exe=d");
    return environment;
}

struct Run {
    enum class End { exited, notStarted, timedOut, interrupted } end = End::notStarted;
    int status = -1;
    int spawnError = 0;  // why it did not start
};

Run runWine(const std::string& wine, const std::string& prefixDir,
            const std::vector<std::string>& arguments, const std::string& errorFile,
            const Pause& pause, std::chrono::milliseconds limit) {
    std::vector<std::string> argv{wine};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvPointers;
    for (std::string& argument : argv) argvPointers.push_back(argument.data());
    argvPointers.push_back(nullptr);
    std::vector<std::string> environment = childEnvironment(prefixDir);
    std::vector<char*> environmentPointers;
    for (std::string& variable : environment) environmentPointers.push_back(variable.data());
    environmentPointers.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    // Wine's services may inherit and keep these: files, never a pipe we would wait on.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Its own process group: a Ctrl-C meant for us reaches us alone, and we end the child.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, wine.c_str(), &files, &attributes, argvPointers.data(),
                                    environmentPointers.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    Run run;
    if (spawned != 0) {
        run.spawnError = spawned;
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            run.end = Run::End::exited;
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return run;
        }
        if (done < 0 && errno != EINTR) return run;
        const bool late = std::chrono::steady_clock::now() >= deadline;
        if (late || !pause(20ms)) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            run.end = late ? Run::End::timedOut : Run::End::interrupted;
            return run;
        }
    }
}

std::optional<std::string> readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status;
    std::optional<std::string> text;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= exportFileLimit) {
        text.emplace(std::size_t(status.st_size), '\0');
        std::size_t done = 0;
        while (done < text->size()) {
            const ssize_t n = ::read(fd, text->data() + done, text->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += std::size_t(n);
        }
        text->resize(done);
    }
    ::close(fd);
    return text;
}

// The first line of what Wine said, for the diagnostics.
std::string firstLine(const std::optional<std::string>& text) {
    if (!text) return {};
    std::string line = text->substr(0, text->find_first_of("\r\n"));
    if (line.size() > 200) line.resize(200);
    return line;
}

}  // namespace

std::vector<std::string> findWinePrograms() {
    if (const char* named = std::getenv("WINE"); named != nullptr && *named != '\0') {
        if (std::optional<std::string> found = inPath(named)) return {*found};
        return {};
    }
    std::vector<std::optional<std::string>> candidates{inPath("wine"), inPath("wine64")};
    for (const char* path : {"/usr/lib/wine/wine64", "/usr/lib/wine/wine"})
        if (isProgram(path)) candidates.emplace_back(path);
    std::vector<std::string> wines;
    std::vector<fs::path> seen;
    for (const std::optional<std::string>& candidate : candidates) {
        if (!candidate) continue;
        // One file reached by two names (a link in PATH to Wine's own loader) is tried once.
        std::error_code error;
        const fs::path file = fs::canonical(*candidate, error);
        if (!error && std::find(seen.begin(), seen.end(), file) != seen.end()) continue;
        if (!error) seen.push_back(file);
        wines.push_back(*candidate);
    }
    return wines;
}

LiveRead readThroughWine(const std::string& wine, const std::string& prefixDir,
                         std::string_view keyPath, std::string_view valueName, bool view32,
                         const Pause& pause, std::chrono::milliseconds limit) {
    LiveRead read;
    read.wine = wine;
    const ScratchDirectory scratch;
    if (scratch.path().empty()) {
        read.detail = std::string("no scratch directory: ") + std::strerror(errno);
        return read;
    }
    const std::string exportFile = scratch.path() + "/value.reg";
    const std::string errorFile = scratch.path() + "/stderr";
    const std::string fullKey = "HKEY_LOCAL_MACHINE\\" + std::string(keyPath);
    const auto started = std::chrono::steady_clock::now();
    const Run exported = runWine(wine, prefixDir,
                                 {"reg", "export", fullKey, unixPathForWine(exportFile),
                                  view32 ? "/reg:32" : "/reg:64", "/y"},
                                 errorFile, pause, limit);
    switch (exported.end) {
        case Run::End::notStarted:
            read.result = LiveRead::Result::unusable;
            read.detail = wine + " cannot run here (" +
                          std::strerror(exported.spawnError != 0 ? exported.spawnError : errno) +
                          ")";
            return read;
        case Run::End::timedOut:
            read.detail = wine + " gave no answer within " +
                          std::to_string((limit.count() + 999) / 1000) + " s";
            return read;
        case Run::End::interrupted:
            read.result = LiveRead::Result::interrupted;
            return read;
        case Run::End::exited:
            break;
    }
    if (exported.status == 0) {
        const std::optional<std::string> bytes = readSmallFile(exportFile);
        const std::optional<std::string> text = bytes ? exportFileText(*bytes) : std::nullopt;
        if (!text) {
            read.detail = "reg export wrote no readable file";
            return read;
        }
        read.value = findExportedValue(*text, fullKey, valueName);
        read.result = read.value ? LiveRead::Result::found : LiveRead::Result::missing;
        return read;
    }
    const std::string said = firstLine(readSmallFile(errorFile));
    // What a shell says when it cannot run the command it was to run: a wrapper script (as
    // Debian's wine is) whose loader this machine cannot execute, or that is not there.
    if (exported.status == 126 || exported.status == 127) {
        read.result = LiveRead::Result::unusable;
        read.detail = wine + " cannot run here" + (said.empty() ? "" : " (" + said + ")");
        return read;
    }
    // reg.exe fails alike for a missing key and when Wine itself cannot run (another
    // version's server, say): a program that must succeed tells the two apart.
    const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started);
    const Run probe = runWine(wine, prefixDir, {"hostname"}, errorFile, pause,
                              std::max(left, std::chrono::milliseconds(1000)));
    if (probe.end == Run::End::interrupted) {
        read.result = LiveRead::Result::interrupted;
    } else if (probe.end == Run::End::exited && probe.status == 0) {
        read.result = LiveRead::Result::missing;
    } else {
        read.result = LiveRead::Result::unusable;
        read.detail = wine + " did not run in the prefix" + (said.empty() ? "" : ": " + said);
    }
    return read;
}

LiveRead readThroughFirstWine(const std::vector<std::string>& wines, const std::string& prefixDir,
                              std::string_view keyPath, std::string_view valueName, bool view32,
                              const Pause& pause, std::chrono::milliseconds limit,
                              const std::function<void(std::string_view)>& passedOver) {
    LiveRead read;
    std::string why;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (const std::string& wine : wines) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        read = readThroughWine(wine, prefixDir, keyPath, valueName, view32, pause,
                               std::max(left, std::chrono::milliseconds(1000)));
        if (read.result != LiveRead::Result::unusable) return read;
        passedOver("passing over " + read.detail);
        why += (why.empty() ? "" : "; ") + read.detail;
    }
    read = LiveRead{};
    read.detail = wines.empty() ? "no Wine program found" : why;
    return read;
}

}  // namespace velmora::wine
