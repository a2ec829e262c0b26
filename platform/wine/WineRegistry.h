// Reading values from the text files in which Wine keeps a prefix's registry (system.reg).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::wine {

enum class PrefixArch { unknown, win32, win64 };

// The architecture that the file's "#arch=" header line declares.
PrefixArch registryArch(std::string_view fileText);

// Where a 32-bit program finds `keyPath`: HKLM\Software is redirected to
// Software\Wow6432Node in a 64-bit prefix.
std::string keyPathFor32BitView(PrefixArch arch, std::string_view keyPath);

// The data of `valueName` ("" for the default value) under `keyPath` (single backslashes,
// relative to the file's root), names compared without regard to case. REG_SZ and
// REG_EXPAND_SZ come as UTF-8 plus one NUL, hex(1)/hex(2) data as its UTF-16LE decoded to
// UTF-8, every other type as its stored bytes. Nothing when the key or value is missing.
std::optional<std::string> findRegistryValue(std::string_view fileText, std::string_view keyPath,
                                             std::string_view valueName);

// findRegistryValue in the view of a 32-bit program, as the file's #arch line implies.
std::optional<std::string> find32BitRegistryValue(std::string_view fileText,
                                                  std::string_view keyPath,
                                                  std::string_view valueName);

}  // namespace velmora::wine
