#include "platform/wine/WineServer.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/posix/ProcessScan.h"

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

// The name of the server directory of the prefix at `prefixDir`: Wine names it after the
// prefix directory's device and inode.
std::optional<std::string> serverDirectoryName(const std::string& prefixDir) {
    struct stat status;
    if (prefixDir.empty() || ::stat(prefixDir.c_str(), &status) != 0) return std::nullopt;
    char serverName[64];
    std::snprintf(serverName, sizeof serverName, "server-%llx-%llx",
                  static_cast<unsigned long long>(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    return std::string(serverName);
}

}  // namespace

std::vector<std::string> serverLockCandidates(const std::string& prefixDir) {
    const std::optional<std::string> serverName = serverDirectoryName(prefixDir);
    if (!serverName) return {};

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
        std::string lock = root + "/" + *serverName + "/lock";
        if (std::find(locks.begin(), locks.end(), lock) == locks.end())
            locks.push_back(std::move(lock));
    }
    return locks;
}

std::optional<ServerProcess> runningServer(const std::string& prefixDir) {
    for (const std::string& lock : serverLockCandidates(prefixDir)) {
        if (const std::optional<long> pid = lockHolder(lock))
            return ServerProcess{*pid, posix::commandNameOf(pid_t(*pid))};
    }
    // A server whose lock lies where we do not look (another TMPDIR, a sandbox's own /tmp)
    // still works in its server directory, which its working directory in /proc shows: one
    // link per process, where reading every descriptor of every process (the server also
    // keeps one on the prefix directory) costs tens of milliseconds on a busy desktop.
    const std::optional<std::string> serverName = serverDirectoryName(prefixDir);
    if (!serverName) return std::nullopt;
    const std::optional<posix::DescriptorHolder> server = posix::processWorkingIn(*serverName);
    if (!server) return std::nullopt;
    return ServerProcess{long{server->pid}, server->command};
}

}  // namespace velmora::wine
