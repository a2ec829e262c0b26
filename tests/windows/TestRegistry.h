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

// Whether the system keeps a 64-bit view apart from the 32-bit one: 64-bit Windows (and a
// 64-bit Wine prefix). 32-bit Windows has one view, and both flags name it.
bool hasSeparate64BitView();

}  // namespace velmora::wintest
