#include "support/FakeDisk.h"

namespace velmora::testing {

void FakeDisk::put(const std::string& path, Bytes bytes) {
    names[path] = contents.size();
    contents.push_back(std::move(bytes));
}

const Bytes* FakeDisk::file(const std::string& path) const {
    const auto it = names.find(path);
    return it != names.end() ? &contents[it->second] : nullptr;
}

void FakeDisk::link(const std::string& existing, const std::string& newName) {
    names[newName] = names.at(existing);
}

std::size_t FakeDisk::openFiles() const {
    std::size_t open = 0;
    for (const auto& [file, count] : openCount) open += std::size_t(count);
    return open;
}

void FakeDisk::trackDurability() { journal.emplace(names, contents); }

std::vector<LinkedDisk> FakeDisk::powerLossDisks() const {
    if (!journal) return {canonical()};
    return journal->possibleDisks(contents);
}

FakeDisk diskWith(const Disk& disk) {
    FakeDisk fake;
    for (const auto& [name, bytes] : disk) fake.put(name, bytes);
    return fake;
}

FakeDisk diskWith(const LinkedDisk& disk) {
    FakeDisk fake;
    static_cast<LinkedDisk&>(fake) = disk.canonical();
    return fake;
}

}  // namespace velmora::testing
