// What a script sees when a Windows program crashes under Wine (tools/wine-crash-exit-codes.sh
// runs it): started with the name of a way to crash, it crashes that way; started with
// "parent", it starts itself once for each way and prints the whole exit code Windows hands a
// parent (and a batch file's ERRORLEVEL), beside the low byte that a POSIX shell gets from
// Wine. Built with the flags the patcher is built with (stack protector, fortified calls), so
// that their failure handlers end it as they would end the patcher.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

volatile int zero = 0;
volatile int* volatile nowhere = nullptr;

int recurse(int depth) {
    volatile char frame[4096];
    frame[0] = char(depth);
    return recurse(depth + 1) + frame[0];
}

__attribute__((noinline)) void smash(const char* text) {
    char buffer[8];
    // Copied past the end through a pointer the fortified copy cannot see through, so that
    // the canary catches it on the way out.
    char* volatile at = buffer;
    for (std::size_t i = 0; text[i] != '\0'; ++i) at[i] = text[i];
    std::printf("%s\n", buffer);
}

__attribute__((noinline)) void overflowChecked(std::size_t length) {
    char buffer[8];
    std::memset(buffer, 'x', length);  // fortified: the size is known, the length is not
    std::printf("%.8s\n", buffer);
}

struct Way {
    const char* name;
    void (*crash)();
};

const Way ways[] = {
    {"access-violation", [] { *nowhere = 1; }},
    {"abort", [] { std::abort(); }},
    {"uncaught-exception", [] { throw std::runtime_error("nobody catches this"); }},
    {"uncaught-bad_alloc", [] { throw std::bad_alloc(); }},
    {"illegal-instruction", [] { __builtin_trap(); }},
    {"integer-divide-by-zero", [] { std::printf("%d\n", 1000 / zero); }},  // 1 / x needs no division
    {"stack-overflow", [] { std::printf("%d\n", recurse(0)); }},
    {"stack-protector", [] { smash("far more than eight bytes, over the canary and beyond"); }},
    {"fortify", [] { overflowChecked(64 + std::size_t(zero)); }},
    {"breakpoint", [] { DebugBreak(); }},
    {"heap-corruption", [] { RaiseException(0xC0000374, EXCEPTION_NONCONTINUABLE, 0, nullptr); }},
    {"fail-fast", [] { RaiseFailFastException(nullptr, nullptr, 0); }},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && std::wstring(argv[1]) != L"parent") {
        for (const Way& way : ways)
            if (std::wstring(argv[1]) == std::wstring(way.name, way.name + std::strlen(way.name))) way.crash();
        return 42;  // no such way: an ordinary end
    }
    wchar_t self[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return 2;
    for (const Way& way : ways) {
        std::wstring command = L"\"" + std::wstring(self) + L"\" " +
                               std::wstring(way.name, way.name + std::strlen(way.name));
        std::vector<wchar_t> line(command.begin(), command.end());
        line.push_back(L'\0');
        // The child's output, and the crash report that Wine's debugger writes there, go nowhere.
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        const HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherited, OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
        PROCESS_INFORMATION child{};
        const BOOL started =
            CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
        CloseHandle(nul);
        if (!started) return 2;
        WaitForSingleObject(child.hProcess, 60 * 1000);
        DWORD code = 0;
        GetExitCodeProcess(child.hProcess, &code);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        std::printf("%-24s 0x%08lX  low byte %lu\n", way.name, static_cast<unsigned long>(code),
                    static_cast<unsigned long>(code & 0xFF));
        std::fflush(stdout);
    }
    return 0;
}
