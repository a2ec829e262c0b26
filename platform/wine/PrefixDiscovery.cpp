#include "platform/wine/PrefixDiscovery.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <system_error>

#include "platform/wine/LauncherConfig.h"
#include "platform/wine/ValveKeyValues.h"
#include "platform/wine/WinePrefix.h"
#include "platform/wine/WineRegistry.h"

namespace velmora::wine {

namespace {

namespace fs = std::filesystem;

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

// The last of the scalars a key was given: the one the launchers' loaders keep.
std::optional<std::string> lastOf(const std::vector<std::string>& scalars) {
    if (scalars.empty()) return std::nullopt;
    return scalars.back();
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

    // True the first time a place to search comes up, by its path and by the folder it
    // leads to: two launchers' settings, or a link such as ~/.steam/steam, may name one
    // folder twice, and each place is searched and told once.
    bool firstLook(const fs::path& place) {
        const std::string path = place.lexically_normal().string();
        const std::string folder = realPath(place);
        const bool first = looked_.count(path) == 0 && looked_.count(folder) == 0;
        looked_.insert(path);
        looked_.insert(folder);
        return first;
    }

    // Every folder in `dir`, each a prefix or a Proton-style folder holding one. `resolve`
    // says which folder an entry stands for, or that it stands for none; by default itself.
    void foldersIn(const fs::path& dir, const std::string& what,
                   const std::function<std::string(const std::string&)>& keeper,
                   const std::function<std::optional<fs::path>(const fs::path&)>& resolve = {}) {
        if (!firstLook(dir)) return;
        if (!isDirectory(dir)) {
            say("no " + dir.string() + " (" + what + ")");
            return;
        }
        std::size_t count = 0;
        for (const fs::path& entry : entriesOf(dir, isDirectory)) {
            const std::optional<fs::path> folder = resolve ? resolve(entry) : entry;
            if (folder && candidate(*folder, keeper(entry.filename().string()))) ++count;
        }
        say("searched " + dir.string() + " (" + what + "): " + counted(count, "prefix"));
    }

    // The configuration files in `dir`, each read and handed to `named` with its name, which
    // gives the folders it names as prefixes.
    void configuredIn(
        const fs::path& dir, std::string_view ending, const std::string& what,
        const std::function<std::vector<fs::path>(const fs::path&, const std::string&)>& named) {
        if (!firstLook(dir)) return;
        if (!isDirectory(dir)) {
            say("no " + dir.string() + " (" + what + ")");
            return;
        }
        std::size_t count = 0;
        const std::vector<fs::path> files = filesEndingIn(dir, ending);
        for (const fs::path& file : files) {
            const std::optional<std::string> text = fileText(file);
            if (!text) continue;
            for (const fs::path& folder : named(file, *text))
                if (candidate(folder, what + " (" + file.filename().string() + ")")) ++count;
        }
        say("searched " + dir.string() + " (" + what + "): " + counted(files.size(), "file") +
            " naming " + counted(count, "prefix"));
    }

    // A launcher's file, or nothing: said when there is something under its name that
    // cannot be read.
    std::optional<std::string> fileText(const fs::path& file) const {
        std::optional<std::string> text = readConfigFile(file.string());
        if (!text && present(file)) {
            say("skipped " + file.string() + ": not a readable regular file of at most " +
                std::to_string(configFileLimit) + " bytes");
        }
        return text;
    }

    // The scalars of a launcher's file, or nothing, said, when it cannot be read.
    std::optional<std::vector<std::vector<std::string>>> scalarsOf(
        const std::string& text, const std::vector<ConfigPath>& paths, const fs::path& file) {
        std::optional<std::vector<std::vector<std::string>>> scalars = configScalars(text, paths);
        if (!scalars) {
            say("skipped " + file.string() + ": not YAML or JSON that reads to its end, nesting at most " +
                std::to_string(configMaxDepth) + " deep");
        }
        return scalars;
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
    std::set<std::string> looked_;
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
        {home / ".snap/data/steam/common/.local/share/Steam", "Snap Steam", false},
    };
    std::set<std::string> librariesSeen;
    for (const Root& root : roots) {
        if (!search.firstLook(root.path)) continue;
        if (!isDirectory(root.path)) {
            search.say("no " + root.path.string() + " (" + root.name + ")");
            continue;
        }
        std::vector<fs::path> libraries{root.path};
        for (const char* list : {"steamapps/libraryfolders.vdf", "config/libraryfolders.vdf"}) {
            const fs::path file = root.path / list;
            const std::optional<std::string> text = search.fileText(file);
            if (!text) continue;
            const std::vector<std::string> folders = steamLibraryFolders(*text);
            search.say("read " + file.string() + ": " + counted(folders.size(), "library folder"));
            for (const std::string& folder : folders) {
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

// os.path.dirname, with which Lutris walks: what comes before the last slash, without the
// slashes it ends in unless it is nothing but slashes.
std::string dirnameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    std::string head = path.substr(0, slash + 1);
    if (head.find_first_not_of('/') != std::string::npos)
        while (head.back() == '/') head.pop_back();
    return head;
}

// Lutris's own test of a prefix: a drive_c folder and a user.reg.
bool isLutrisPrefix(const fs::path& folder) {
    return isDirectory(folder / "drive_c") && present(folder / "user.reg");
}

// The prefix Lutris takes for a game configured with an exe and no prefix: going up from the
// exe's folder, the first folder that is a prefix, or whose "prefix" or "pfx" folder is one.
// Each step looks at three names: the cost follows the path's length.
std::optional<fs::path> lutrisPrefixOfExe(const fs::path& exe) {
    std::string dir = exe.string();
    while (!dir.empty() && dir != "/") {
        const std::string up = dirnameOf(dir);
        if (up == dir) break;  // "//": Lutris would go round for ever
        dir = up;
        if (dir.empty()) break;
        if (isLutrisPrefix(dir)) return fs::path(dir);
        for (const char* inner : {"prefix", "pfx"})
            if (isLutrisPrefix(fs::path(dir) / inner)) return fs::path(dir) / inner;
    }
    return std::nullopt;
}

void searchLutris(Search& search) {
    const LauncherHome& home = search.home();
    const fs::path flatpak = fs::path(home.home) / ".var/app/net.lutris.Lutris";
    for (const fs::path& games : {fs::path(home.configHome) / "lutris/games",
                                  fs::path(home.dataHome) / "lutris/games",
                                  flatpak / "config/lutris/games", flatpak / "data/lutris/games"}) {
        search.configuredIn(games, ".yml", "Lutris", [&](const fs::path& file, const std::string& text) {
            std::vector<fs::path> named;
            const auto scalars = search.scalarsOf(text, {{"game", "prefix"}, {"game", "exe"}}, file);
            if (!scalars) return named;
            // The game's "prefix" when it has one; else Lutris looks for it from the exe.
            if (const std::optional<std::string> prefix = lastOf((*scalars)[0]); prefix && !prefix->empty()) {
                if (const std::optional<fs::path> folder = search.expanded(*prefix)) named.push_back(*folder);
            } else if (const std::optional<std::string> exe = lastOf((*scalars)[1])) {
                // A relative exe lies in the game's folder, which only Lutris's database holds.
                if (const std::optional<fs::path> path = search.expanded(*exe))
                    if (const std::optional<fs::path> folder = lutrisPrefixOfExe(*path)) named.push_back(*folder);
            }
            return named;
        });
    }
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
        const fs::path data = base.path / "data.yml";
        if (const std::optional<std::string> text = search.fileText(data))
            if (const auto scalars = search.scalarsOf(*text, {{"custom_bottles_path"}}, data))
                if (const std::optional<std::string> custom = lastOf((*scalars)[0]))
                    if (const std::optional<fs::path> folder = search.expanded(*custom)) folders.push_back(*folder);
        // A bottle elsewhere: its placeholder names it, and a placeholder Bottles cannot read
        // stands for no bottle.
        const auto bottleOf = [&](const fs::path& entry) -> std::optional<fs::path> {
            const fs::path placeholder = entry / "placeholder.yml";
            if (!present(placeholder)) return entry;
            const std::optional<std::string> text = search.fileText(placeholder);
            if (!text) return std::nullopt;
            const auto scalars = search.scalarsOf(*text, {{"Path"}}, placeholder);
            if (!scalars) return std::nullopt;
            const std::optional<std::string> path = lastOf((*scalars)[0]);
            return path ? search.expanded(*path) : std::nullopt;
        };
        for (const fs::path& folder : folders)
            search.foldersIn(
                folder, base.name,
                [&](const std::string& bottle) { return std::string(base.name) + ", bottle " + bottle; },
                bottleOf);
    }
}

void searchHeroic(Search& search) {
    const LauncherHome& home = search.home();
    // Each game's settings under its own key.
    const auto prefixesOf = [&](const fs::path& file, const std::string& text) {
        std::vector<fs::path> named;
        if (const auto scalars = search.scalarsOf(text, {{"*", "winePrefix"}}, file))
            for (const std::string& prefix : (*scalars)[0])
                if (const std::optional<fs::path> folder = search.expanded(prefix)) named.push_back(*folder);
        return named;
    };
    const fs::path native = fs::path(home.configHome) / "heroic/GamesConfig";
    const fs::path flatpak =
        fs::path(home.home) / ".var/app/com.heroicgameslauncher.hgl/config/heroic/GamesConfig";
    search.configuredIn(native, ".json", "Heroic", prefixesOf);
    search.configuredIn(flatpak, ".json", "Flatpak Heroic", prefixesOf);
    const fs::path prefixes = fs::path(home.home) / "Games/Heroic/Prefixes";
    for (const fs::path& folder : {prefixes, prefixes / "default"})
        search.foldersIn(folder, "Heroic's default folder",
                         [](const std::string&) { return std::string("Heroic, by default"); });
}

void searchWinetricks(Search& search) {
    const LauncherHome& home = search.home();
    const fs::path root = home.winetricksPrefixes.empty() ? fs::path(home.dataHome) / "wineprefixes"
                                                          : fs::path(home.winetricksPrefixes);
    search.foldersIn(root, "winetricks",
                     [](const std::string& name) { return "winetricks, prefix " + name; });
}

void searchPlayOnLinux(Search& search) {
    search.foldersIn(fs::path(search.home().home) / ".PlayOnLinux/wineprefix", "PlayOnLinux",
                     [](const std::string& name) { return "PlayOnLinux, virtual drive " + name; });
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
    const std::optional<std::string> home = WinePrefix::homeDirectory();
    if (!home) return std::nullopt;
    return LauncherHome{*home, absoluteOr("XDG_DATA_HOME", *home + "/.local/share"),
                        absoluteOr("XDG_CONFIG_HOME", *home + "/.config"),
                        absoluteOr("WINE_PREFIXES", "")};
}

std::vector<PrefixPlace> launcherPrefixes(const LauncherHome& home, const SearchTrace& trace) {
    Search search(home, trace);
    searchSteam(search);
    searchLutris(search);
    searchBottles(search);
    searchHeroic(search);
    searchWinetricks(search);
    searchPlayOnLinux(search);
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
    // A refused prefix that holds the game, or may, is told apart from the rest, never left
    // out, so that the run can say why it cannot update a copy there.
    const auto refuse = [&](const PrefixPlace& place, const std::string& verdict,
                            const std::string& why) {
        say(place, verdict + why);
        found.push_back({place, std::nullopt, why});
    };
    for (const PrefixPlace& place : places) {
        struct stat status;
        if (::stat(place.prefixDir.c_str(), &status) != 0) continue;
        // Wine would refuse another user's prefix, and so would the update. Its registry is
        // still read, as any text is (a regular file of bounded size), only to tell whether
        // the game is there: an unrelated prefix left by `sudo wine` must not stand in the
        // way of "not installed", and nothing read from it steers the run.
        const std::optional<std::string> foreign =
            foreignPrefixRefusal(place.prefixDir, status.st_uid);
        std::optional<std::string> text;
        try {
            text = readRegistryFile(place.prefixDir + "/system.reg");
        } catch (const UnusableRegistry& refused) {
            refuse(place, "refused, not read: ", foreign ? *foreign : refused.what());
            continue;
        }
        if (!text) continue;
        const std::string key = keyPathFor32BitView(registryArch(*text), keyPath);
        if (!mayHoldKey(*text, keyPath) || !hasKey(*text, key)) {
            say(place, "no key HKLM\\" + key);
            continue;
        }
        if (foreign) {
            refuse(place, "holds the game's key HKLM\\" + key + ", refused: ", *foreign);
            continue;
        }
        FoundPrefix prefix{place, std::nullopt, std::nullopt};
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
