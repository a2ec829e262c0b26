/*
 * Two helpers the fuzz targets share: a byte-prefix test and a lookup of one file on the fake
 * disk.
 */
#include "FuzzSupport.h"

#include <algorithm>

namespace velmora::fuzz {

bool isPrefix(const Bytes& prefix, const Bytes& whole) {
    // Checking the sizes first keeps std::equal from reading past the end of whole; an empty
    // prefix matches anything.
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

const Bytes* fileAt(const testing::Disk& disk, const std::string& path) {
    const auto it = disk.find(path);
    return it == disk.end() ? nullptr : &it->second;
}

}  // namespace velmora::fuzz
