// Whole files and folders for the Windows tests, by wide path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::wintest {

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> readWholeFile(const std::wstring& path);
bool writeWholeFile(const std::wstring& path, const Bytes& bytes);
// Creates every missing folder of `path`.
bool makeFolders(const std::wstring& path);
// Removes the folder and everything in it; true when nothing is left.
bool removeTree(const std::wstring& path);
// The names in a folder, sorted.
std::vector<std::wstring> folderNames(const std::wstring& folder);
// A new empty folder under the system's temporary folder.
std::wstring makeTempFolder(const std::wstring& prefix);

// A host path given by the build (the build's own form) as a path this program can open:
// under Wine a Unix path is reached through drive Z:.
std::wstring programPath(const char* buildPath);

}  // namespace velmora::wintest
