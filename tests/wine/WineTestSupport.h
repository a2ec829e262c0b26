// Scratch prefixes, stand-ins for a running Wine server and a stand-in for Wine itself, for
// the tests of the Wine layer that must not depend on Wine being installed.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace velmora::winetest {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary one, removed with its contents.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& purpose);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A child process that does what a running wineserver does to be seen: it holds a POSIX lock
// on `lockFile` (created, with its directory), or works in `directory` (created).
// Ended (SIGKILL) by end() or the destructor.
class ServerStandIn {
public:
    enum class Sign { lock, workingDirectory };
    ServerStandIn(Sign sign, const fs::path& path);
    ~ServerStandIn();
    ServerStandIn(const ServerStandIn&) = delete;
    ServerStandIn& operator=(const ServerStandIn&) = delete;
    pid_t pid() const { return pid_; }
    void end();

private:
    pid_t pid_ = -1;
};

// Where a Wine server of `prefix` keeps its lock in Debian's layout: <tmp>/<name>/server-...,
// with <prefix>/wineserver naming <name>. Writes that file.
fs::path debianServerLock(const fs::path& prefix, const fs::path& tmp, const std::string& name);

// UTF-16LE with a byte order mark, as `reg export` writes its files.
std::string utf16File(const std::u16string& text);

// Writes an executable shell script.
void writeScript(const fs::path& path, const std::string& body);

// Sets an environment variable for the life of the object, then puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string saved_;
};

}  // namespace velmora::winetest
