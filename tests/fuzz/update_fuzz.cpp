// The whole update, from the registry to the outcome, on arbitrary archive bytes with one
// platform call failing: whatever fails, the archive must end as it was or completely
// updated, or in a state the next run recovers from; and the next run, with nothing
// failing, must converge on the same final archive as an undisturbed update.
//
// Input: three control bytes, then the archive.
//   [0] the operation that fails (as FaultPlan's Op; opCount and above: nothing fails)
//   [1] which of its calls fails, from the first (low four bits, plus one)
//   [2] bits 0-1: the kind of fault; bit 2: every later call of it fails too
#include "FuzzSupport.h"
#include "support/ArchiveBuilder.h"
#include "update/UpdateDriver.h"

namespace velmora::fuzz {

namespace {
constexpr std::size_t controlBytes = 3;
constexpr auto opCount = std::uint8_t(testing::opCount);
}  // namespace

std::vector<Bytes> seedInputs() {
    using testing::Op;
    const std::vector<Bytes> controls = {
        {opCount, 0, 0},                                         // nothing fails
        {std::uint8_t(Op::writeAt), 1, std::uint8_t(1)},         // the disk fills
        {std::uint8_t(Op::copyFrom), 0, std::uint8_t(1)},        // ... while copying
        {std::uint8_t(Op::flush), 0, 0},                         // flush fails
        {std::uint8_t(Op::close), 2, 0},                         // closing the new archive
        {std::uint8_t(Op::rename), 1, 4},                        // no rename succeeds
        {std::uint8_t(Op::removeName), 0, 4},                    // no name can be removed
        {std::uint8_t(Op::readAt), 1, 0},                        // reading the directory
    };
    std::vector<Bytes> inputs;
    for (const Bytes& archive : seedArchives())
        for (const Bytes& control : controls) {
            Bytes input = control;
            input.insert(input.end(), archive.begin(), archive.end());
            inputs.push_back(std::move(input));
        }
    return inputs;
}

}  // namespace velmora::fuzz

namespace {

using namespace velmora;
using namespace velmora::fuzz;
using testing::archivePath;
using testing::backupPath;

// One run, answering its outcome, or nothing when an error was raised through it.
std::optional<Outcome> run(testing::FakePlatform& platform) {
    try {
        return runUpdate(platform);
    } catch (const FileError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < controlBytes) return 0;
    const Bytes original(data + controlBytes, data + size);
    const ProbeVerdict verdict = expectedProbe(original);
    const std::optional<Bytes> updated =
        verdict == ProbeVerdict::pending ? expectedUpdatedArchive(original) : std::nullopt;

    testing::FakePlatform platform;
    platform.setInstallDir(testing::installDir);
    platform.put(archivePath, original);
    if (data[0] < opCount) {
        testing::Fault fault;
        fault.only = testing::Op(data[0]);
        fault.nth = 1 + (data[1] & 0x0F);
        fault.kind = testing::FaultKind(data[2] & 3);
        fault.persistent = (data[2] & 4) != 0;
        platform.setFault(fault);
    }

    const std::optional<Outcome> first = run(platform);
    FUZZ_CHECK(platform.openFiles() == 0);
    {
        const testing::Disk files = platform.files();
        const Bytes* archive = fileAt(files, archivePath);
        const Bytes* backup = fileAt(files, backupPath);
        FUZZ_CHECK(files.size() == (archive ? 1u : 0u) + (backup ? 1u : 0u));
        FUZZ_CHECK(platform.disk().outOfOrderWrites == 0);
        if (!backup) {
            FUZZ_CHECK(archive);
            FUZZ_CHECK(*archive == original || (updated && *archive == *updated));
        } else {
            // Left for the next run: the original aside, and at most a start of the update.
            FUZZ_CHECK(*backup == original);
            FUZZ_CHECK(!archive || (updated && isPrefix(*archive, *updated)));
        }
        // Only a failing rename or removal of a name may keep the update from tidying up
        // after itself: every other failure puts the original back under its name.
        if (data[0] != std::uint8_t(testing::Op::rename) &&
            data[0] != std::uint8_t(testing::Op::removeName))
            FUZZ_CHECK(!backup);
        if (first == Outcome::updateSucceeded) FUZZ_CHECK(updated && archive && *archive == *updated);
        if (first == Outcome::alreadyMade) FUZZ_CHECK(verdict == ProbeVerdict::applied);
        if (!platform.faultFired()) {
            FUZZ_CHECK(first.has_value());
            const Outcome undisturbed = updated ? Outcome::updateSucceeded
                                        : verdict == ProbeVerdict::applied ? Outcome::alreadyMade
                                                                           : Outcome::updateFailed;
            FUZZ_CHECK(*first == undisturbed);
        }
    }

    platform.clearFault();
    const std::optional<Outcome> second = run(platform);
    FUZZ_CHECK(second.has_value());
    FUZZ_CHECK(platform.openFiles() == 0);
    const testing::Disk files = platform.files();
    FUZZ_CHECK(files.size() == 1);
    const Bytes* archive = fileAt(files, archivePath);
    FUZZ_CHECK(archive);
    if (updated) {
        FUZZ_CHECK(*archive == *updated);
        FUZZ_CHECK(*second == Outcome::updateSucceeded || *second == Outcome::alreadyMade);
    } else {
        FUZZ_CHECK(*archive == original);
        FUZZ_CHECK(*second == (verdict == ProbeVerdict::applied ? Outcome::alreadyMade
                                                                 : Outcome::updateFailed));
    }
    return 0;
}
