#include "platform/wine/WinePaths.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Text.h"

namespace velmora::wine {

namespace fs = std::filesystem;

namespace {

struct FoldRange {
    char32_t first;
    char32_t last;
    std::int32_t delta;
    // Upper and lower case alternate, the upper one at the parity of `first`.
    bool alternating;
};

// Simple lower-case mappings for the scripts a game folder is plausibly named in. Wine folds
// by the whole Unicode table; a name in another script then only needs its exact case.
constexpr FoldRange foldRanges[] = {
    {0x0041, 0x005A, 32, false},   {0x00C0, 0x00D6, 32, false},   {0x00D8, 0x00DE, 32, false},
    {0x0100, 0x012F, 1, true},     {0x0132, 0x0137, 1, true},     {0x0139, 0x0148, 1, true},
    {0x014A, 0x0177, 1, true},     {0x0178, 0x0178, -0x79, false}, {0x0179, 0x017E, 1, true},
    {0x0386, 0x0386, 38, false},   {0x0388, 0x038A, 37, false},   {0x038C, 0x038C, 64, false},
    {0x038E, 0x038F, 63, false},   {0x0391, 0x03A1, 32, false},   {0x03A3, 0x03AB, 32, false},
    {0x0400, 0x040F, 80, false},   {0x0410, 0x042F, 32, false},   {0x0460, 0x0481, 1, true},
    {0x048A, 0x04BF, 1, true},     {0x04D0, 0x052F, 1, true},     {0x0531, 0x0556, 48, false},
    {0x1E00, 0x1E95, 1, true},     {0x1EA0, 0x1EFF, 1, true},     {0x2160, 0x216F, 16, false},
    {0x24B6, 0x24CF, 26, false},   {0xFF21, 0xFF3A, 32, false},
};

char32_t foldCase(char32_t c) {
    for (const FoldRange& range : foldRanges) {
        if (c < range.first) break;
        if (c > range.last) continue;
        if (range.alternating && ((c - range.first) & 1u) != 0) return c;
        return static_cast<char32_t>(static_cast<std::int32_t>(c) + range.delta);
    }
    return c;
}

std::u32string folded(std::string_view text) {
    std::u32string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) result.push_back(foldCase(nextCodePoint(text, at)));
    return result;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool hasDriveLetter(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

char lowerDriveLetter(char letter) {
    return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

fs::path driveRoot(const std::string& prefixDir, char letter) {
    return fs::path(prefixDir) / "dosdevices" / std::string{letter, ':'};
}

// Applies the components of `relative` to `parts` the way Windows does, without looking at
// the disk: "." vanishes and ".." removes the one before, never climbing above the root.
void appendLexically(std::vector<std::string>& parts, std::string_view relative) {
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = start;
        while (end < relative.size() && !isSeparator(relative[end])) ++end;
        const std::string_view part = relative.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
}

struct WorkingDirectory {
    char drive;
    std::vector<std::string> parts;
};

// The working directory lies on the drive whose target is its longest leading directory,
// as for a program that Wine starts there.
std::optional<WorkingDirectory> locateWorkingDirectory(const std::string& prefixDir) {
    std::error_code error;
    const fs::path cwd = fs::current_path(error);
    if (error) return std::nullopt;
    const std::string here = fs::canonical(cwd, error).string();
    if (error) return std::nullopt;

    std::optional<WorkingDirectory> best;
    std::size_t bestLength = 0;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const fs::path target = fs::canonical(driveRoot(prefixDir, letter), error);
        if (error || !fs::is_directory(target, error)) continue;
        std::string top = target.string();
        if (top == "/") top.clear();
        const bool holds = here.compare(0, top.size(), top) == 0 &&
                           (here.size() == top.size() || here[top.size()] == '/');
        if (!holds || (best && top.size() <= bestLength)) continue;
        best = WorkingDirectory{letter, {}};
        appendLexically(best->parts, std::string_view(here).substr(top.size()));
        bestLength = top.size();
    }
    return best;
}

// Wine's lookup of one component: the exact name if it exists, else the first entry equal
// to it without regard to case.
std::optional<std::string> entryNamed(const fs::path& dir, const std::string& name) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(dir / name, error))) return name;
    fs::directory_iterator it(dir, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::string candidate = it->path().filename().string();
        if (equalIgnoringCase(candidate, name)) return candidate;
    }
    return std::nullopt;
}

struct Resolved {
    std::string hostPath;
    bool driveRoot;
};

// Appends the components of a path that the file system takes as it is: "." and ".." are
// names there, which no file on a Windows volume bears, so such a path names nothing.
bool appendVerbatim(std::vector<std::string>& parts, std::string_view relative) {
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = start;
        while (end < relative.size() && !isSeparator(relative[end])) ++end;
        const std::string_view part = relative.substr(start, end - start);
        if (part == "." || part == "..") return false;
        if (!part.empty()) parts.emplace_back(part);
        start = end + 1;
    }
    return true;
}

Resolved lookUp(fs::path host, const std::vector<std::string>& parts) {
    bool onDisk = true;
    for (const std::string& part : parts) {
        std::optional<std::string> name = onDisk ? entryNamed(host, part) : std::nullopt;
        onDisk = name.has_value();
        host /= name ? *name : part;
    }
    return Resolved{host.string(), parts.empty()};
}

bool startsWithIgnoringCase(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && equalIgnoringCase(text.substr(0, head.size()), head);
}

std::optional<Resolved> resolve(const std::string& prefixDir, std::string_view windowsPath) {
    if (windowsPath.empty() || windowsPath.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // "\\?\" (and the NT form "\??\") passes the rest to the file system unaltered: a drive's
    // root or, in Wine, "unix\" for the host's own root. "\\.\" is the device namespace,
    // which Win32 still normalises like a plain drive path.
    bool verbatim = false;
    std::string_view path = windowsPath;
    if (path.substr(0, 4) == "\\\\?\\" || path.substr(0, 4) == "\\??\\") {
        verbatim = true;
        path.remove_prefix(4);
        if (startsWithIgnoringCase(path, "unix\\")) {
            std::vector<std::string> parts;
            if (!appendVerbatim(parts, path.substr(5))) return std::nullopt;
            return lookUp("/", parts);
        }
    } else if (path.substr(0, 4) == "\\\\.\\") {
        path.remove_prefix(4);
    } else if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        return std::nullopt;  // UNC and other device paths lie outside every drive
    }
    if (path.data() != windowsPath.data() &&
        !(hasDriveLetter(path) && path.size() >= 3 && isSeparator(path[2]))) {
        return std::nullopt;
    }
    // An empty prefix would otherwise stand for the working directory.
    if (prefixDir.empty()) return std::nullopt;

    std::optional<char> drive;
    std::string_view rest = path;
    if (hasDriveLetter(path)) {
        drive = lowerDriveLetter(path[0]);
        rest.remove_prefix(2);
    }
    const bool rooted = !rest.empty() && isSeparator(rest[0]);

    std::vector<std::string> parts;
    if (!drive || !rooted) {
        std::optional<WorkingDirectory> cwd = locateWorkingDirectory(prefixDir);
        if (!drive && !cwd) return std::nullopt;
        if (cwd && (!drive || *drive == cwd->drive)) {
            drive = cwd->drive;
            if (!rooted) parts = std::move(cwd->parts);
        }
    }
    if (verbatim) {
        if (!appendVerbatim(parts, rest)) return std::nullopt;
    } else {
        appendLexically(parts, rest);
    }

    const fs::path host = driveRoot(prefixDir, *drive);
    std::error_code error;
    if (!fs::is_directory(host, error)) return std::nullopt;
    return lookUp(host, parts);
}

}  // namespace

bool isWindowsPath(std::string_view path) {
    return hasDriveLetter(path) || path.find('\\') != std::string_view::npos;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (foldCase(nextCodePoint(a, i)) != foldCase(nextCodePoint(b, j))) return false;
    }
    return i == a.size() && j == b.size();
}

bool matchesWildcard(std::string_view pattern, std::string_view name) {
    const std::u32string p = folded(pattern);
    const std::u32string n = folded(name);
    std::size_t pi = 0;
    std::size_t ni = 0;
    std::size_t starAt = std::u32string::npos;
    std::size_t resumeAt = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
            ++pi, ++ni;
        } else if (pi < p.size() && p[pi] == U'*') {
            starAt = pi++;
            resumeAt = ni;
        } else if (starAt != std::u32string::npos) {
            pi = starAt + 1;
            ni = ++resumeAt;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'*') ++pi;
    return pi == p.size();
}

std::optional<std::string> hostPathFor(const std::string& prefixDir, std::string_view windowsPath) {
    std::optional<Resolved> resolved = resolve(prefixDir, windowsPath);
    if (!resolved) return std::nullopt;
    return std::move(resolved->hostPath);
}

bool anyEntryMatches(const std::string& prefixDir, std::string_view windowsPattern) {
    const std::size_t cut = windowsPattern.find_last_of("\\/");
    std::string dir;
    std::string_view last = windowsPattern;
    if (cut != std::string_view::npos) {
        dir = windowsPattern.substr(0, cut + 1);
        last = windowsPattern.substr(cut + 1);
    } else if (hasDriveLetter(windowsPattern)) {
        dir = std::string(windowsPattern.substr(0, 2)) + ".";
        last = windowsPattern.substr(2);
    } else {
        dir = ".";
    }
    if (last.empty()) return false;
    // Win32 keeps "*.*" meaning every name, even one without a dot.
    if (last == "*.*") last = "*";

    const std::optional<Resolved> hostDir = resolve(prefixDir, dir);
    std::error_code error;
    if (!hostDir || !fs::is_directory(hostDir->hostPath, error)) return false;
    // As on NTFS, every directory but a drive's root lists "." and "..".
    if (!hostDir->driveRoot && (matchesWildcard(last, ".") || matchesWildcard(last, ".."))) {
        return true;
    }
    fs::directory_iterator it(hostDir->hostPath, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (matchesWildcard(last, it->path().filename().string())) return true;
    }
    return false;
}

}  // namespace velmora::wine
