#include "app/win32/ProcessGuards.h"

#include <windows.h>

#include <string>

namespace velmora {

namespace {

// The system's own values, named here so that the program builds against any version of the
// MinGW headers and runs on systems that lack the calls (they are looked up at run time).
constexpr DWORD loadLibrarySearchSystem32 = 0x00000800;
// PROCESS_MITIGATION_POLICY's ProcessRedirectionTrustPolicy.
constexpr int redirectionTrustPolicy = 16;
// PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY: one DWORD of flags, bit 0 enforcing.
struct RedirectionTrustPolicy {
    DWORD flags;
};
constexpr DWORD enforceRedirectionTrust = 0x1;

using SetDefaultDllDirectoriesCall = BOOL(WINAPI*)(DWORD directoryFlags);
using SetProcessMitigationPolicyCall = BOOL(WINAPI*)(int policy, PVOID buffer, SIZE_T length);
using GetProcessMitigationPolicyCall = BOOL(WINAPI*)(HANDLE process, int policy, PVOID buffer,
                                                     SIZE_T length);

// kernel32 is mapped into every process before its first instruction: looking it up loads
// nothing.
template <typename Call>
Call kernel32Call(const char* name) {
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) return nullptr;
    // Through the generic function pointer type, which any function pointer may be cast from
    // and to without a warning.
    return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(kernel32, name)));
}

}  // namespace

LibrarySearch restrictLibrarySearch(bool asOnASystemWithoutIt) {
    const auto setDefault = asOnASystemWithoutIt
                                ? nullptr
                                : kernel32Call<SetDefaultDllDirectoriesCall>("SetDefaultDllDirectories");
    if (setDefault && setDefault(loadLibrarySearchSystem32)) return LibrarySearch::systemFolderOnly;
    // The program's own folder stays searched first here; only the current folder goes.
    if (SetDllDirectoryW(L"")) return LibrarySearch::withoutCurrentFolder;
    return LibrarySearch::unchanged;
}

HMODULE loadSystemLibrary(const wchar_t* name, bool asOnASystemWithoutIt) {
    if (!asOnASystemWithoutIt) {
        // Systems without the loader update refuse the flag as an invalid parameter.
        if (const HMODULE module = LoadLibraryExW(name, nullptr, loadLibrarySearchSystem32))
            return module;
        if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    }
    // The system folder as this program sees it: a 32-bit program on 64-bit Windows is sent
    // on to the 32-bit libraries (SysWOW64) by the system itself.
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    std::wstring path(folder, length);
    path += L'\\';
    path += name;
    // The library's own dependencies are looked for beside it first.
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

bool refuseUserMadeRedirections() {
    const auto set = kernel32Call<SetProcessMitigationPolicyCall>("SetProcessMitigationPolicy");
    const auto get = kernel32Call<GetProcessMitigationPolicyCall>("GetProcessMitigationPolicy");
    if (!set || !get) return false;
    RedirectionTrustPolicy policy{enforceRedirectionTrust};
    // Systems that do not know the policy refuse it; ignoring that is the point.
    if (!set(redirectionTrustPolicy, &policy, sizeof policy)) return false;
    // Some implementations accept any policy without doing anything: believe only what the
    // system reports back.
    RedirectionTrustPolicy inEffect{0};
    return get(GetCurrentProcess(), redirectionTrustPolicy, &inEffect, sizeof inEffect) &&
           (inEffect.flags & enforceRedirectionTrust) != 0;
}

}  // namespace velmora
