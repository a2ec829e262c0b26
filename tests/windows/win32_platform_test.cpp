// The Win32 platform layer against the real system (Windows or Wine): sharing, renaming,
// the registry's views, the payload resources and the text conversions.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "TestRegistry.h"
#include "app/win32/ResourcePayloads.h"
#include "patchset/EmbeddedPayloads.h"
#include "patchset/PatchSet.h"
#include "platform/win32/ModuleNames.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Errors.h"
#include "platform/win32/Win32Files.h"
#include "platform/win32/Win32Registry.h"
#include "update/UpdateDriver.h"

namespace velmora::wintest {
namespace {

// Keeps the lines the files and the registry say, in order.
class RecordingHost final : public HostInterface {
public:
    void explain(std::string_view line) override { lines.emplace_back(line); }
    void trace(std::string_view line) override { lines.emplace_back(line); }
    bool heard(std::string_view part) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
    std::vector<std::string> lines;
};

class Win32FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Japanese folder and file names whatever the code page the test runs at.
        folder_ = makeTempFolder(L"velmora-ファイル");
        ASSERT_FALSE(folder_.empty());
        folderUtf8_ = narrowToUtf8(folder_);
    }
    void TearDown() override { removeTree(folder_); }

    std::string path(const char* name) const { return folderUtf8_ + "\\" + name; }
    std::wstring widePath(const char* name) const { return widenUtf8(path(name)); }
    void writeFile(const char* name, const std::string& content) const {
        ASSERT_TRUE(writeWholeFile(widePath(name), Bytes(content.begin(), content.end())));
    }
    std::string contentOf(const char* name) const {
        const auto bytes = readWholeFile(widePath(name));
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
    }

    RecordingHost host_;
    Win32Files files_{host_};
    std::wstring folder_;
    std::string folderUtf8_;
};

TEST_F(Win32FilesTest, WritesAndReadsBackUnderAJapaneseName) {
    const std::string name = path("データ.pak");
    auto out = files_.createNew(name, nullptr);
    ASSERT_NE(out, nullptr);
    out->writeAt(0, "01234", 5);
    out->writeAt(5, "56789", 5);
    out->flush();
    out->close();

    auto in = files_.openForReading(name);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->length(), 10u);
    char buffer[16] = {};
    EXPECT_EQ(in->readAt(3, buffer, sizeof buffer), 7u);  // fewer only at the end
    EXPECT_EQ(std::string(buffer, 7), "3456789");
    EXPECT_EQ(in->readAt(10, buffer, sizeof buffer), 0u);
    EXPECT_EQ(in->readAt(99, buffer, sizeof buffer), 0u);
    in->close();
    EXPECT_TRUE(files_.findFirst(folderUtf8_ + "\\デ*.p?k"));
    EXPECT_FALSE(files_.findFirst(folderUtf8_ + "\\*.bmp"));
}

TEST_F(Win32FilesTest, CopiesRangesOfAnotherFile) {
    std::string data(3 * 65536 + 5, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = char('a' + i % 23);
    writeFile("source.pak", data);
    auto in = files_.openForUpdate(path("source.pak"));
    ASSERT_NE(in, nullptr);
    auto out = files_.createNew(path("copy.pak"), in.get());
    ASSERT_NE(out, nullptr);
    out->writeAt(0, "head|", 5);
    out->copyFrom(*in, 5, 5, data.size() - 5);
    out->writeAt(data.size(), "|tail", 5);
    // A range past the source's end is an error, not a silent hole.
    EXPECT_THROW(out->copyFrom(*in, data.size() - 10, data.size() + 5, 20), FileError);
    out->close();
    EXPECT_EQ(contentOf("copy.pak").substr(0, data.size() + 5), "head|" + data.substr(5) + "|tail");
}

// Offsets and lengths past 2 GiB and 4 GiB, which a 32-bit program must carry in 64 bits
// through every read, write, copy and length: a sparse file of a little over 5 GiB, with marks
// straddling each boundary, costs no disk.
TEST_F(Win32FilesTest, OffsetsAndLengthsPast4GiB) {
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    constexpr std::uint64_t length = 5 * gib + 12345;
    struct Mark {
        std::uint64_t at;
        std::string text;
    };
    const Mark marks[] = {{2 * gib - 4, "<below 2 GiB|above>"},
                          {4 * gib - 6, "<below 4 GiB|above>"},
                          {length - 8, "<at end>"}};
    {
        const HANDLE file = CreateFileW(widePath("big.pak").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD returned = 0;
        // Where the volume cannot make it sparse, the test costs disk space, nothing else.
        DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = LONGLONG(length);
        EXPECT_TRUE(SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end));
        CloseHandle(file);
    }
    auto big = files_.openForUpdate(path("big.pak"));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->length(), length);
    for (const Mark& mark : marks) big->writeAt(mark.at, mark.text.data(), mark.text.size());
    for (const Mark& mark : marks) {
        SCOPED_TRACE(mark.at);
        std::string back(mark.text.size() + 4, '#');
        EXPECT_EQ(big->readAt(mark.at, back.data(), back.size()),
                  std::min<std::uint64_t>(back.size(), length - mark.at));
        EXPECT_EQ(back.substr(0, mark.text.size()), mark.text);
    }

    // A range across 4 GiB, streamed into the start of another file.
    constexpr std::uint64_t from = 4 * gib - 1536 * 1024;
    constexpr std::size_t count = 3 * 1024 * 1024;
    auto out = files_.createNew(path("copy.pak"), big.get());
    ASSERT_NE(out, nullptr);
    out->copyFrom(*big, from, 0, count);
    out->close();
    big->close();
    const auto copied = readWholeFile(widePath("copy.pak"));
    ASSERT_TRUE(copied.has_value());
    ASSERT_EQ(copied->size(), count);
    const std::string text(copied->begin(), copied->end());
    const std::size_t markAt = std::size_t(marks[1].at - from);
    EXPECT_EQ(text.substr(markAt, marks[1].text.size()), marks[1].text);
    EXPECT_EQ(text.find_first_not_of('\0'), markAt);
    EXPECT_EQ(text.find_last_not_of('\0'), markAt + marks[1].text.size() - 1);
}

TEST_F(Win32FilesTest, AnOpenFileDeniesEveryOtherOpen) {
    writeFile("a.pak", "abc");
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind == 0 ? "held for reading" : kind == 1 ? "held for update" : "held new");
        if (kind == 2) {
            ASSERT_TRUE(DeleteFileW(widePath("a.pak").c_str()));
        }
        auto held = kind == 0   ? files_.openForReading(path("a.pak"))
                    : kind == 1 ? files_.openForUpdate(path("a.pak"))
                                : files_.createNew(path("a.pak"), nullptr);
        ASSERT_NE(held, nullptr);
        OpenFailure failure{};
        EXPECT_EQ(files_.openForReading(path("a.pak"), &failure), nullptr);
        EXPECT_EQ(failure, OpenFailure::held);
        EXPECT_EQ(files_.openForUpdate(path("a.pak")), nullptr);
        EXPECT_EQ(files_.createNew(path("a.pak"), nullptr), nullptr);
        const HANDLE other = CreateFileW(widePath("a.pak").c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(other, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
        held->close();
    }
}

TEST_F(Win32FilesTest, OpensSayWhyTheyHandOutNoFile) {
    ASSERT_TRUE(CreateDirectoryW(widePath("Data09.pak").c_str(), nullptr));
    const struct {
        std::string path;
        OpenFailure failure;
    } cases[] = {
        {path("Data09.pak"), OpenFailure::notAFile},
        {path("missing.pak"), OpenFailure::missing},
        {path("no-folder\\missing.pak"), OpenFailure::missing},
        {"NUL", OpenFailure::notAFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        OpenFailure failure = OpenFailure::other;
        EXPECT_EQ(files_.openForReading(c.path, &failure), nullptr);
        EXPECT_EQ(failure, c.failure);
        failure = OpenFailure::other;
        EXPECT_EQ(files_.openForUpdate(c.path, &failure), nullptr);
        EXPECT_EQ(failure, c.failure);
    }
}

// A link under the name is refused, but a name that leads to the file in its own folder is
// none: the name in another case, the folder by its short name or with forward slashes, and a
// second (hard) link beside it.
TEST_F(Win32FilesTest, AFileOpensForUpdateUnderEveryFormOfItsOwnName) {
    writeFile("Data09.pak", "archive");
    ASSERT_TRUE(CreateHardLinkW(widePath("hard.pak").c_str(), widePath("Data09.pak").c_str(), nullptr));
    wchar_t shortFolder[MAX_PATH];
    const DWORD shortLength = GetShortPathNameW(folder_.c_str(), shortFolder, MAX_PATH);
    ASSERT_TRUE(shortLength > 0 && shortLength < MAX_PATH);
    std::string slashed = path("Data09.pak");
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::string names[] = {
        path("DATA09.PAK"),
        narrowToUtf8(shortFolder) + "\\Data09.pak",
        slashed,
        path("hard.pak"),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        OpenFailure failure = OpenFailure::other;
        auto file = files_.openForUpdate(name, &failure);
        ASSERT_NE(file, nullptr) << describe(failure);
        char bytes[7] = {};
        EXPECT_EQ(file->readAt(0, bytes, sizeof bytes), sizeof bytes);
        EXPECT_EQ(std::string(bytes, sizeof bytes), "archive");
        file->close();
    }
}

TEST_F(Win32FilesTest, CreateNeverTakesAnExistingName) {
    writeFile("taken.pak", "keep");
    OpenFailure failure = OpenFailure::other;
    EXPECT_EQ(files_.createNew(path("taken.pak"), nullptr, &failure), nullptr);
    EXPECT_EQ(failure, OpenFailure::denied);
    EXPECT_EQ(contentOf("taken.pak"), "keep");
    ASSERT_TRUE(CreateDirectoryW(widePath("folder").c_str(), nullptr));
    EXPECT_EQ(files_.createNew(path("folder"), nullptr), nullptr);
}

TEST_F(Win32FilesTest, NamesChangeThroughTheOpenFile) {
    writeFile("archive.pak", "archive");
    writeFile("taken.pak", "taken");
    auto file = files_.openForUpdate(path("archive.pak"));
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->rename(path("taken.pak")));  // never replaces
    EXPECT_EQ(contentOf("taken.pak"), "taken");
    ASSERT_TRUE(file->rename(path("backup.$$$")));
    EXPECT_FALSE(files_.findFirst(path("archive.pak")));
    EXPECT_TRUE(file->isReachedBy(path("backup.$$$")));
    EXPECT_FALSE(file->isReachedBy(path("taken.pak")));
    EXPECT_FALSE(file->isReachedBy(path("missing.pak")));
    // Still held alone under its new name.
    EXPECT_EQ(files_.openForReading(path("backup.$$$")), nullptr);

    ASSERT_TRUE(CreateHardLinkW(widePath("second.pak").c_str(), widePath("backup.$$$").c_str(), nullptr));
    EXPECT_TRUE(file->isReachedBy(path("second.pak")));

    // What recovery keeps it flushes through the same handle.
    EXPECT_NO_THROW(file->flush());
    EXPECT_TRUE(file->removeName());
    char byte = 0;
    EXPECT_EQ(file->readAt(0, &byte, 1), 1u);  // readable until closed
    file->close();
    EXPECT_FALSE(files_.findFirst(path("backup.$$$")));
    EXPECT_EQ(contentOf("second.pak"), "archive");
}

// A scanner holding something in the way for a moment must not fail the update; one holding
// it for good must not hang it.
TEST_F(Win32FilesTest, RenameOutwaitsABriefHolderOnly) {
    writeFile("held.pak", "x");
    auto file = files_.openForUpdate(path("held.pak"));
    ASSERT_NE(file, nullptr);
    // A folder being looked into under the target's name blocks the rename for a while.
    writeFile("blocker.pak", "b");
    const std::wstring blockerPath = widePath("blocker.pak");
    const HANDLE blocker = CreateFileW(blockerPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(blocker, INVALID_HANDLE_VALUE);
    // The holder lets go once the rename has answered, and not before however late that is
    // on a busy machine: a holder gone first would leave the rename nothing to refuse.
    const HANDLE answered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(answered, nullptr);
    std::thread release([&] {
        WaitForSingleObject(answered, INFINITE);
        CloseHandle(blocker);
        DeleteFileW(blockerPath.c_str());
    });
    // The name is taken until the holder lets go: a rename onto it fails rather than
    // replacing it, and at once: a taken name (ERROR_ALREADY_EXISTS) is no holder to outwait.
    EXPECT_FALSE(file->rename(path("blocker.pak")));
    EXPECT_NE(file->lastFailure().find("(error 183)"), std::string::npos) << file->lastFailure();
    SetEvent(answered);
    release.join();
    CloseHandle(answered);
    EXPECT_TRUE(file->rename(path("blocker.pak")));
    file->close();
    EXPECT_EQ(contentOf("blocker.pak"), "x");
}

TEST_F(Win32FilesTest, FileErrorsCarryTheSystemCodeAndTheFile) {
    auto out = files_.createNew(path("w.pak"), nullptr);
    ASSERT_NE(out, nullptr);
    char buffer[4];
    try {
        out->readAt(0, buffer, sizeof buffer);  // opened for writing only
        FAIL() << "read did not raise";
    } catch (const FileError& error) {
        EXPECT_EQ(error.osError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(error.fileName(), path("w.pak"));
    }
    out->close();
}

// Stands in for the dialog: notes which thread each wait was for, and waits for it.
class WaitingView final : public ProgressView {
public:
    void show(std::uint64_t, std::uint64_t) override {}
    void clear() override {}
    void waitFor(void* thread) override {
        waitedFor.push_back(GetThreadId(thread));
        WaitForSingleObject(thread, INFINITE);
    }
    std::vector<DWORD> waitedFor;
};

// With a view the flush runs on a thread of its own while the view waits for it (the dialog
// answering meanwhile); without one, on the caller's thread. Either way it is the one flush:
// a failure comes back as the FileError of the system's code and the file.
TEST_F(Win32FilesTest, AFlushWaitsInTheViewAndReportsItsFailure) {
    WaitingView view;
    for (const bool withView : {false, true}) {
        SCOPED_TRACE(withView ? "with a view" : "without a view");
        files_.setProgressView(withView ? &view : nullptr);
        const std::string name = path(withView ? "with.pak" : "without.pak");
        auto out = files_.createNew(name, nullptr);
        ASSERT_NE(out, nullptr);
        out->writeAt(0, "data", 4);
        out->flush();
        out->close();
        // Opened for reading only, the file cannot be flushed.
        auto in = files_.openForReading(name);
        ASSERT_NE(in, nullptr);
        try {
            in->flush();
            ADD_FAILURE() << "the flush of a file opened for reading did not raise";
        } catch (const FileError& error) {
            EXPECT_EQ(error.osError(), ERROR_ACCESS_DENIED);
            EXPECT_EQ(error.fileName(), name);
        }
        in->close();
        EXPECT_EQ(contentOf(withView ? "with.pak" : "without.pak"), "data");
    }
    files_.setProgressView(nullptr);
    ASSERT_EQ(view.waitedFor.size(), 2u);
    for (const DWORD thread : view.waitedFor) {
        EXPECT_NE(thread, 0u);
        EXPECT_NE(thread, GetCurrentThreadId());
    }
}

class RegistryTest : public ::testing::Test {
protected:
    static constexpr const wchar_t* key = L"Software\\VelmoraTests\\レジストリ";
    static constexpr const char* keyUtf8 = "Software\\VelmoraTests\\レジストリ";
    void TearDown() override {
        deleteMachineKey(KEY_WOW64_32KEY, key);
        deleteMachineKey(KEY_WOW64_64KEY, key);
    }
    // Reads into a buffer of `size` bytes followed by guard bytes.
    bool read(const char* name, std::size_t size, std::string& value) {
        std::vector<char> buffer(size + 8, '#');
        std::size_t delivered = 12345;
        const bool found = registry_.readRegistryValue(Hive::localMachine, keyUtf8, name,
                                                       buffer.data(), size, delivered);
        EXPECT_EQ(std::string(buffer.data() + size, 8), "########") << "written past the buffer";
        if (found) value.assign(buffer.data(), delivered);
        return found;
    }
    RecordingHost host_;
    Win32Registry registry_{host_};
};

// Where the game's 32-bit installer wrote: the 32-bit view, and never a 64-bit one. On 32-bit
// Windows the one view is both, and what is written there is read.
TEST_F(RegistryTest, ReadsThe32BitViewAndNotThe64BitOne) {
    ASSERT_TRUE(writeMachineString(KEY_WOW64_32KEY, key, L"Dir32", L"C:\\ゲーム\\Velmora"));
    ASSERT_TRUE(writeMachineString(KEY_WOW64_64KEY, key, L"Dir64", L"C:\\Games\\Velmora"));
    std::string value;
    EXPECT_TRUE(read("Dir32", 64, value));
    EXPECT_EQ(value, std::string("C:\\ゲーム\\Velmora") + '\0');
    EXPECT_EQ(read("Dir64", 64, value), !hasSeparate64BitView())
        << (hasSeparate64BitView() ? "two views" : "one view");
    EXPECT_FALSE(read("Missing", 64, value));
    // Whoever reads the explanations learns where a value written to the wrong view went.
    EXPECT_EQ(host_.heard("the 64-bit view has Dir64 = C:\\Games\\Velmora (REG_SZ)"), hasSeparate64BitView());
    EXPECT_TRUE(host_.heard("no value Missing under HKLM\\" + std::string(keyUtf8) + " in the 32-bit view"));
    EXPECT_FALSE(host_.heard("the 64-bit view has Missing"));
}

// As a narrow read delivers a value: the string types converted from exactly the code units
// stored (a multi-string whole), every other type as its bytes.
TEST_F(RegistryTest, DeliversStringTypesAsUtf8AndOtherTypesAsTheirBytes) {
    struct Case {
        const char* what;
        DWORD type;
        std::wstring data;      // stored as is, without an added NUL
        std::size_t extraByte;  // 1: an odd trailing byte, 0x7F
        std::size_t size;       // the caller's buffer
        bool found;
        std::string expected;
    };
    const std::string ge = "ゲ";  // three bytes in UTF-8
    const std::vector<Case> cases = {
        {"terminated", REG_SZ, std::wstring(L"ゲa") + L'\0', 0, 16, true, ge + "a" + '\0'},
        {"unterminated", REG_SZ, L"ゲab", 0, 16, true, ge + "ab"},
        {"exactly fits", REG_SZ, L"ゲab", 0, 5, true, ge + "ab"},
        {"one byte too many", REG_SZ, L"ゲab", 0, 4, false, ""},
        {"odd trailing byte of a string", REG_SZ, L"ab", 1, 16, true, "ab"},
        {"empty", REG_SZ, L"", 0, 16, true, ""},
        {"expandable, not expanded", REG_EXPAND_SZ, std::wstring(L"%TEMP%\\ゲ") + L'\0', 0, 16,
         true, "%TEMP%\\" + ge + '\0'},
        {"multi-string whole, first string first", REG_MULTI_SZ,
         std::wstring(L"C:\\ゲ\0b\0\0", 8), 0, 16, true, "C:\\" + ge + std::string("\0b\0\0", 4)},
        {"dword as its bytes", REG_DWORD, L"BA", 0, 16, true, std::string("B\0A\0", 4)},
        {"binary as its bytes", REG_BINARY, L"ab", 1, 16, true, std::string("a\0b\0\x7F", 5)},
        {"binary counted by its bytes", REG_BINARY, L"ab", 1, 4, false, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // Stored bytes, then bytes that are not stored: a string type's count that stops just
        // before a NUL would be stretched to take that NUL in.
        const std::size_t bytes = c.data.size() * sizeof(wchar_t) + c.extraByte;
        std::vector<BYTE> stored(bytes + sizeof(wchar_t), 0x7F);
        if (!c.data.empty()) std::memcpy(stored.data(), c.data.data(), c.data.size() * sizeof(wchar_t));
        const std::string name = "v" + std::to_string(i);
        ASSERT_TRUE(writeMachineValue(KEY_WOW64_32KEY, key, widenUtf8(name), c.type,
                                      stored.data(), DWORD(bytes)));
        std::string value;
        EXPECT_EQ(read(name.c_str(), c.size, value), c.found);
        if (c.found) {
            EXPECT_EQ(value, c.expected);
        }
    }
}

TEST(ResourcePayloadsTest, TheProgramsResourcesAreThePayloadFiles) {
    // The named module is not loaded, so the running program is searched: this test program
    // links the same resources as VelmoraPatch.exe.
    ResourcePayloads payloads(L"NoSuchModule");
    for (const PatchItem& item : patchSet) {
        SCOPED_TRACE(item.payloadId);
        const auto resource = payloads.loadPayload(item.payloadId);
        const auto file = embeddedPayload(item.payloadId);
        ASSERT_TRUE(resource.has_value());
        ASSERT_TRUE(file.has_value());
        ASSERT_EQ(resource->length, file->length);
        EXPECT_EQ(std::memcmp(resource->bytes, file->bytes, file->length), 0);
    }
    EXPECT_FALSE(payloads.loadPayload(149).has_value());
    EXPECT_FALSE(payloads.loadPayload(102).has_value()) << "only BINARY resources are payloads";
}

TEST(ResourcePayloadsTest, ALoadedModuleOfTheApplicationsNameIsSearchedInstead) {
    // A program module loaded under a name of its own, with no payloads in it.
    const HMODULE other = LoadLibraryW(L"hostname.exe");
    ASSERT_NE(other, nullptr) << GetLastError();
    EXPECT_FALSE(ResourcePayloads(L"hostname").loadPayload(patchSet[0].payloadId).has_value());
    FreeLibrary(other);
    EXPECT_TRUE(ResourcePayloads(applicationNameOf(modulePath())).loadPayload(patchSet[0].payloadId)
                    .has_value());
}

TEST(ModuleNamesTest, ApplicationNameAndHelpFileFollowTheProgramsFile) {
    struct Case {
        const wchar_t* path;
        const wchar_t* name;
        const wchar_t* help;
    };
    const Case cases[] = {
        {L"C:\\ゲーム\\VelmoraPatch.exe", L"VelmoraPatch", L"C:\\ゲーム\\VelmoraPatch.HLP"},
        {L"C:\\Temp\\patch.exe.bak", L"patch.exe", L"C:\\Temp\\patch.exe.HLP"},
        {L"C:\\v1.0\\patch", L"patch", L"C:\\v1.0\\patch.HLP"},
        {L"D:patch.bin", L"patch", L"D:patch.HLP"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(applicationNameOf(c.path), c.name);
        EXPECT_EQ(helpPathOf(c.path), c.help);
    }
}

TEST(OsErrorTextTest, IsTheSystemsDescriptionWithoutTheLineBreak) {
    wchar_t system[512];
    ASSERT_NE(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_ACCESS_DENIED, 0, system, 512, nullptr),
              0u);
    const std::wstring described = describeOsError(ERROR_ACCESS_DENIED);
    ASSERT_FALSE(described.empty());
    EXPECT_EQ(std::wstring(system).rfind(described, 0), 0u);
    EXPECT_NE(described.back(), L'\n');
    EXPECT_EQ(describeOsError(0x2FFFFFFF), L"エラー 805306367");
}

}  // namespace
}  // namespace velmora::wintest
