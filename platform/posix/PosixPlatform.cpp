#include "platform/posix/PosixPlatform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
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

std::unique_ptr<File> wrap(int fd, const std::string& path) {
    if (fd < 0) return nullptr;
    return std::make_unique<posix::PosixFile>(fd, path);
}

[[maybe_unused]] const char* chooseMessage(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* chooseMessage(const char* message, const char*) {
    return message;
}

// A large image in anonymous memory with every page faulted in at once (MAP_POPULATE):
// left to fault 4 KiB at a time inside read(), a 1 GiB image cost one to three seconds,
// against a quarter of a second populated. Transparent huge pages were faster still for the
// read, but made writing the image out several times slower on a 1 GiB archive (the kernel
// compacting memory for them), so they are not asked for.
class MappedImage final : public ImageBuffer {
public:
    explicit MappedImage(std::size_t size) : size_(size) {
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        data_ = static_cast<std::uint8_t*>(p);
    }
    ~MappedImage() override { munmap(data_, size_); }
    MappedImage(const MappedImage&) = delete;
    MappedImage& operator=(const MappedImage&) = delete;

    std::uint8_t* data() override { return data_; }

private:
    std::size_t size_;
    std::uint8_t* data_ = nullptr;
};

// Below this the heap serves as well.
constexpr std::size_t mappedImageMinimum = std::size_t(8) << 20;

}  // namespace

std::unique_ptr<ImageBuffer> PosixPlatform::allocateImage(std::size_t size) {
    if (size < mappedImageMinimum) return Platform::allocateImage(size);
    return std::make_unique<MappedImage>(size);
}

std::unique_ptr<File> PosixPlatform::openForReading(const std::string& path) {
    return wrap(posix::openHeldAlone(path, posix::OpenPurpose::readExisting), path);
}

std::unique_ptr<File> PosixPlatform::createForWriting(const std::string& path) {
    return wrap(posix::openHeldAlone(path, posix::OpenPurpose::createForWriting), path);
}

bool PosixPlatform::renameFile(const std::string& oldPath, const std::string& newPath) {
    if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(),
                    RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return false;
    // The file system cannot refuse to replace, but link can; a crash between the two calls
    // leaves both names on the same contents, which the next run's recovery resolves.
    if (::link(oldPath.c_str(), newPath.c_str()) != 0) return false;
    if (::unlink(oldPath.c_str()) != 0) {
        ::unlink(newPath.c_str());
        return false;
    }
    return true;
}

bool PosixPlatform::deleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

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
