#include "platform/posix/ProcessScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmora::posix {

namespace {

bool isPidName(const char* name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

// True when one of the descriptors listed in the /proc/<pid>/fd directory `fdDirFd` (which
// this takes) satisfies `leadsThere(fdDirFd, entryName)`.
template <typename Match>
bool listsDescriptor(int fdDirFd, const Match& leadsThere) {
    DIR* fds = ::fdopendir(fdDirFd);
    if (!fds) {
        ::close(fdDirFd);
        return false;
    }
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(fds);
        if (!entry) break;
        if (entry->d_name[0] == '.') continue;
        found = leadsThere(::dirfd(fds), entry->d_name);
    }
    ::closedir(fds);
    return found;
}

// Processes we may not look into are passed over: what cannot be seen cannot be told. Our
// own process is skipped: its callers know what they hold themselves. `looksRight(procFd,
// pidName)` is asked of each other process, named by its directory in /proc.
template <typename Look>
std::optional<DescriptorHolder> firstProcessWhere(const Look& looksRight) {
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return std::nullopt;
    DIR* processes = ::fdopendir(procFd);
    if (!processes) {
        ::close(procFd);
        return std::nullopt;
    }
    char self[24];
    std::snprintf(self, sizeof self, "%ld", static_cast<long>(::getpid()));

    std::optional<DescriptorHolder> found;
    while (!found) {
        const dirent* entry = ::readdir(processes);
        if (!entry) break;
        if (!isPidName(entry->d_name) || std::strcmp(entry->d_name, self) == 0) continue;
        if (looksRight(procFd, entry->d_name)) {
            const pid_t pid = pid_t(std::atol(entry->d_name));
            found = DescriptorHolder{pid, commandNameOf(pid)};
        }
    }
    ::closedir(processes);
    return found;
}

}  // namespace

std::optional<DescriptorHolder> processHoldingFile(dev_t device, ino_t inode) {
    return firstProcessWhere([&](int procFd, const char* pidName) {
        char fdDirName[sizeof dirent{}.d_name + 4];
        std::snprintf(fdDirName, sizeof fdDirName, "%s/fd", pidName);
        const int fdDirFd = ::openat(procFd, fdDirName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return fdDirFd >= 0 && listsDescriptor(fdDirFd, [&](int dirFd, const char* name) {
            // The entries are links that lead to the open file itself, even one since renamed
            // or deleted, so identity is compared rather than names. Without
            // AT_STATX_DONT_SYNC a descriptor on a dead network mount would block the scan
            // until the server answered.
            struct statx target;
            return ::statx(dirFd, name, AT_STATX_DONT_SYNC, STATX_INO, &target) == 0 &&
                   makedev(target.stx_dev_major, target.stx_dev_minor) == device &&
                   target.stx_ino == inode;
        });
    });
}

std::optional<DescriptorHolder> processWorkingIn(const std::string& directoryName) {
    return firstProcessWhere([&](int procFd, const char* pidName) {
        // Reading the link looks at no directory it leads to, so a process working on a dead
        // network mount cannot stall the scan.
        char linkName[sizeof dirent{}.d_name + 5];
        std::snprintf(linkName, sizeof linkName, "%s/cwd", pidName);
        char link[PATH_MAX];
        const ssize_t length = ::readlinkat(procFd, linkName, link, sizeof link);
        if (length <= 0 || std::size_t(length) <= directoryName.size()) return false;
        const char* last = link + length - directoryName.size();
        return last[-1] == '/' && std::memcmp(last, directoryName.data(), directoryName.size()) == 0;
    });
}

std::string commandNameOf(pid_t pid) {
    if (pid <= 0) return {};
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", static_cast<long>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    char name[64] = {};
    const ssize_t n = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    std::string text(name, n > 0 ? std::size_t(n) : 0);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace velmora::posix
