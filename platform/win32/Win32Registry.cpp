// The game's registry value on Windows, read where the game's 32-bit installer wrote it.
#include "platform/win32/Win32Registry.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win32/Win32Errors.h"
#include "platform/win32/WideText.h"

namespace velmora {

namespace {

// The game's 32-bit installer writes its key where 32-bit programs see it. A 32-bit program
// sees that view without asking, on 64-bit Windows and on 32-bit Windows (which has no other);
// only a 64-bit build must ask for it.
#ifdef _WIN64
constexpr REGSAM gameRegistryView = KEY_WOW64_32KEY;
#else
constexpr REGSAM gameRegistryView = 0;
#endif

HKEY hiveKey(Hive hive) {
    switch (hive) {
        case Hive::localMachine:
            break;
    }
    return HKEY_LOCAL_MACHINE;
}

struct RegistryRead {
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    bool keyOpened = false;
    DWORD type = REG_NONE;
    std::string value;  // as a narrow read delivers it
};

// One value of one registry view. The string types come as UTF-8, exactly the delivered code
// units with whatever NULs they hold (an odd last byte is no character); every other type as
// its bytes.
RegistryRead readValue(HKEY hive, const std::string& keyPath, const std::string& valueName, REGSAM view) {
    RegistryRead read;
    HKEY key = nullptr;
    read.status = RegOpenKeyExW(hive, widenUtf8(keyPath).c_str(), 0, KEY_READ | view, &key);
    if (read.status != ERROR_SUCCESS) return read;
    read.keyOpened = true;
    const std::wstring name = widenUtf8(valueName);
    // The value may grow between asking its size and reading it: ask again then.
    std::vector<BYTE> data;
    read.status = ERROR_MORE_DATA;
    DWORD bytes = 0;
    for (int attempt = 0; attempt < 4 && read.status == ERROR_MORE_DATA; ++attempt) {
        read.status = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, nullptr, &bytes);
        if (read.status != ERROR_SUCCESS) break;
        data.resize(std::max<DWORD>(bytes, 1));
        read.status = RegQueryValueExW(key, name.c_str(), nullptr, &read.type, data.data(), &bytes);
    }
    RegCloseKey(key);
    if (read.status != ERROR_SUCCESS) return read;
    if (read.type == REG_SZ || read.type == REG_EXPAND_SZ || read.type == REG_MULTI_SZ) {
        std::wstring utf16(bytes / sizeof(wchar_t), L'\0');
        if (!utf16.empty()) std::memcpy(utf16.data(), data.data(), utf16.size() * sizeof(wchar_t));
        read.value = narrowToUtf8(utf16);
    } else {
        read.value.assign(reinterpret_cast<const char*>(data.data()), bytes);
    }
    return read;
}

// A value for the explanations: the text of a string, else its type and size.
std::string describeValue(const RegistryRead& read) {
    switch (read.type) {
        case REG_SZ: return read.value.substr(0, read.value.find('\0')) + " (REG_SZ)";
        case REG_EXPAND_SZ: return read.value.substr(0, read.value.find('\0')) + " (REG_EXPAND_SZ)";
        case REG_MULTI_SZ:
            return read.value.substr(0, read.value.find('\0')) + " (REG_MULTI_SZ, its first string)";
        default: break;
    }
    return "(type " + std::to_string(read.type) + ", " + std::to_string(read.value.size()) + " bytes)";
}

}  // namespace

bool Win32Registry::readRegistryValue(Hive hive, const std::string& keyPath,
                                      const std::string& valueName, char* buffer,
                                      std::size_t size, std::size_t& delivered) {
    const std::string where = "HKLM\\" + keyPath;
    host_.trace("reading " + valueName + " under " + where +
          " in the 32-bit view, where the game's installer writes");
    const RegistryRead read = readValue(hiveKey(hive), keyPath, valueName, gameRegistryView);
    if (read.status != ERROR_SUCCESS) {
        if (read.status != ERROR_FILE_NOT_FOUND) {
            host_.explain("cannot read " + valueName + " under " + where + ": " + inWords(DWORD(read.status)));
            return false;
        }
        host_.explain(std::string(read.keyOpened ? "no value " + valueName + " under " : "no key ") + where +
                " in the 32-bit view");
        // A script that wrote the key with a 64-bit reg.exe put it where the game never looks
        // (on 32-bit Windows there is no other view, and this finds nothing either).
        const RegistryRead other = readValue(hiveKey(hive), keyPath, valueName, KEY_WOW64_64KEY);
        if (other.status == ERROR_SUCCESS)
            host_.explain("the 64-bit view has " + valueName + " = " + describeValue(other) +
                    ", which the 32-bit game does not read (written without /reg:32?)");
        return false;
    }
    host_.trace(valueName + " = " + describeValue(read));
    if (read.value.size() > size) {
        host_.explain(valueName + " takes " + std::to_string(read.value.size()) + " bytes, more than the " +
                std::to_string(size) + " the program reads");
        return false;
    }
    if (!read.value.empty()) std::memcpy(buffer, read.value.data(), read.value.size());
    delivered = read.value.size();
    return true;
}

}  // namespace velmora
