#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "Campaign.h"

namespace velmora::testing {
namespace {

struct Launch {
    std::string how;
    FakePlatform machine;
    bool startedUpdated;
    bool processDied;  // the disk keeps the dead run's unflushed writes, still at risk
    bool recoverable;  // the power cut left the archive somewhere (see recoverable())
};

// A disk's names, links and contents hashed together: the sweeps meet thousands of machines,
// most of them many times over, and keeping a copy of each to compare would cost more than
// the runs.
std::size_t fingerprint(const LinkedDisk& linked) {
    const LinkedDisk disk = linked.canonical();
    std::size_t hash = disk.names.size();
    for (const auto& [name, file] : disk.names) {
        const Bytes& bytes = disk.contents[file];
        const std::string_view contents(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        hash = hash * 31 + std::hash<std::string>{}(name);
        hash = hash * 31 + file;
        hash = hash * 31 + std::hash<std::string_view>{}(contents);
    }
    return hash;
}

// The launches already made, so that crash points leaving the same machine run only once.
struct Seen {
    std::set<std::size_t> deaths;  // the disk, and every disk the power could still leave
    std::set<std::size_t> losses;
};

// Every machine the next launch can meet after a run on `before` stops dead after each call
// in turn. A dead process leaves the disk as it was, with its unflushed writes still at the
// mercy of the power; after a power loss the disk is one of those the file system could
// have kept, all of it durable once the machine is back.
std::vector<Launch> launchesAfterCrashes(const FakePlatform& before, Seen& seen,
                                         std::size_t& crashPoints) {
    std::vector<Launch> launches;
    auto add = [&](std::string how, FakePlatform machine, bool processDied) {
        const Bytes* archive = machine.file(archivePath);
        const bool updated = archive && *archive == reference().updated;
        const bool canRecover = recoverable(machine.files());
        launches.push_back({std::move(how), std::move(machine), updated, processDied, canRecover});
    };
    for (std::size_t k = 0;; ++k) {
        FakePlatform machine = before;
        machine.crashAfter(k);
        const RunEnd end = runOn(machine);
        if (!machine.crashed()) break;  // the run needed no more than k calls
        ++crashPoints;
        EXPECT_TRUE(end.crashed) << "the run went on past its crash";
        EXPECT_EQ(machine.openFiles(), 0u);
        const std::string after = " after call " + std::to_string(k);
        std::size_t death = fingerprint(machine.disk());
        for (const LinkedDisk& disk : machine.disk().powerLossDisks()) {
            const std::size_t loss = fingerprint(disk);
            death = death * 31 + loss;
            if (!seen.losses.insert(loss).second) continue;
            // Space is not given back by a power cut.
            FakePlatform restarted = machineWith(disk, machine.disk().fileSystem);
            restarted.disk().full = machine.disk().full;
            restarted.disk().trackDurability();
            add("power lost" + after, std::move(restarted), false);
        }
        if (seen.deaths.insert(death).second) {
            machine.relaunch();
            add("process died" + after, std::move(machine), true);
        }
    }
    return launches;
}

// Every fixture's launches after a crash at each point of a run on it.
template <typename Check>
void forEachLaunchAfterACrash(Check check) {
    std::size_t crashPoints = 0;
    std::size_t launches = 0;
    std::size_t deaths = 0;
    std::size_t lost = 0;
    for (const FileSystemTraits& fileSystem : sweptFileSystems) {
    Seen seen;  // the fixtures' runs pass through many of the same machines
    for (const Fixture& fixture : fixtures()) {
        FakePlatform machine = machineWith(fixture.disk, fileSystem);
        machine.disk().trackDurability();
        for (Launch& launch : launchesAfterCrashes(machine, seen, crashPoints)) {
            SCOPED_TRACE(std::string(fileSystem.name) + ", " + fixture.what + ", " + launch.how +
                         ": " + describe(launch.machine.files()));
            ++launches;
            deaths += launch.processDied;
            lost += !launch.recoverable;
            check(launch);
            if (::testing::Test::HasFailure()) return;  // the first failing case says enough
        }
    }
    }
    ::testing::Test::RecordProperty("crash points", int(crashPoints));
    ::testing::Test::RecordProperty("distinct launches after a crash", int(launches));
    ::testing::Test::RecordProperty("of them after the process died", int(deaths));
    ::testing::Test::RecordProperty("of them with the archive lost by the file system", int(lost));
}

// The check for a launch: the promise where the disk still holds the archive, truthfulness
// where the file system lost it.
void expectSafeLaunch(FakePlatform& machine, const RunEnd& end, bool faulted, const Launch& launch) {
    if (launch.recoverable) {
        expectSafeEnding(machine, end, faulted, launch.startedUpdated);
    } else {
        expectTruthful(machine, end);
    }
}

TEST(CrashSweep, NextLaunchConvergesAfterEveryCrashPoint) {
    forEachLaunchAfterACrash([](Launch& launch) {
        const RunEnd end = runOn(launch.machine);
        expectSafeLaunch(launch.machine, end, false, launch);
    });
}

TEST(CrashSweep, NextLaunchConvergesDespiteAFailingCall) {
    std::size_t cases = 0;
    forEachLaunchAfterACrash([&](const Launch& launch) {
        // The core tells failures apart by the call alone, never by their error code; a full
        // disk differs only in the half a write or copy leaves behind, so it is swept over
        // those.
        for (const Fault sweep : {Fault{.kind = FaultKind::ioError},
                                  Fault{.kind = FaultKind::diskFull, .only = Op::writeAt},
                                  Fault{.kind = FaultKind::diskFull, .only = Op::copyFrom}}) {
            for (std::size_t n = 1;; ++n) {
                FakePlatform machine = machineWith(launch.machine.disk());  // no power loss follows
                Fault fault = sweep;
                fault.nth = n;
                machine.setFault(fault);
                const RunEnd end = runOn(machine);
                const bool fired = machine.faultFired();
                SCOPED_TRACE(::testing::Message() << faultKindName(fault.kind) << " at "
                                                  << (fault.only ? opName(*fault.only) : "call")
                                                  << " " << n);
                expectSafeLaunch(machine, end, fired, launch);
                ++cases;
                if (::testing::Test::HasFailure()) return;
                if (!fired) break;
            }
        }
    });
    RecordProperty("cases", int(cases));
}

TEST(CrashSweep, NextLaunchConvergesDespiteASecondCrash) {
    std::size_t cases = 0;
    std::size_t crashPoints = 0;
    // Shared within a file system: most second crashes meet machines met before.
    std::map<std::string, Seen> seenOn;
    forEachLaunchAfterACrash([&](const Launch& first) {
        Seen& seen = seenOn[first.machine.disk().fileSystem.name];
        // After a power loss the whole disk is durable again, so a second crash there is an
        // ordinary first crash; the second crashes worth sweeping are those that meet the
        // unflushed writes a dead process left behind.
        if (!first.processDied) return;
        for (Launch& second : launchesAfterCrashes(first.machine, seen, crashPoints)) {
            SCOPED_TRACE("then " + second.how + ": " + describe(second.machine.files()));
            const RunEnd end = runOn(second.machine);
            expectSafeLaunch(second.machine, end, false, second);
            ++cases;
            if (::testing::Test::HasFailure()) return;
        }
    });
    RecordProperty("second crash points", int(crashPoints));
    RecordProperty("cases", int(cases));
}

}  // namespace
}  // namespace velmora::testing
