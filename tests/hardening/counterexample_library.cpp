// The DLL of the Windows counterexample: an import that is not one of the system's.
extern "C" __declspec(dllexport) int counterexampleLibraryValue() { return 0; }
