// Reading values from the text files in which Wine keeps a prefix's registry (system.reg), and
// from the files that Wine's `reg export` writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::wine {

enum class PrefixArch { unknown, win32, win64 };

// A value as a narrow (ANSI) registry read delivers it, with UTF-8 in place of the code page:
// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ as UTF-8 with the NULs they are stored with (so a
// multi-string's first string comes first), every other type as its stored bytes.
struct RegistryValue {
    std::uint32_t type = 0;
    std::string data;

    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// "REG_SZ", "REG_DWORD", ..., or "type N".
std::string registryTypeName(std::uint32_t type);

// The architecture that the file's "#arch=" header line declares.
PrefixArch registryArch(std::string_view fileText);

// Where a 32-bit program finds `keyPath`: HKLM\Software is redirected to
// Software\Wow6432Node in a 64-bit prefix.
std::string keyPathFor32BitView(PrefixArch arch, std::string_view keyPath);

// The value `valueName` ("" for the default value) under `keyPath` (single backslashes,
// relative to the file's root), names compared without regard to case. String data written
// as text gains the terminating NUL that the file leaves out; hex(1), hex(2) and hex(7) data
// is taken as UTF-16LE. Nothing when the key or value is missing.
std::optional<RegistryValue> findValue(std::string_view fileText, std::string_view keyPath,
                                       std::string_view valueName);
std::optional<std::string> findRegistryValue(std::string_view fileText, std::string_view keyPath,
                                             std::string_view valueName);

// Whether the file has a section for `keyPath`, values or not.
bool hasKey(std::string_view fileText, std::string_view keyPath);

// The same in the view of a 32-bit program, as the file's #arch line implies.
std::optional<RegistryValue> find32BitValue(std::string_view fileText, std::string_view keyPath,
                                            std::string_view valueName);
std::optional<std::string> find32BitRegistryValue(std::string_view fileText,
                                                  std::string_view keyPath,
                                                  std::string_view valueName);

// The text of a file that `reg export` or regedit wrote: UTF-16LE after its byte order mark,
// or, without one, the bytes as they are (a "REGEDIT4" file). Nothing for an odd length.
std::optional<std::string> exportFileText(std::string_view bytes);

// The value `valueName` under `fullKeyPath` ("HKEY_LOCAL_MACHINE\Software\...") in such a
// text, where key names stand unescaped and values are written as in system.reg.
std::optional<RegistryValue> findExportedValue(std::string_view exportText,
                                               std::string_view fullKeyPath,
                                               std::string_view valueName);

}  // namespace velmora::wine
