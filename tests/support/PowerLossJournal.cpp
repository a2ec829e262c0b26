#include "support/PowerLossJournal.h"

#include <algorithm>
#include <set>

namespace velmora::testing {

std::string directoryOf(const std::string& path) {
    return path.substr(0, path.find_last_of('\\') + 1);
}

Disk LinkedDisk::snapshot() const {
    Disk disk;
    for (const auto& [name, file] : names) disk[name] = contents[file];
    return disk;
}

LinkedDisk LinkedDisk::canonical() const {
    LinkedDisk out;
    std::map<std::size_t, std::size_t> renumbered;
    for (const auto& [name, file] : names) {
        const auto [it, added] = renumbered.emplace(file, out.contents.size());
        if (added) out.contents.push_back(contents[file]);
        out.names[name] = it->second;
    }
    return out;
}

PowerLossJournal::PowerLossJournal(const std::map<std::string, std::size_t>& names,
                                   const std::vector<Bytes>& contents)
    : durableNames(names) {
    for (const auto& [name, file] : names) durableContents[file] = contents[file];
}

void PowerLossJournal::nameChanged(const std::string& name, std::optional<std::size_t> file) {
    unsynced.emplace_back(name, file);
}

void PowerLossJournal::fileSynced(std::size_t file, const Bytes& contents) {
    durableContents[file] = contents;
}

void PowerLossJournal::directorySynced(const std::string& directory) {
    std::vector<std::pair<std::string, std::optional<std::size_t>>> elsewhere;
    for (auto& change : unsynced) {
        if (directoryOf(change.first) != directory) {
            elsewhere.push_back(std::move(change));
        } else if (change.second) {
            durableNames[change.first] = *change.second;
        } else {
            durableNames.erase(change.first);
        }
    }
    unsynced = std::move(elsewhere);
}

namespace {

// Bytes that are neither the data nor zeros: what stale blocks could hold.
Bytes garbage(std::size_t size) {
    Bytes bytes(size);
    std::uint32_t state = 0x9E3779B9u;
    for (std::uint8_t& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = std::uint8_t((state >> 24) | 1);
    }
    return bytes;
}

}  // namespace

std::vector<LinkedDisk> PowerLossJournal::possibleDisks(const std::vector<Bytes>& contents) const {
    // Where each name could lead: where it durably led, or where any of its changes took it.
    std::map<std::string, std::vector<std::optional<std::size_t>>> leads;
    for (const auto& [name, file] : durableNames) leads[name].push_back(file);
    for (const auto& [name, file] : unsynced) {
        auto& options = leads[name];
        if (options.empty() && durableNames.count(name) == 0) options.push_back(std::nullopt);
        if (std::find(options.begin(), options.end(), file) == options.end())
            options.push_back(file);
    }
    // What each file could hold.
    auto versions = [&](std::size_t file) {
        const auto durable = durableContents.find(file);
        const Bytes kept = durable != durableContents.end() ? durable->second : Bytes{};
        const Bytes& now = contents[file];
        std::vector<Bytes> options{kept};
        const bool appended = now.size() >= kept.size() && std::equal(kept.begin(), kept.end(), now.begin());
        if (!appended) {
            options.push_back(now);
            return options;
        }
        const std::size_t tail = now.size() - kept.size();
        if (tail == 0) return options;
        auto withTail = [&](std::size_t length, const Bytes* fill) {
            Bytes bytes = kept;
            if (fill) bytes.insert(bytes.end(), fill->begin(), fill->begin() + std::ptrdiff_t(length));
            else bytes.insert(bytes.end(), now.begin() + std::ptrdiff_t(kept.size()),
                              now.begin() + std::ptrdiff_t(kept.size() + length));
            return bytes;
        };
        const Bytes zeros(tail, 0);
        const Bytes stale = garbage(tail);
        for (Bytes bytes : {withTail(tail / 2, nullptr), withTail(tail, nullptr),
                            withTail(tail, &zeros), withTail(tail, &stale)})
            if (std::find(options.begin(), options.end(), bytes) == options.end())
                options.push_back(std::move(bytes));
        return options;
    };

    std::vector<std::pair<std::string, std::vector<std::optional<std::size_t>>>> names(
        leads.begin(), leads.end());
    std::set<LinkedDisk> disks;
    std::vector<std::size_t> pick(names.size(), 0);
    // Every combination of where the names lead, counted like an odometer; then, for the
    // files they lead to, every combination of what those files hold.
    for (bool moreNames = true; moreNames;) {
        std::vector<std::size_t> files;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (const auto file = names[i].second[pick[i]];
                file && std::find(files.begin(), files.end(), *file) == files.end())
                files.push_back(*file);
        std::vector<std::vector<Bytes>> held;
        for (const std::size_t file : files) held.push_back(versions(file));
        std::vector<std::size_t> version(files.size(), 0);
        for (bool moreVersions = true; moreVersions;) {
            LinkedDisk disk;
            for (std::size_t f = 0; f < files.size(); ++f) disk.contents.push_back(held[f][version[f]]);
            for (std::size_t i = 0; i < names.size(); ++i) {
                const auto file = names[i].second[pick[i]];
                if (!file) continue;
                disk.names[names[i].first] =
                    std::size_t(std::find(files.begin(), files.end(), *file) - files.begin());
            }
            disks.insert(disk.canonical());
            std::size_t j = 0;
            while (j < version.size() && ++version[j] == held[j].size()) version[j++] = 0;
            moreVersions = j < version.size();
        }
        std::size_t i = 0;
        while (i < pick.size() && ++pick[i] == names[i].second.size()) pick[i++] = 0;
        moreNames = i < pick.size();
    }
    return {disks.begin(), disks.end()};
}

}  // namespace velmora::testing
