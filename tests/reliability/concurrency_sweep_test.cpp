#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Campaign.h"

namespace velmora::testing {
namespace {

// Hands the one right to run back and forth between two threads, so that two processes on
// one disk interleave exactly where a test says and never at the same time.
class Baton {
public:
    void waitFor(int who) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return turn_ == who; });
    }
    void pass(int to) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            turn_ = to;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int turn_ = 0;
};

struct TwoRuns {
    FakePlatform first;
    FakePlatform second;
    RunEnd firstEnd;
    RunEnd secondEnd;
};

// Two launches of the update on one disk: the first makes `firstCalls` calls, then the second
// runs until it has made `secondCalls`, then the first runs to its end, then the second.
// Either, ending before its turn is up, hands the disk to the other.
TwoRuns runInterleaved(const LinkedDisk& start, const FileSystemTraits& fileSystem,
                       std::size_t firstCalls, std::size_t secondCalls) {
    auto disk = std::make_shared<FakeDisk>(diskWith(start));
    disk->fileSystem = fileSystem;
    TwoRuns runs{FakePlatform(disk), FakePlatform(disk), {}, {}};
    for (FakePlatform* process : {&runs.first, &runs.second}) {
        process->setInstallDir(installDir);
        process->snapshotAtMessages = true;
    }
    Baton baton;
    std::atomic<bool> firstDone{false};
    std::atomic<bool> secondDone{false};
    std::size_t firstMade = 0;
    std::size_t secondMade = 0;
    runs.first.faults.beforeEach = [&](Op) {
        if (firstMade++ == firstCalls && !secondDone) {
            baton.pass(1);
            baton.waitFor(0);
        }
    };
    runs.second.faults.beforeEach = [&](Op) {
        if (secondMade++ == secondCalls && !firstDone) {
            baton.pass(0);
            baton.waitFor(1);
        }
    };
    std::thread second([&] {
        baton.waitFor(1);
        runs.secondEnd = runOn(runs.second);
        secondDone = true;
        baton.pass(0);
    });
    runs.firstEnd = runOn(runs.first);
    firstDone = true;
    baton.pass(1);
    second.join();
    runs.first.faults.beforeEach = nullptr;
    runs.second.faults.beforeEach = nullptr;
    return runs;
}

// What each box claimed, against the disk as the box found it.
void expectTrueWhenShown(const FakePlatform& process, const char* which) {
    SCOPED_TRACE(which);
    ASSERT_EQ(process.messages.size(), process.disksAtMessages.size());
    for (std::size_t i = 0; i < process.messages.size(); ++i) {
        const Disk& disk = process.disksAtMessages[i];
        SCOPED_TRACE("box shown over: " + describe(disk));
        const auto archive = disk.find(archivePath);
        const auto backup = disk.find(backupPath);
        const std::string& text = process.messages[i].first;
        if (text == outcomeMessage(Outcome::updateSucceeded).text ||
            text == outcomeMessage(Outcome::alreadyMade).text) {
            EXPECT_TRUE(archive != disk.end() && archive->second == reference().updated)
                << "claimed the update";
        } else if (text == outcomeMessage(Outcome::archiveNotFound).text) {
            EXPECT_TRUE(archive == disk.end() &&
                        (backup == disk.end() || backup->second != reference().original))
                << "said there is no archive";
        }
    }
}

// A second copy of the program started while the first is at any point of its work, and the
// first resuming at any point of the second's: the archive is never lost, every box tells the
// truth when it is shown, and one more run converges; on each file system swept.
TEST(ConcurrencySweep, TwoRunsOnOneArchiveNeverLoseIt) {
    std::size_t cases = 0;
    for (const FileSystemTraits& fileSystem : sweptFileSystems)
    for (const Fixture& fixture : fixtures()) {
        FakePlatform alone = machineWith(fixture.disk, fileSystem);
        runOn(alone);
        const std::size_t firstCallsAlone = alone.calls().size();
        for (std::size_t k = 0; k <= firstCallsAlone; ++k) {
            for (std::size_t j = 0;; ++j) {
                TwoRuns runs = runInterleaved(fixture.disk, fileSystem, k, j);
                SCOPED_TRACE(::testing::Message() << fileSystem.name << ", " << fixture.what
                                                  << ": the second starts after call "
                                                  << k << " of the first, which resumes after call "
                                                  << j << " of the second");
                ++cases;
                EXPECT_FALSE(runs.firstEnd.crashed || runs.firstEnd.raised);
                EXPECT_FALSE(runs.secondEnd.crashed || runs.secondEnd.raised);
                EXPECT_EQ(runs.first.openFiles(), 0u);
                EXPECT_EQ(runs.first.disk().outOfOrderWrites, 0u);
                EXPECT_TRUE(recoverable(runs.first.files())) << "lost: " << describe(runs.first.files());
                expectTrueWhenShown(runs.first, "first");
                expectTrueWhenShown(runs.second, "second");

                FakePlatform next = machineWith(runs.first.disk());
                const RunEnd end = runOn(next);
                EXPECT_TRUE(end.outcome == Outcome::updateSucceeded || end.outcome == Outcome::alreadyMade);
                EXPECT_EQ(classify(next.files()), Ending::updated) << describe(next.files());
                if (::testing::Test::HasFailure()) return;  // the first failing case says enough
                // Once the second made all its calls before the first resumed, a later j
                // changes nothing.
                if (runs.second.calls().size() <= j) break;
            }
        }
    }
    RecordProperty("cases", int(cases));
}

}  // namespace
}  // namespace velmora::testing
