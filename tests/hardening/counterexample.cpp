// A program that the hardening checks must reject: built without any of the hardening, it
// still has what each check looks for (a local array for the stack protector, calls that
// fortification would check, and on Windows a DLL of its own).
#include <cstdio>
#include <cstring>

#ifdef _WIN32
extern "C" __declspec(dllimport) int counterexampleLibraryValue();
#endif

int main(int argc, char** argv) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s", argc > 1 ? argv[1] : "");
    std::memcpy(buffer, argv[0], std::strlen(argv[0]) % sizeof buffer);
    std::printf("%s\n", buffer);
#ifdef _WIN32
    return counterexampleLibraryValue();
#else
    return 0;
#endif
}
