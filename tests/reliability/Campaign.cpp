#include "Campaign.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmora::testing {

const Reference& reference() {
    static const Reference ref = [] {
        Reference r;
        r.original = buildArchive(sampleArchiveSpec());
        FakePlatform platform = machineWith({{archivePath, r.original}});
        const RunEnd end = runOn(platform);
        EXPECT_EQ(end.outcome, Outcome::updateSucceeded);
        r.updated = platform.files[archivePath];
        EXPECT_GT(r.updated.size(), r.original.size());
        return r;
    }();
    return ref;
}

std::vector<Fixture> fixtures() {
    const Reference& ref = reference();
    // Cut inside the payloads: the new directory is whole, so only its length gives it away.
    const std::size_t cut = (ref.original.size() + ref.updated.size()) / 2;
    const Bytes partial(ref.updated.begin(), ref.updated.begin() + std::ptrdiff_t(cut));
    return {
        {"pending", {{archivePath, ref.original}}, false},
        {"backup beside a partial archive",
         {{archivePath, partial}, {backupPath, ref.original}}, false},
        {"backup beside a complete archive",
         {{archivePath, ref.updated}, {backupPath, ref.original}}, true},
        {"backup alone", {{backupPath, ref.original}}, false},
    };
}

FakePlatform machineWith(const Disk& disk) {
    FakePlatform platform;
    platform.setInstallDir(installDir);
    platform.files = disk;
    return platform;
}

RunEnd runOn(FakePlatform& platform) {
    RunEnd end;
    try {
        end.outcome = runUpdate(platform);
    } catch (const FileError&) {
        end.raised = true;
    } catch (const SimulatedCrash&) {
        end.crashed = true;
    }
    return end;
}

const char* endingName(Ending ending) {
    switch (ending) {
        case Ending::original: return "original";
        case Ending::updated: return "updated";
        case Ending::backupLeft: return "backup left";
        case Ending::originalAside: return "original aside";
    }
    return "?";
}

namespace {

const Bytes* fileAt(const Disk& disk, const std::string& path) {
    const auto it = disk.find(path);
    return it != disk.end() ? &it->second : nullptr;
}

bool isPrefixOfUpdate(const Bytes& bytes) {
    const Bytes& updated = reference().updated;
    return bytes.size() <= updated.size() &&
           std::equal(bytes.begin(), bytes.end(), updated.begin());
}

std::string describeFile(const Bytes* bytes) {
    const Reference& ref = reference();
    if (!bytes) return "missing";
    if (*bytes == ref.original) return "original";
    if (*bytes == ref.updated) return "updated";
    const std::string size = std::to_string(bytes->size()) + " bytes";
    return isPrefixOfUpdate(*bytes) ? "first " + size + " of the update"
                                    : size + " of something else";
}

}  // namespace

std::optional<Ending> classify(const Disk& disk) {
    const Reference& ref = reference();
    const Bytes* archive = fileAt(disk, archivePath);
    const Bytes* backup = fileAt(disk, backupPath);
    if (disk.size() != std::size_t(archive != nullptr) + std::size_t(backup != nullptr))
        return std::nullopt;
    if (!backup) {
        if (archive && *archive == ref.original) return Ending::original;
        if (archive && *archive == ref.updated) return Ending::updated;
        return std::nullopt;
    }
    if (*backup != ref.original) return std::nullopt;
    if (archive && *archive == ref.updated) return Ending::backupLeft;
    if (!archive || isPrefixOfUpdate(*archive)) return Ending::originalAside;
    return std::nullopt;
}

std::string describe(const Disk& disk) {
    std::string text = "archive " + describeFile(fileAt(disk, archivePath)) + ", backup " +
                       describeFile(fileAt(disk, backupPath));
    for (const auto& [name, bytes] : disk)
        if (name != archivePath && name != backupPath) text += ", and " + name;
    return text;
}

std::optional<Ending> expectSafeEnding(FakePlatform& platform, const RunEnd& end, bool faulted,
                                       bool startedUpdated) {
    std::optional<Ending> ending = classify(platform.files);
    {
        SCOPED_TRACE("after the run: " + describe(platform.files));
        EXPECT_EQ(platform.openFiles(), 0u);
        if (end.outcome) {
            EXPECT_EQ(platform.messages.size(), 1u) << "exactly one outcome box";
            if (!platform.messages.empty()) {
                EXPECT_EQ(platform.messages.back().first, outcomeMessage(*end.outcome).text);
            }
        } else {
            EXPECT_TRUE(platform.messages.empty()) << "no box after a raised error or a crash";
        }
        if (!ending) {
            ADD_FAILURE() << "neither the original nor the update";
        } else {
            const bool leftover = *ending == Ending::backupLeft || *ending == Ending::originalAside;
            EXPECT_TRUE(faulted || !leftover)
                << endingName(*ending) << " with no failed call to explain it";
            if (end.outcome == Outcome::updateSucceeded || end.outcome == Outcome::alreadyMade) {
                EXPECT_TRUE(*ending == Ending::updated || *ending == Ending::backupLeft)
                    << "claimed the update with the archive " << endingName(*ending);
            } else if (end.outcome) {
                EXPECT_TRUE(*ending != Ending::updated || startedUpdated)
                    << "reported a failure after making the update";
            }
        }
    }

    platform.relaunch();
    const RunEnd next = runOn(platform);
    SCOPED_TRACE("after one more clean run: " + describe(platform.files));
    EXPECT_TRUE(next.outcome == Outcome::updateSucceeded || next.outcome == Outcome::alreadyMade)
        << "outcome " << (next.outcome ? int(*next.outcome) : 0);
    EXPECT_EQ(classify(platform.files), Ending::updated);
    EXPECT_EQ(platform.messages.size(), 1u);
    EXPECT_EQ(platform.openFiles(), 0u);
    return ending;
}

}  // namespace velmora::testing
