// The update-state probe on arbitrary archive bytes: its verdict must be the one the layout
// gives, it must read nothing of the data area, and it must leave the file closed and as it
// was.
#include "FuzzSupport.h"
#include "pack/UpdateProbe.h"
#include "support/ArchiveBuilder.h"

namespace velmora::fuzz {

std::vector<Bytes> seedInputs() { return seedArchives(); }

}  // namespace velmora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    using namespace velmora::fuzz;
    const Bytes archive(data, data + size);
    testing::FakePlatform platform;
    platform.put(testing::archivePath, archive);

    const UpdateState state = isUpdatePending(platform, testing::archivePath);

    switch (expectedProbe(archive)) {
        case ProbeVerdict::pending: FUZZ_CHECK(state == UpdateState::pending); break;
        case ProbeVerdict::applied: FUZZ_CHECK(state == UpdateState::applied); break;
        case ProbeVerdict::cannotTell: FUZZ_CHECK(state == UpdateState::cannotTell); break;
    }
    // Only the header and, once the header holds, the directory are read.
    const Layout layout = readLayout(archive);
    std::uint64_t readable = std::min<std::uint64_t>(size, 12);
    if (size >= 12) {
        const auto count = std::int32_t(le32(data + 4));
        const std::uint32_t entrySize = le32(data + 8);
        const std::uint64_t directory = count > 0 ? std::uint64_t(count) * entrySize : 0;
        if (count > 0 && entrySize >= 17 && directory <= 0xFFFFFFFFu && 12 + directory <= size)
            readable = 12 + directory;
    }
    FUZZ_CHECK(platform.bytesRead <= readable);
    FUZZ_CHECK(!layout.wellFormed || platform.bytesRead == layout.directoryEnd);
    FUZZ_CHECK(platform.openFiles() == 0);
    FUZZ_CHECK(platform.files() == (testing::Disk{{testing::archivePath, archive}}));
    return 0;
}
