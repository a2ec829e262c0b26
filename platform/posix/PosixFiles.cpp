#include "platform/posix/PosixFiles.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "platform/posix/ExclusiveOpen.h"
#include "platform/posix/PosixFile.h"

namespace velmora {

namespace {

[[maybe_unused]] const char* chooseMessage(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* chooseMessage(const char* message, const char*) {
    return message;
}

}  // namespace

PosixFiles::PosixFiles(std::function<void(std::string_view)> explain)
    : explain_(std::move(explain)) {}

std::unique_ptr<File> PosixFiles::open(const std::string& hostPath, int purpose,
                                       OpenFailure* failure) {
    posix::HeldOpen held = posix::openHeldAlone(hostPath, posix::OpenPurpose(purpose));
    if (held.fd < 0) {
        if (failure) *failure = held.failure;
        // A mod manager may deploy the archive as a link to its own copy. It is read through,
        // but the update neither follows it nor replaces it: the copy it leads to could be
        // shared by other installs, and a link left in place would not be the update.
        struct stat named;
        if (held.failure == OpenFailure::notAFile && explain_ &&
            ::lstat(hostPath.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(hostPath.c_str(), target, sizeof target - 1);
            explain_(hostPath + " is a symbolic link" +
                     (n > 0 ? " to " + std::string(target, std::size_t(n)) : std::string()) +
                     ", which the update does not write through or replace: put a copy of the "
                     "archive there instead of the link to update it");
        }
        if (held.holder != 0 && explain_)
            explain_(hostPath + " is held open by process " + std::to_string(held.holder) + " (" +
                     held.holderName + ")");
        return nullptr;
    }
    return std::make_unique<posix::PosixFile>(held.fd, held.dirFd, std::move(held.name), hostPath);
}

std::unique_ptr<File> PosixFiles::openForReading(const std::string& hostPath, OpenFailure* failure) {
    return open(hostPath, int(posix::OpenPurpose::read), failure);
}

std::unique_ptr<File> PosixFiles::openForUpdate(const std::string& hostPath, OpenFailure* failure) {
    return open(hostPath, int(posix::OpenPurpose::update), failure);
}

std::unique_ptr<File> PosixFiles::createNew(const std::string& hostPath, File* modelledOn,
                                            OpenFailure* failure) {
    std::unique_ptr<File> file = open(hostPath, int(posix::OpenPurpose::create), failure);
    if (!file) return file;
    if (const auto* model = dynamic_cast<const posix::PosixFile*>(modelledOn)) {
        // A new archive that fewer users could read than the old one would break the game
        // for them, with a run that said it succeeded: the create is refused instead.
        const std::string refused = static_cast<posix::PosixFile&>(*file).takeAttributesOf(*model);
        if (!refused.empty()) {
            if (explain_) explain_(refused);
            file->discard();
            if (failure) *failure = OpenFailure::denied;
            return nullptr;
        }
    }
    return file;
}

std::string describeOsError(int osError) {
    char buffer[256] = {};
    // strerror_r is the GNU one (returning the text) or the XSI one (returning a status)
    // depending on feature macros; overloads pick whichever this build sees.
    const char* message = chooseMessage(::strerror_r(osError, buffer, sizeof buffer), buffer);
    if (message == nullptr || *message == '\0') return "error " + std::to_string(osError);
    return message;
}

bool PosixFiles::findFirst(const std::string& hostPattern) {
    const std::size_t slash = hostPattern.find_last_of('/');
    const std::string directory =
        slash == std::string::npos ? "." : slash == 0 ? "/" : hostPattern.substr(0, slash);
    const std::string name = slash == std::string::npos ? hostPattern : hostPattern.substr(slash + 1);
    if (name.empty()) return false;
    // Windows knows only '*' and '?': a bracket or a backslash stands for itself. Without
    // FNM_PERIOD a wildcard matches a leading dot, as there.
    std::string pattern;
    for (const char c : name) {
        if (c == '[' || c == '\\') pattern += '\\';
        pattern += c;
    }
    DIR* entries = ::opendir(directory.c_str());
    if (entries == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        if (::fnmatch(pattern.c_str(), entry->d_name, 0) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(entries);
    return found;
}

}  // namespace velmora
