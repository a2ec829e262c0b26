// The program's guard on library loading, seen from a small probe program that loads one
// library by its bare name with the guard or without it. The library is a stand-in that
// leaves a marker when loaded, planted beside the probe or in its current folder; without
// the guard both places are searched, so the unguarded cases show that the stand-in would
// be found.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TestFiles.h"
#include "WindowDriver.h"

namespace velmora::wintest {
namespace {

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs `program` with `arguments` in `currentFolder`; its exit code, nothing if it did not
// start or end.
std::optional<DWORD> runProgram(const std::wstring& program, const std::wstring& arguments,
                                const std::wstring& currentFolder) {
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        currentFolder.c_str(), &startup, &started))
        return std::nullopt;
    CloseHandle(started.hThread);
    std::optional<DWORD> code;
    if (WaitForSingleObject(started.hProcess, patienceMs) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        GetExitCodeProcess(started.hProcess, &exitCode);
        code = exitCode;
    } else {
        TerminateProcess(started.hProcess, 99);
    }
    CloseHandle(started.hProcess);
    return code;
}

class LibraryGuard : public ::testing::Test {
protected:
    void SetUp() override {
        programFolder_ = makeTempFolder(L"velmora-guard-program");
        currentFolder_ = makeTempFolder(L"velmora-guard-current");
        ASSERT_FALSE(programFolder_.empty());
        ASSERT_FALSE(currentFolder_.empty());
        probe_ = programFolder_ + L"\\guard-probe.exe";
        const std::wstring library = programPath(VELMORA_PLANTED_LIBRARY);
        ASSERT_TRUE(CopyFileW(programPath(VELMORA_GUARD_PROBE).c_str(), probe_.c_str(), FALSE));
        const std::wstring beside = programFolder_ + L"\\" + besideName;
        const std::wstring inCurrent = currentFolder_ + L"\\" + currentName;
        ASSERT_TRUE(CopyFileW(library.c_str(), beside.c_str(), FALSE));
        ASSERT_TRUE(CopyFileW(library.c_str(), inCurrent.c_str(), FALSE));
    }
    void TearDown() override {
        removeTree(programFolder_);
        removeTree(currentFolder_);
    }

    static constexpr const wchar_t* besideName = L"velmora-beside.dll";
    static constexpr const wchar_t* currentName = L"velmora-current.dll";

    std::wstring programFolder_;
    std::wstring currentFolder_;
    std::wstring probe_;
};

TEST_F(LibraryGuard, LoadsByNameFromTheSystemFolderOnly) {
    enum class Planted { besideProgram, inCurrent, no };
    struct Case {
        const char* name;
        const wchar_t* mode;
        const wchar_t* library;
        Planted planted;
        DWORD exitCode;  // 0 loaded, 1 not
        // Wine's loader takes the empty folder that drops the current one as no folder set,
        // and keeps searching the current folder: there only, the other answer.
        bool otherUnderWine = false;
    };
    const Case cases[] = {
        {"beside the program, unguarded", L"unguarded", besideName, Planted::besideProgram, 0},
        {"beside the program, guarded", L"guarded", besideName, Planted::besideProgram, 1},
        {"in the current folder, unguarded", L"unguarded", currentName, Planted::inCurrent, 0},
        {"in the current folder, guarded", L"guarded", currentName, Planted::inCurrent, 1},
        // Not everything is refused: the system's own libraries still load by name.
        {"a system library, guarded", L"guarded", L"dwmapi.dll", Planted::no, 0},
        // Where the system lacks the restriction (Vista, 7 without its loader update), only
        // the current folder goes; the program's own folder stays searched first.
        {"beside the program, older systems' guard", L"older-guard", besideName, Planted::besideProgram, 0},
        {"in the current folder, older systems' guard", L"older-guard", currentName, Planted::inCurrent, 1,
         true},
        // There the program loads what it needs of the system by the system folder's path.
        {"beside the program, by the system folder's path", L"system-folder", besideName,
         Planted::besideProgram, 1},
        {"a system library, by the system folder's path", L"system-folder", L"ole32.dll", Planted::no, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring marker =
            (c.planted == Planted::besideProgram ? programFolder_ : currentFolder_) + L"\\" +
            c.library + L".loaded";
        DeleteFileW(marker.c_str());
        const auto exitCode = runProgram(probe_, std::wstring(c.mode) + L" " + c.library,
                                         currentFolder_);
        ASSERT_TRUE(exitCode.has_value()) << "the probe did not run to its end";
        const DWORD expected = c.otherUnderWine && underWine() ? 1 - c.exitCode : c.exitCode;
        EXPECT_EQ(*exitCode, expected);
        if (c.planted != Planted::no) {
            EXPECT_EQ(exists(marker), expected == 0) << "the planted library's marker";
        }
    }
}

}  // namespace
}  // namespace velmora::wintest
