// What the update must make of an archive, worked out by the tests' own model of the format
// (ArchiveModel.cpp) rather than by the program: the end-to-end tests and the campaigns hold
// every run, the first clean one included, to this file.
//
//   expected-update IN OUT
//
// Exits 0 having written OUT; 1 when the update must refuse IN (malformed, too large, a row
// without an entry), writing nothing; 2 for bad arguments or a file that cannot be read or
// written.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "support/ArchiveModel.h"

int main(int argc, char** argv) {
    namespace model = velmora::testing::model;
    if (argc != 3) {
        std::cerr << "usage: expected-update IN OUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "expected-update: cannot read " << argv[1] << "\n";
        return 2;
    }
    const model::Bytes archive{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        std::cerr << "expected-update: cannot read " << argv[1] << "\n";
        return 2;
    }
    const std::optional<model::Bytes> updated = model::expectedUpdatedArchive(archive);
    if (!updated) {
        std::cerr << "expected-update: the update must refuse " << argv[1] << "\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(updated->data()), std::streamsize(updated->size()));
    out.close();
    if (!out) {
        std::cerr << "expected-update: cannot write " << argv[2] << "\n";
        std::remove(argv[2]);
        return 2;
    }
    return 0;
}
