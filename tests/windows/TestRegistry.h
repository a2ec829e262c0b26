// The registry as the game's installer leaves it, written by the tests and removed after.
#pragma once

#include <windows.h>

#include <string>

namespace velmora::wintest {

// KEY_WOW64_32KEY (where a 32-bit installer writes) or KEY_WOW64_64KEY.
using RegistryView = REGSAM;

// Writes `data` of `type` under HKLM\<keyPath>, creating the key. False on failure.
bool writeMachineValue(RegistryView view, const std::wstring& keyPath, const std::wstring& name,
                       DWORD type, const void* data, DWORD bytes);
bool writeMachineString(RegistryView view, const std::wstring& keyPath, const std::wstring& name,
                        const std::wstring& text);
// Deletes HKLM\<keyPath> with its values, then each parent below "Software" left empty.
void deleteMachineKey(RegistryView view, const std::wstring& keyPath);

}  // namespace velmora::wintest
