// Whether a Wine server runs for a prefix. While one runs, the prefix's registry lives in its
// memory and system.reg may lag behind it (Wine saves at most about 30 s after a change, and
// when the server exits).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::wine {

struct ServerProcess {
    long pid = 0;
    std::string name;  // the program's name as the system lists it; empty when not visible
};

// The server running for the prefix at `prefixDir`, if any. Found by the lock it holds in its
// server directory (server-<dev>-<inode> under /tmp/.wine-<uid>, or under the directory that
// Debian's Wine names in <prefix>/wineserver), or else by its working directory, which is that
// server directory wherever it lies. Never blocks on another process's files.
std::optional<ServerProcess> runningServer(const std::string& prefixDir);

// The lock files a server of this prefix would hold, most likely first.
std::vector<std::string> serverLockCandidates(const std::string& prefixDir);

}  // namespace velmora::wine
