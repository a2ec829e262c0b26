#include "TestRegistry.h"

namespace velmora::wintest {

bool writeMachineValue(RegistryView view, const std::wstring& keyPath, const std::wstring& name,
                       DWORD type, const void* data, DWORD bytes) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE | view, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LSTATUS status =
        RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), bytes);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool writeMachineString(RegistryView view, const std::wstring& keyPath, const std::wstring& name,
                        const std::wstring& text) {
    return writeMachineValue(view, keyPath, name, REG_SZ, text.c_str(),
                             DWORD((text.size() + 1) * sizeof(wchar_t)));
}

void deleteMachineKey(RegistryView view, const std::wstring& keyPath) {
    std::wstring path = keyPath;
    // Fails harmlessly on a parent that still has other subkeys.
    while (path.size() > 9 && RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), view, 0) ==
                                  ERROR_SUCCESS) {
        const std::size_t slash = path.find_last_of(L'\\');
        if (slash == std::wstring::npos) break;
        path.resize(slash);
        if (_wcsicmp(path.c_str(), L"Software") == 0) break;
    }
}

bool hasSeparate64BitView() {
#ifdef _WIN64
    return true;
#else
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
#endif
}

}  // namespace velmora::wintest
