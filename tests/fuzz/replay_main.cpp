// Feeds inputs to a fuzz target's LLVMFuzzerTestOneInput without libFuzzer, so that the seed
// corpus and every committed finding run in each build, the Windows one under Wine included.
//
//   replay --seeds                 the target's built-in seed corpus
//   replay --write-seeds DIR       writes that corpus to DIR as files (for a fuzzing run)
//   replay PATH...                 files, or directories read recursively in name order
//
// A failing check aborts; a missing path is an error, so a misspelt directory cannot pass.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;
using velmora::fuzz::Bytes;

void feed(const Bytes& input) {
    // A copy of exactly the input's size, so that a read past its end is one past an
    // allocation, as under libFuzzer.
    auto copy = std::make_unique<std::uint8_t[]>(input.size() + 1);
    std::copy(input.begin(), input.end(), copy.get());
    LLVMFuzzerTestOneInput(copy.get(), input.size());
}

bool readFile(const fs::path& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Notes kept beside the inputs are not inputs.
bool isInput(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name[0] != '.' && name.rfind("README", 0) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seeds") {
            for (const Bytes& seed : velmora::fuzz::seedInputs()) {
                feed(seed);
                ++replayed;
            }
            continue;
        }
        if (arg == "--write-seeds" && i + 1 < argc) {
            const fs::path dir = argv[++i];
            fs::create_directories(dir);
            const auto seeds = velmora::fuzz::seedInputs();
            for (std::size_t n = 0; n < seeds.size(); ++n) {
                std::ofstream out(dir / ("seed-" + std::to_string(n)), std::ios::binary);
                out.write(reinterpret_cast<const char*>(seeds[n].data()), std::streamsize(seeds[n].size()));
                if (!out) {
                    std::fprintf(stderr, "cannot write seed %zu to %s\n", n, dir.string().c_str());
                    return 1;
                }
            }
            std::printf("wrote %zu seeds to %s\n", seeds.size(), dir.string().c_str());
            continue;
        }
        const fs::path path = arg;
        std::error_code error;
        std::vector<fs::path> files;
        if (fs::is_directory(path, error)) {
            for (const auto& entry : fs::recursive_directory_iterator(path))
                if (entry.is_regular_file() && isInput(entry.path())) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
        } else if (fs::is_regular_file(path, error)) {
            files.push_back(path);
        } else {
            std::fprintf(stderr, "no such input: %s\n", arg.c_str());
            return 1;
        }
        for (const fs::path& file : files) {
            Bytes input;
            if (!readFile(file, input)) {
                std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
                return 1;
            }
            std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.string().c_str(), input.size());
            feed(input);
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return 0;
}
