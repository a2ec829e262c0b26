#include "platform/posix/PosixPlatform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "patchset/EmbeddedPayloads.h"
#include "platform/posix/ExclusiveOpen.h"
#include "platform/posix/PosixFile.h"

namespace velmora {

namespace {

std::size_t nextCharacter(std::string_view text, std::size_t at) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    return at;
}

// Windows wildcards, not fnmatch: '[' and '\' are plain characters in a Windows name. Names
// are UTF-8 on the host, so '?' and the run a '*' gives up on backtracking are counted in
// characters rather than bytes.
bool matchesWildcards(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t afterStar = std::string_view::npos;
    std::size_t starAbsorbed = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            afterStar = ++p;
            starAbsorbed = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n = nextCharacter(name, n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (afterStar != std::string_view::npos) {
            p = afterStar;
            n = starAbsorbed = nextCharacter(name, starAbsorbed);
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool isDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

[[maybe_unused]] const char* chooseMessage(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* chooseMessage(const char* message, const char*) {
    return message;
}

std::unique_ptr<File> openHeld(Platform& platform, const std::string& path,
                               posix::OpenPurpose purpose, OpenFailure* failure) {
    posix::HeldOpen held = posix::openHeldAlone(path, purpose);
    if (held.fd < 0) {
        if (failure) *failure = held.failure;
        if (held.holder != 0)
            platform.explain(path + " is held open by process " + std::to_string(held.holder) +
                             " (" + held.holderName + ")");
        return nullptr;
    }
    return std::make_unique<posix::PosixFile>(held.fd, held.dirFd, std::move(held.name), path);
}

}  // namespace

std::unique_ptr<File> PosixPlatform::openForReading(const std::string& path, OpenFailure* failure) {
    return openHeld(*this, path, posix::OpenPurpose::read, failure);
}

std::unique_ptr<File> PosixPlatform::openForUpdate(const std::string& path, OpenFailure* failure) {
    return openHeld(*this, path, posix::OpenPurpose::update, failure);
}

std::unique_ptr<File> PosixPlatform::createNew(const std::string& path, File* modelledOn) {
    std::unique_ptr<File> file = openHeld(*this, path, posix::OpenPurpose::create, nullptr);
    if (file) {
        if (const auto* model = dynamic_cast<const posix::PosixFile*>(modelledOn))
            static_cast<posix::PosixFile&>(*file).takeAttributesOf(*model);
    }
    return file;
}

bool PosixPlatform::findFirst(const std::string& pattern) {
    const std::size_t slash = pattern.find_last_of('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(pattern)
                                      : std::string_view(pattern).substr(slash + 1);
    // A search for "dir/" names no entry, as on Windows.
    if (name.empty()) return false;
    if (name.find_first_of("*?") == std::string_view::npos) {
        struct stat status;
        return ::lstat(pattern.c_str(), &status) == 0;
    }
    // "." and ".." are not files found: a wildcard search of an empty directory finds
    // nothing, though Windows would report those two entries.
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0              ? "/"
                                                            : pattern.substr(0, slash);
    DIR* entries = ::opendir(directory.c_str());
    if (!entries) return false;
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(entries);
        if (!entry) break;
        found = !isDotEntry(entry->d_name) && matchesWildcards(name, entry->d_name);
    }
    ::closedir(entries);
    return found;
}

bool PosixPlatform::readRegistryValue(Hive, const std::string&, const std::string&, char*,
                                      std::size_t, std::size_t& delivered) {
    delivered = 0;
    return false;
}

std::optional<Payload> PosixPlatform::loadPayload(std::uint32_t payloadId) {
    return embeddedPayload(payloadId);
}

std::string describeOsError(int osError) {
    char buffer[256] = {};
    // strerror_r is the GNU one (returning the text) or the XSI one (returning a status)
    // depending on feature macros; overloads pick whichever this build sees.
    const char* message = chooseMessage(::strerror_r(osError, buffer, sizeof buffer), buffer);
    if (message == nullptr || *message == '\0') return "error " + std::to_string(osError);
    return message;
}

}  // namespace velmora
