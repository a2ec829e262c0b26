/*
 * Test helpers that make throwaway state and undo it when they go out of scope: a scratch folder,
 * a forked child that holds a write lock on a file or sits in a folder until killed, and an
 * environment variable that is put back afterwards. Plain functions compute a lock path from a
 * prefix's device and inode, encode UTF-16LE text with a byte order mark and write an executable
 * shell script. ServerStandIn's constructor waits on a pipe, so the child's lock or working folder
 * is already in place when construction returns.
 */
#include "WineTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace velmora::winetest {

ScratchDir::ScratchDir(const std::string& purpose) {
    // canonical resolves any symbolic links in the temporary folder, so paths built on path_ match
    // their resolved form; the random number keeps two scratch folders of the same purpose apart.
    path_ = fs::canonical(fs::temp_directory_path()) /
            ("velmora-" + purpose + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // remove_all's errors go into this code rather than throwing, because a throw cannot leave a
    // destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

ServerStandIn::ServerStandIn(Sign sign, const fs::path& path) {
    // For a lock only the file's folder is made, since open creates the file itself; for a working
    // folder the folder itself is made.
    fs::create_directories(sign == Sign::lock ? path.parent_path() : path);
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    const std::string name = path.string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::close(ready[0]);
        int fd = -1;
        if (sign == Sign::lock) {
            fd = ::open(name.c_str(), O_RDWR | O_CREAT, 0600);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0) ::_exit(1);
        } else if (::chdir(name.c_str()) != 0) {
            ::_exit(1);
        }
        // The byte tells the parent that the lock or chdir worked; any failure exits instead, and
        // the parent then reads end of file.
        if (::write(ready[1], "x", 1) != 1) ::_exit(1);
        // The child waits until SIGKILL, so the lock or working folder lasts as long as the
        // object.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    // The destructor does not run when a constructor throws, so end() must reap the child here.
    if (!started) {
        end();
        throw std::runtime_error("the stand-in server did not start");
    }
}

ServerStandIn::~ServerStandIn() {
    end();
}

void ServerStandIn::end() {
    // A pid of -1 means not started or already ended, so calling end() again does nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

fs::path debianServerLock(const fs::path& prefix, const fs::path& tmp, const std::string& name) {
    struct stat status;
    if (::stat(prefix.c_str(), &status) != 0) throw std::runtime_error("no prefix");
    std::ofstream(prefix / "wineserver") << name;
    // The folder name is the device and inode in hex: st_dev 0x803 and st_ino 0x1a2b give
    // server-803-1a2b.
    char server[64];
    std::snprintf(server, sizeof server, "server-%llx-%llx",
                  static_cast<unsigned long long>(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    return tmp / name / server / "lock";
}

std::string utf16File(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        // Low byte first: u'A' (0x0041) becomes 0x41 then 0x00.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

void writeScript(const fs::path& path, const std::string& body) {
    {
        std::ofstream out(path, std::ios::binary);
        out << "#!/bin/sh\n" << body;
    }
    // owner_all replaces every permission bit, leaving read, write and execute for the owner only.
    fs::permissions(path, fs::perms::owner_all);
}

ScopedVariable::ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        // had_ lets the destructor unset a variable that did not exist, rather than leave it set
        // to an empty value.
        had_ = true;
        saved_ = old;
    }
    ::setenv(name, value.c_str(), 1);
}

ScopedVariable::~ScopedVariable() {
    if (had_)
        ::setenv(name_.c_str(), saved_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace velmora::winetest
