#include "platform/wine/WineServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace velmora::wine {

namespace {

// Opens a file only to look at it: a FIFO or a device planted under the name must not stall
// us, and a link is not followed.
int openToLookAt(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

// The first line of a small regular file.
std::optional<std::string> firstLineOf(const std::string& path) {
    const int fd = openToLookAt(path);
    if (fd < 0) return std::nullopt;
    struct stat status;
    char text[PATH_MAX];
    ssize_t length = -1;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size < PATH_MAX)
        length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0) return std::nullopt;
    std::string line(text, std::size_t(length));
    line.resize(std::min(line.find_first_of("\n\r", 0), line.size()));
    line.resize(std::min(line.find('\0'), line.size()));
    if (line.empty()) return std::nullopt;
    return line;
}

// The process holding a POSIX lock on `lockPath`: 0 when it lies in another pid namespace.
std::optional<long> lockHolder(const std::string& lockPath) {
    const int fd = openToLookAt(lockPath);
    if (fd < 0) return std::nullopt;
    struct stat status;
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    const bool locked = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                        ::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    ::close(fd);
    if (!locked) return std::nullopt;
    return long{query.l_pid};
}

bool isPidName(const char* name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

// Reading the links in /proc/<pid>/fd looks at no file they lead to, so a descriptor on a
// dead network mount cannot stall the scan.
bool holdsDescriptorOn(int procFd, const char* pid, const std::string& target) {
    const std::string fdDirName = std::string(pid) + "/fd";
    const int fdDirFd = ::openat(procFd, fdDirName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDirFd < 0) return false;
    DIR* fds = ::fdopendir(fdDirFd);
    if (!fds) {
        ::close(fdDirFd);
        return false;
    }
    bool found = false;
    char link[PATH_MAX];
    while (!found) {
        const dirent* entry = ::readdir(fds);
        if (!entry) break;
        if (entry->d_name[0] == '.') continue;
        const ssize_t length = ::readlinkat(::dirfd(fds), entry->d_name, link, sizeof link);
        found = length > 0 && std::size_t(length) == target.size() &&
                std::memcmp(link, target.data(), target.size()) == 0;
    }
    ::closedir(fds);
    return found;
}

std::string programName(long pid) {
    if (pid <= 0) return {};
    const std::optional<std::string> name = firstLineOf("/proc/" + std::to_string(pid) + "/comm");
    return name.value_or("");
}

// A process other than ours with a descriptor open on the prefix directory: the server keeps
// one for as long as it runs.
std::optional<long> processHoldingDirectory(const std::string& prefixDir) {
    char resolved[PATH_MAX];
    if (::realpath(prefixDir.c_str(), resolved) == nullptr) return std::nullopt;
    const std::string target = resolved;
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return std::nullopt;
    DIR* processes = ::fdopendir(procFd);
    if (!processes) {
        ::close(procFd);
        return std::nullopt;
    }
    const std::string self = std::to_string(::getpid());
    std::optional<long> found;
    while (!found) {
        const dirent* entry = ::readdir(processes);
        if (!entry) break;
        if (!isPidName(entry->d_name) || self == entry->d_name) continue;
        if (holdsDescriptorOn(procFd, entry->d_name, target)) found = std::atol(entry->d_name);
    }
    ::closedir(processes);
    return found;
}

}  // namespace

std::vector<std::string> serverLockCandidates(const std::string& prefixDir) {
    struct stat status;
    if (prefixDir.empty() || ::stat(prefixDir.c_str(), &status) != 0) return {};
    char serverName[64];
    std::snprintf(serverName, sizeof serverName, "server-%llx-%llx",
                  static_cast<unsigned long long>(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));

    std::vector<std::string> tmpRoots;
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp == '/')
        tmpRoots.push_back(tmp);
    tmpRoots.push_back("/tmp");

    std::vector<std::string> roots;
    // Debian's Wine makes its server directory with mkdtemp and writes its name here.
    if (const std::optional<std::string> named = firstLineOf(prefixDir + "/wineserver")) {
        if ((*named)[0] == '/') {
            roots.push_back(*named);
        } else if (named->find('/') == std::string::npos && *named != "." && *named != "..") {
            for (const std::string& tmp : tmpRoots) roots.push_back(tmp + "/" + *named);
        }
    }
    const std::string perUser = "/.wine-" + std::to_string(::getuid());
    for (const std::string& tmp : tmpRoots) roots.push_back(tmp + perUser);

    std::vector<std::string> locks;
    for (const std::string& root : roots) {
        std::string lock = root + "/" + serverName + "/lock";
        if (std::find(locks.begin(), locks.end(), lock) == locks.end())
            locks.push_back(std::move(lock));
    }
    return locks;
}

std::optional<ServerProcess> runningServer(const std::string& prefixDir) {
    for (const std::string& lock : serverLockCandidates(prefixDir)) {
        if (const std::optional<long> pid = lockHolder(lock))
            return ServerProcess{*pid, programName(*pid)};
    }
    if (prefixDir.empty()) return std::nullopt;
    if (const std::optional<long> pid = processHoldingDirectory(prefixDir))
        return ServerProcess{*pid, programName(*pid)};
    return std::nullopt;
}

}  // namespace velmora::wine
