#include <gtest/gtest.h>

#include <map>

#include "Campaign.h"

namespace velmora::testing {
namespace {

// Fails each platform call of a whole run in turn, once and from then on, with each kind of
// error, from a pending archive and from each state an interrupted run leaves, until a run
// makes fewer calls than the fault waits for; on each file system swept.
TEST(FaultSweep, EveryFailingCallEndsInOriginalOrUpdate) {
    std::size_t cases = 0;
    std::map<Ending, std::size_t> endings;
    for (const FileSystemTraits& fileSystem : sweptFileSystems)
    for (const Fixture& fixture : fixtures()) {
        FakePlatform clean = machineWith(fixture.disk, fileSystem);
        runOn(clean);
        RecordProperty(std::string("calls in a clean run, ") + fixture.what + ", " + fileSystem.name,
                       int(clean.calls().size()));
        for (const FaultKind kind : {FaultKind::ioError, FaultKind::diskFull,
                                     FaultKind::accessDenied, FaultKind::sharingViolation}) {
            for (const bool persistent : {false, true}) {
                for (std::size_t n = 1;; ++n) {
                    FakePlatform platform = machineWith(fixture.disk, fileSystem);
                    platform.setFault({.nth = n, .persistent = persistent, .kind = kind});
                    const Disk before = platform.files();
                    const RunEnd end = runOn(platform);
                    const bool fired = platform.faultFired();
                    const Disk left = platform.files();
                    SCOPED_TRACE(::testing::Message()
                                 << fileSystem.name << ", " << fixture.what << ": " << faultKindName(kind)
                                 << (persistent ? " from" : " at") << " call " << n << " ("
                                 << (fired ? opName(platform.calls()[n - 1]) : "none") << ")");
                    // A write or copy that fails once, as a full disk or an I/O error, is
                    // undone completely by the run itself, whatever the file system: the
                    // archive as it was, nothing beside it.
                    if (fired && !persistent && (platform.calls()[n - 1] == Op::writeAt ||
                                                 platform.calls()[n - 1] == Op::copyFrom)) {
                        bool leftover = true;
                        EXPECT_EQ(classify(left, &leftover), Ending::original) << describe(left);
                        EXPECT_FALSE(leftover) << describe(left);
                        EXPECT_EQ(end.outcome, Outcome::updateFailed);
                    }
                    // An error passes out of a run only where the run has left nothing of
                    // its own: the disk as it found it, or (once the recovery put it right)
                    // the archive alone. Once the update has moved the archive aside, every
                    // failure puts it back, or leaves it for the next run with a box saying
                    // that the update failed.
                    if (end.raised) {
                        bool leftover = true;
                        const std::optional<Ending> settled = classify(left, &leftover);
                        EXPECT_TRUE(left == before ||
                                    (!leftover && (settled == Ending::original || settled == Ending::updated)))
                            << describe(left);
                    }
                    const auto ending =
                        expectSafeEnding(platform, end, fired, fixture.startsUpdated);
                    if (ending) ++endings[*ending];
                    ++cases;
                    // The first failing case says enough.
                    if (::testing::Test::HasFailure()) return;
                    if (!fired) break;
                }
            }
        }
    }
    RecordProperty("cases", int(cases));
    // The sweep reached every kind of ending, so none of the checks above ran idle.
    for (const Ending ending :
         {Ending::original, Ending::updated, Ending::backupLeft, Ending::originalAside}) {
        RecordProperty(endingName(ending), int(endings[ending]));
        EXPECT_GT(endings[ending], 0u) << endingName(ending);
    }
}

}  // namespace
}  // namespace velmora::testing
