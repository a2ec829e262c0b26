#include "app/terminal/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/terminal/Interrupts.h"

extern char** environ;

namespace velmora {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t outputKept = 16 * 1024;

std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool replaced = false;
        for (const std::string& change : changes)
            replaced = replaced || nameOf(change) == nameOf(*entry);
        if (!replaced) environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), changes.begin(), changes.end());
    return environment;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& string : strings) pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

void sleepFor(std::chrono::milliseconds duration) {
    timespec wait{0, long(duration.count()) * 1000000L};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

bool isProgram(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const std::size_t colon = dirs.find(':');
        const std::string dir(dirs.substr(0, colon));
        if (!dir.empty() && dir[0] == '/' && isProgram(dir + "/" + name)) return dir + "/" + name;
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const Setup& setup) {
    std::vector<std::string> arguments = argv;
    std::vector<char*> argumentPointers = pointersTo(arguments);
    std::vector<std::string> environment = environmentWith(setup.environment);
    std::vector<char*> environmentPointers = pointersTo(environment);

    int pipeEnds[2] = {-1, -1};
    if (setup.collectOutput && ::pipe2(pipeEnds, O_CLOEXEC) != 0) return nullptr;

    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    if (setup.input >= 0)
        posix_spawn_file_actions_adddup2(&files, setup.input, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (setup.collectOutput) {
        posix_spawn_file_actions_adddup2(&files, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&files, pipeEnds[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Our own descriptors are all close-on-exec; this also closes any that whoever started us
    // left open, which a dialog has no business holding either.
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
#endif
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, arguments.front().c_str(), &files, &attributes,
                                      argumentPointers.data(), environmentPointers.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (setup.collectOutput) ::close(pipeEnds[1]);
    if (spawned != 0) {
        if (setup.collectOutput) ::close(pipeEnds[0]);
        errno = spawned;
        return nullptr;
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid, pipeEnds[0]));
}

ChildProcess::~ChildProcess() {
    end();
    closeOutput();
}

void ChildProcess::reaped(int status) {
    reaped_ = true;
    waitStatus_ = status;
}

void ChildProcess::closeOutput() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
}

bool ChildProcess::running() {
    if (reaped_) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        reaped(status);
        return false;
    }
    if (done < 0 && errno == ECHILD) {
        // Taken by someone else (SIGCHLD ignored): how it ended is lost, so it answered nothing.
        reaped(SIGKILL);
        return false;
    }
    return true;
}

void ChildProcess::end() {
    if (!running()) return;
    // Its group: a dialog that started helpers of its own takes them along.
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (running() && std::chrono::steady_clock::now() < deadline) sleepFor(10ms);
    if (!running()) return;
    ::kill(-pid_, SIGKILL);
    int status = SIGKILL;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped(status);
}

ChildProcess::Result ChildProcess::wait(std::optional<std::chrono::milliseconds> limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    };
    Result result;
    const auto endedFor = [&](End why) {
        end();
        result.end = why;
        return result;
    };
    for (;;) {
        if (output_ >= 0) {
            const int timeout = limit ? int(std::max<std::int64_t>(left().count(), 0)) : -1;
            switch (interrupts::waitForInput(output_, timeout)) {
                case interrupts::Wait::interrupted: return endedFor(End::interrupted);
                case interrupts::Wait::timedOut: return endedFor(End::timedOut);
                case interrupts::Wait::ready: break;
            }
            char buffer[4096];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n > 0) {
                result.output.append(buffer, std::size_t(n));
                if (result.output.size() > outputKept)
                    result.output.erase(0, result.output.size() - outputKept);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // Its end: the child has gone, or at least closed what it writes to.
                closeOutput();
            }
            continue;
        }
        if (!running()) break;
        if (limit && left().count() <= 0) return endedFor(End::timedOut);
        if (!interrupts::pause(limit ? std::min(left(), std::chrono::milliseconds(20)) : 20ms))
            return endedFor(End::interrupted);
    }
    if (WIFSIGNALED(waitStatus_)) {
        result.end = End::killed;
        result.status = WTERMSIG(waitStatus_);
    } else {
        result.status = WEXITSTATUS(waitStatus_);
    }
    return result;
}

}  // namespace velmora
