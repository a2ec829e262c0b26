#include "platform/wine/PrefixDiscovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "platform/wine/ValveKeyValues.h"
#include "platform/wine/WinePrefixPlatform.h"
#include "platform/wine/WineRegistry.h"

namespace velmora::wine {

namespace {

namespace fs = std::filesystem;

// Far above any launcher's configuration file; a larger one is not read.
constexpr off_t configFileLimit = off_t{1} << 20;

// The whole file when it is a regular file within the limit. Opened without blocking, so that
// a FIFO under the name is never waited on.
std::optional<std::string> readConfigFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    struct stat status;
    bool usable = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                  status.st_size <= configFileLimit;
    if (usable) {
        text.resize(std::size_t(status.st_size));
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += std::size_t(n);
        }
        text.resize(done);
    }
    ::close(fd);
    if (!usable) return std::nullopt;
    return text;
}

// The scalars of a YAML (or JSON, which YAML reads) text found under `path`: the keys of
// nested mappings from the top, "*" standing for any key. Nothing from a text libyaml cannot
// read to its end.
std::vector<std::string> scalarsAt(const std::string& text, const std::vector<std::string_view>& path) {
    struct Level {
        bool mapping = false;
        bool expectKey = true;
        std::string key;
        int matched = -1;  // path components matched up to this collection; -1: off the path
    };
    std::vector<std::string> found;
    std::vector<Level> stack;
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return found;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    // How far along the path the node that comes next lies, and takes its place as a key.
    const auto placeNode = [&](const std::string* scalar) {
        if (stack.empty()) return 0;
        Level& parent = stack.back();
        if (!parent.mapping) return -1;
        if (parent.expectKey) {
            parent.key = scalar ? *scalar : std::string();
            parent.expectKey = false;
            return -2;  // a key, not a value
        }
        parent.expectKey = true;
        const std::size_t at = std::size_t(parent.matched);
        if (parent.matched < 0 || at >= path.size() || (path[at] != "*" && path[at] != parent.key))
            return -1;
        return parent.matched + 1;
    };
    bool complete = false;
    for (bool going = true; going;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) break;
        switch (event.type) {
            case YAML_STREAM_END_EVENT:
                complete = true;
                going = false;
                break;
            case YAML_SCALAR_EVENT:
            case YAML_ALIAS_EVENT: {
                const std::string value =
                    event.type == YAML_SCALAR_EVENT
                        ? std::string(reinterpret_cast<const char*>(event.data.scalar.value),
                                      event.data.scalar.length)
                        : std::string();
                const int matched = placeNode(&value);
                if (event.type == YAML_SCALAR_EVENT && matched == int(path.size()))
                    found.push_back(value);
                break;
            }
            case YAML_MAPPING_START_EVENT:
            case YAML_SEQUENCE_START_EVENT: {
                const int matched = placeNode(nullptr);
                stack.push_back({event.type == YAML_MAPPING_START_EVENT, true, {}, std::max(matched, -1)});
                break;
            }
            case YAML_MAPPING_END_EVENT:
            case YAML_SEQUENCE_END_EVENT:
                if (!stack.empty()) stack.pop_back();
                break;
            default:
                break;
        }
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    if (!complete) found.clear();
    return found;
}

std::string realPath(const fs::path& path) {
    std::error_code error;
    const fs::path real = fs::canonical(path, error);
    return error ? path.lexically_normal().string() : real.string();
}

bool isDirectory(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// The entries of `dir` that match `wanted`, in name order.
template <typename Wanted>
std::vector<fs::path> entriesOf(const fs::path& dir, Wanted wanted) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        if (wanted(it->path())) entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<fs::path> filesEndingIn(const fs::path& dir, std::string_view ending) {
    return entriesOf(dir, [&](const fs::path& path) {
        const std::string name = path.filename().string();
        return name.size() > ending.size() &&
               name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
    });
}

std::string counted(std::size_t count, const std::string& thing) {
    return std::to_string(count) + " " + thing + (count == 1 ? "" : thing.back() == 'x' ? "es" : "s");
}

class Search {
public:
    Search(const LauncherHome& home, const SearchTrace& trace) : home_(home), trace_(trace) {}

    // `folder` when it is a prefix, else its pfx when that is one.
    bool candidate(const fs::path& folder, const std::string& keeper) {
        const fs::path prefix = prefixFolderOf(folder.string());
        if (!present(prefix / "system.reg")) return false;
        if (seen_.insert(realPath(prefix)).second) places.push_back({prefix.lexically_normal().string(), keeper});
        return true;
    }

    // Every folder in `dir`, each a prefix or a Proton-style folder holding one.
    void foldersIn(const fs::path& dir, const std::string& what,
                   const std::function<std::string(const std::string&)>& keeper) {
        if (!isDirectory(dir)) {
            say("no " + dir.string() + " (" + what + ")");
            return;
        }
        std::size_t count = 0;
        for (const fs::path& folder : entriesOf(dir, isDirectory))
            count += candidate(folder, keeper(folder.filename().string())) ? 1 : 0;
        say("searched " + dir.string() + " (" + what + "): " + counted(count, "prefix"));
    }

    // The prefixes that the configuration files in `dir` name under `path`.
    void configuredIn(const fs::path& dir, std::string_view ending, const std::string& what,
                      const std::vector<std::string_view>& path) {
        if (!isDirectory(dir)) {
            say("no " + dir.string() + " (" + what + ")");
            return;
        }
        std::size_t count = 0;
        const std::vector<fs::path> files = filesEndingIn(dir, ending);
        for (const fs::path& file : files) {
            const std::optional<std::string> text = readConfigFile(file);
            if (!text) continue;
            for (const std::string& named : scalarsAt(*text, path)) {
                const std::optional<fs::path> folder = expanded(named);
                if (folder && candidate(*folder, what + " (" + file.filename().string() + ")")) ++count;
            }
        }
        say("searched " + dir.string() + " (" + what + "): " + counted(files.size(), "file") +
            " naming " + counted(count, "prefix"));
    }

    // An absolute path, "~/" standing for the home folder; nothing for a relative one.
    std::optional<fs::path> expanded(const std::string& path) const {
        if (path.rfind("~/", 0) == 0) return fs::path(home_.home) / path.substr(2);
        if (path.empty() || path[0] != '/') return std::nullopt;
        return fs::path(path);
    }

    void say(const std::string& line) const {
        if (trace_) trace_(line);
    }

    const LauncherHome& home() const { return home_; }

    std::vector<PrefixPlace> places;

private:
    const LauncherHome& home_;
    const SearchTrace& trace_;
    std::set<std::string> seen_;
};

void searchSteam(Search& search) {
    const fs::path home = search.home().home;
    const fs::path flatpakHome = home / ".var/app/com.valvesoftware.Steam";
    struct Root {
        fs::path path;
        const char* name;
        bool flatpak;
    };
    // The real folders before the links to them, so that paths are told as they are.
    const Root roots[] = {
        {fs::path(search.home().dataHome) / "Steam", "Steam", false},
        {home / ".local/share/Steam", "Steam", false},
        {home / ".steam/steam", "Steam", false},
        {home / ".steam/root", "Steam", false},
        {home / ".steam/debian-installation", "Steam", false},
        {flatpakHome / ".local/share/Steam", "Flatpak Steam", true},
        {flatpakHome / "data/Steam", "Flatpak Steam", true},
        {home / "snap/steam/common/.local/share/Steam", "Snap Steam", false},
    };
    std::set<std::string> rootsSeen;
    std::set<std::string> librariesSeen;
    for (const Root& root : roots) {
        if (!isDirectory(root.path)) {
            search.say("no " + root.path.string() + " (" + root.name + ")");
            continue;
        }
        if (!rootsSeen.insert(realPath(root.path)).second) continue;
        std::vector<fs::path> libraries{root.path};
        for (const char* list : {"steamapps/libraryfolders.vdf", "config/libraryfolders.vdf"}) {
            const std::optional<std::string> text = readConfigFile(root.path / list);
            if (!text) continue;
            for (const std::string& folder : steamLibraryFolders(*text)) {
                libraries.emplace_back(folder);
                // Inside the Flatpak its own folder is the home folder.
                const fs::path inside = fs::path(folder).lexically_relative(home);
                if (root.flatpak && !inside.empty() && *inside.begin() != "..")
                    libraries.push_back(flatpakHome / inside);
            }
        }
        for (const fs::path& library : libraries) {
            if (!isDirectory(library) || !librariesSeen.insert(realPath(library)).second) continue;
            for (const char* steamapps : {"steamapps", "SteamApps"}) {
                const fs::path compatdata = library / steamapps / "compatdata";
                if (!isDirectory(compatdata)) continue;
                search.foldersIn(compatdata, std::string(root.name) + " library " + library.string(),
                                 [&](const std::string& appid) {
                                     return std::string(root.name) + " library " + library.string() +
                                            ", app " + appid;
                                 });
            }
        }
    }
}

void searchLutris(Search& search) {
    const LauncherHome& home = search.home();
    const fs::path flatpak = fs::path(home.home) / ".var/app/net.lutris.Lutris";
    for (const fs::path& games : {fs::path(home.configHome) / "lutris/games",
                                  fs::path(home.dataHome) / "lutris/games",
                                  flatpak / "config/lutris/games", flatpak / "data/lutris/games"})
        search.configuredIn(games, ".yml", "Lutris", {"game", "prefix"});
    search.foldersIn(fs::path(home.home) / "Games", "Lutris's default folder",
                     [](const std::string&) { return std::string("Lutris, by default"); });
}

void searchBottles(Search& search) {
    const LauncherHome& home = search.home();
    struct Base {
        fs::path path;
        const char* name;
    };
    for (const Base& base : {Base{fs::path(home.dataHome) / "bottles", "Bottles"},
                             Base{fs::path(home.home) / ".var/app/com.usebottles.bottles/data/bottles",
                                  "Flatpak Bottles"}}) {
        std::vector<fs::path> folders{base.path / "bottles"};
        if (const std::optional<std::string> data = readConfigFile(base.path / "data.yml"))
            for (const std::string& custom : scalarsAt(*data, {"custom_bottles_path"}))
                if (const std::optional<fs::path> folder = search.expanded(custom)) folders.push_back(*folder);
        for (const fs::path& folder : folders)
            search.foldersIn(folder, base.name, [&](const std::string& bottle) {
                return std::string(base.name) + ", bottle " + bottle;
            });
    }
}

void searchHeroic(Search& search) {
    const LauncherHome& home = search.home();
    search.configuredIn(fs::path(home.configHome) / "heroic/GamesConfig", ".json", "Heroic",
                        {"*", "winePrefix"});
    search.configuredIn(
        fs::path(home.home) / ".var/app/com.heroicgameslauncher.hgl/config/heroic/GamesConfig",
        ".json", "Flatpak Heroic", {"*", "winePrefix"});
    const fs::path prefixes = fs::path(home.home) / "Games/Heroic/Prefixes";
    for (const fs::path& folder : {prefixes, prefixes / "default"})
        search.foldersIn(folder, "Heroic's default folder",
                         [](const std::string&) { return std::string("Heroic, by default"); });
}

// False when the text surely lacks the key: a registry file writes each part of a key's name
// that is plain ASCII as it is (letters in any case). Most prefixes are another game's, and
// their files run to megabytes; this spares reading each one line by line.
bool mayHoldKey(std::string_view text, std::string_view keyPath) {
    const auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    for (std::size_t start = 0; start <= keyPath.size();) {
        const std::size_t end = std::min(keyPath.find('\\', start), keyPath.size());
        const std::string_view part = keyPath.substr(start, end - start);
        start = end + 1;
        const bool plain = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
            return c > ' ' && c < 0x7F && c != '"' && c != '[' && c != ']';
        });
        if (!plain) continue;
        const std::boyer_moore_horspool_searcher searcher(
            part.begin(), part.end(), [&](char c) { return std::hash<char>()(lower(c)); },
            [&](char a, char b) { return lower(a) == lower(b); });
        if (std::search(text.begin(), text.end(), searcher) == text.end()) return false;
    }
    return true;
}

std::string absoluteOr(const char* variable, const std::string& fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] == '/' ? std::string(value) : fallback;
}

}  // namespace

std::string prefixFolderOf(const std::string& folder) {
    const fs::path pfx = fs::path(folder) / "pfx";
    return !present(fs::path(folder) / "system.reg") && isDirectory(pfx) ? pfx.string() : folder;
}

std::optional<LauncherHome> LauncherHome::fromEnvironment() {
    const std::optional<std::string> home = WinePrefixPlatform::homeDirectory();
    if (!home) return std::nullopt;
    return LauncherHome{*home, absoluteOr("XDG_DATA_HOME", *home + "/.local/share"),
                        absoluteOr("XDG_CONFIG_HOME", *home + "/.config")};
}

std::vector<PrefixPlace> launcherPrefixes(const LauncherHome& home, const SearchTrace& trace) {
    Search search(home, trace);
    searchSteam(search);
    searchLutris(search);
    searchBottles(search);
    searchHeroic(search);
    const fs::path wine = fs::path(home.home) / ".wine";
    search.say(search.candidate(wine, "Wine's default") ? "searched " + wine.string()
                                                         : "no prefix at " + wine.string());
    return std::move(search.places);
}

std::vector<FoundPrefix> prefixesHoldingKey(const std::vector<PrefixPlace>& places,
                                            std::string_view keyPath, std::string_view valueName,
                                            const SearchTrace& trace) {
    std::vector<FoundPrefix> found;
    const auto say = [&](const PrefixPlace& place, const std::string& verdict) {
        if (trace) trace(place.prefixDir + " (" + place.keeper + "): " + verdict);
    };
    for (const PrefixPlace& place : places) {
        struct stat status;
        if (::stat(place.prefixDir.c_str(), &status) != 0) continue;
        // Wine would refuse another user's prefix, and so would the update.
        if (status.st_uid != ::getuid()) {
            say(place, "belongs to uid " + std::to_string(status.st_uid) + ", not to you; left alone");
            continue;
        }
        std::optional<std::string> text;
        try {
            text = readRegistryFile(place.prefixDir + "/system.reg");
        } catch (const UnusableRegistry& refused) {
            say(place, refused.what());
            continue;
        }
        if (!text) continue;
        const std::string key = keyPathFor32BitView(registryArch(*text), keyPath);
        if (!mayHoldKey(*text, keyPath) || !hasKey(*text, key)) {
            say(place, "no key HKLM\\" + key);
            continue;
        }
        FoundPrefix prefix{place, std::nullopt};
        const std::optional<RegistryValue> value = findValue(*text, key, valueName);
        if (value && (value->type == 1 || value->type == 2 || value->type == 7))
            prefix.installDir = value->data.substr(0, value->data.find('\0'));
        say(place, "holds the game's key HKLM\\" + key +
                       (prefix.installDir ? ", " + std::string(valueName) + " = " + *prefix.installDir : ""));
        found.push_back(std::move(prefix));
    }
    return found;
}

}  // namespace velmora::wine
