// What the build put into VelmoraPatch.exe, read back from the file as Windows reads it: the
// dialog template value by value, the payload resources, the manifest, no icon, and a
// program that runs on its own (GUI subsystem, system DLLs only). The tests are built for the
// program's architecture, so its image has their own layout (PE32 for the 32-bit build).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "patchset/EmbeddedPayloads.h"
#include "patchset/PatchSet.h"

namespace velmora::wintest {
namespace {

constexpr WORD japanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);

class PatchProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        path_ = new std::wstring(programPath(VELMORA_PATCH_EXE));
        module_ = LoadLibraryExW(path_->c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    }
    static void TearDownTestSuite() {
        if (module_) FreeLibrary(module_);
        delete path_;
    }
    void SetUp() override { ASSERT_NE(module_, nullptr) << "cannot load " << GetLastError(); }

    // The bytes of one resource in one language, empty when there is none.
    static std::vector<std::uint8_t> resource(LPCWSTR type, LPCWSTR name, WORD language) {
        const HRSRC found = FindResourceExW(module_, type, name, language);
        if (!found) return {};
        const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(module_, found)));
        return std::vector<std::uint8_t>(bytes, bytes + SizeofResource(module_, found));
    }
    static std::vector<WORD> languagesOf(LPCWSTR type, LPCWSTR name) {
        std::vector<WORD> languages;
        EnumResourceLanguagesW(module_, type, name, addLanguage, reinterpret_cast<LONG_PTR>(&languages));
        return languages;
    }
    // The integer names of every resource of a type.
    static std::set<std::uintptr_t> idsOf(LPCWSTR type) {
        std::set<std::uintptr_t> ids;
        EnumResourceNamesW(module_, type, addId, reinterpret_cast<LONG_PTR>(&ids));
        return ids;
    }

    static std::wstring* path_;
    static HMODULE module_;

private:
    // The enumerations' callbacks, in the system's calling convention (which a lambda does
    // not have where it differs from C's, in 32-bit programs).
    static BOOL CALLBACK addLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) {
        reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
        return TRUE;
    }
    static BOOL CALLBACK addId(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
        reinterpret_cast<std::set<std::uintptr_t>*>(list)->insert(
            IS_INTRESOURCE(name) ? reinterpret_cast<std::uintptr_t>(name) : ~std::uintptr_t(0));
        return TRUE;
    }
};

std::wstring* PatchProgram::path_ = nullptr;
HMODULE PatchProgram::module_ = nullptr;

// Reads an extended dialog template (DLGTEMPLATEEX and its DLGITEMTEMPLATEEX items).
class TemplateReader {
public:
    explicit TemplateReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    WORD word() { return take<WORD>(); }
    DWORD dword() { return take<DWORD>(); }
    short coordinate() { return take<short>(); }
    std::uint8_t byte() { return take<std::uint8_t>(); }
    std::wstring text() {
        std::wstring out;
        for (WORD c = word(); c != 0 && ok(); c = word()) out.push_back(wchar_t(c));
        return out;
    }
    // A name that is absent (0), an ordinal (0xFFFF, n: rendered "#n") or a string.
    std::wstring nameOrOrdinal() {
        const WORD first = peek();
        if (first == 0) return word(), L"";
        if (first == 0xFFFF) return word(), L"#" + std::to_wstring(word());
        return text();
    }
    void alignToDword() { offset_ = (offset_ + 3) & ~std::size_t(3); }
    bool ok() const { return offset_ <= bytes_.size(); }
    bool atEnd() const { return offset_ == bytes_.size(); }

private:
    WORD peek() const {
        WORD value = 0;
        if (offset_ + 2 <= bytes_.size()) std::memcpy(&value, bytes_.data() + offset_, 2);
        return value;
    }
    template <typename T>
    T take() {
        T value{};
        if (offset_ + sizeof(T) <= bytes_.size()) std::memcpy(&value, bytes_.data() + offset_, sizeof(T));
        offset_ += sizeof(T);
        return value;
    }
    const std::vector<std::uint8_t>& bytes_;
    std::size_t offset_ = 0;
};

TEST_F(PatchProgram, DialogTemplateHoldsExactlyItsValues) {
    EXPECT_EQ(languagesOf(RT_DIALOG, MAKEINTRESOURCEW(102)), std::vector<WORD>{japanese});
    const auto bytes = resource(RT_DIALOG, MAKEINTRESOURCEW(102), japanese);
    ASSERT_FALSE(bytes.empty());
    TemplateReader in(bytes);

    EXPECT_EQ(in.word(), 1);       // dlgVer
    EXPECT_EQ(in.word(), 0xFFFF);  // signature: extended template
    EXPECT_EQ(in.dword(), 0u);     // helpID
    EXPECT_EQ(in.dword(), 0x00040000u);
    EXPECT_EQ(in.dword(), 0x90C800C0u);
    const WORD itemCount = in.word();
    EXPECT_EQ(itemCount, 3);
    EXPECT_EQ(in.coordinate(), 0);
    EXPECT_EQ(in.coordinate(), 0);
    EXPECT_EQ(in.coordinate(), 183);
    EXPECT_EQ(in.coordinate(), 49);
    EXPECT_EQ(in.nameOrOrdinal(), L"");  // no menu
    EXPECT_EQ(in.nameOrOrdinal(), L"");  // the system dialog class
    EXPECT_EQ(in.text(), L"patch");
    EXPECT_EQ(in.word(), 9);             // point size
    EXPECT_EQ(in.word(), 0);             // weight
    EXPECT_EQ(in.byte(), 0);             // italic
    EXPECT_EQ(in.byte(), 1);             // charset
    EXPECT_EQ(in.text(), L"ＭＳ Ｐゴシック");

    struct Item {
        DWORD style;
        short x, y, cx, cy;
        DWORD id;
        const wchar_t* windowClass;
        const wchar_t* text;
    };
    const Item expected[] = {
        {0x50010001, 85, 30, 45, 15, 1, L"#128", L"実行"},
        {0x50010000, 135, 30, 45, 15, 2, L"#128", L"ｷｬﾝｾﾙ"},
        {0x50020000, 5, 5, 175, 20, 0xFFFFFFFF, L"#130",
         L"『Velmora～LUMIRE～』のバージョンアップを行います。\n宜しいですか？"},
    };
    for (std::size_t i = 0; i < std::min<std::size_t>(itemCount, std::size(expected)); ++i) {
        SCOPED_TRACE(i);
        const Item& item = expected[i];
        in.alignToDword();
        EXPECT_EQ(in.dword(), 0u);  // helpID
        EXPECT_EQ(in.dword(), 0u);  // exStyle
        EXPECT_EQ(in.dword(), item.style);
        EXPECT_EQ(in.coordinate(), item.x);
        EXPECT_EQ(in.coordinate(), item.y);
        EXPECT_EQ(in.coordinate(), item.cx);
        EXPECT_EQ(in.coordinate(), item.cy);
        EXPECT_EQ(in.dword(), item.id);
        EXPECT_EQ(in.nameOrOrdinal(), item.windowClass);
        EXPECT_EQ(in.nameOrOrdinal(), item.text);
        EXPECT_EQ(in.word(), 0);  // no creation data
    }
    EXPECT_TRUE(in.atEnd());
}

TEST_F(PatchProgram, CarriesTheFourteenPayloadsInJapaneseAndNothingElseOfThatType) {
    std::set<std::uintptr_t> expectedIds;
    for (const PatchItem& item : patchSet) {
        SCOPED_TRACE(item.payloadId);
        expectedIds.insert(item.payloadId);
        EXPECT_EQ(languagesOf(L"BINARY", MAKEINTRESOURCEW(item.payloadId)),
                  std::vector<WORD>{japanese});
        const auto carried = resource(L"BINARY", MAKEINTRESOURCEW(item.payloadId), japanese);
        const auto file = embeddedPayload(item.payloadId);
        ASSERT_TRUE(file.has_value());
        EXPECT_TRUE(carried == std::vector<std::uint8_t>(file->bytes, file->bytes + file->length));
    }
    EXPECT_EQ(idsOf(L"BINARY"), expectedIds);
}

TEST_F(PatchProgram, HasNoIconAndAManifestThatAsksForElevationDpiAndControls) {
    EXPECT_TRUE(idsOf(RT_GROUP_ICON).empty());
    EXPECT_TRUE(idsOf(RT_ICON).empty());

    ASSERT_EQ(idsOf(RT_MANIFEST), std::set<std::uintptr_t>{1});
    const auto languages = languagesOf(RT_MANIFEST, MAKEINTRESOURCEW(1));
    ASSERT_EQ(languages.size(), 1u);
    const auto bytes = resource(RT_MANIFEST, MAKEINTRESOURCEW(1), languages[0]);
    const std::string manifest(bytes.begin(), bytes.end());
    for (const char* part : {R"(<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>)",
                             ">PerMonitorV2</dpiAwareness>", ">true/pm</dpiAware>",
                             R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    // The program's own identity names its architecture; the controls' may be any.
#ifdef _WIN64
    const char* architecture = R"(processorArchitecture="amd64"/>)";
#else
    const char* architecture = R"(processorArchitecture="x86"/>)";
#endif
    EXPECT_NE(manifest.find(R"(name="Quarvane.Velmora.Patch" version="1.0.0.0")"), std::string::npos);
    EXPECT_NE(manifest.find(architecture), std::string::npos) << architecture;
}

// Where an RVA of the image lies in the file.
std::size_t fileOffset(const std::vector<std::uint8_t>& image, const IMAGE_NT_HEADERS& nt,
                       std::size_t ntOffset, DWORD rva) {
    const std::size_t sections = ntOffset + offsetof(IMAGE_NT_HEADERS, OptionalHeader) +
                                 nt.FileHeader.SizeOfOptionalHeader;
    for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER section;
        std::memcpy(&section, image.data() + sections + i * sizeof section, sizeof section);
        if (rva >= section.VirtualAddress &&
            rva < section.VirtualAddress + std::max(section.Misc.VirtualSize, section.SizeOfRawData))
            return rva - section.VirtualAddress + section.PointerToRawData;
    }
    return image.size();
}

TEST_F(PatchProgram, IsAWindowsProgramNeedingOnlySystemDlls) {
    const auto image = readWholeFile(*path_);
    ASSERT_TRUE(image.has_value());
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, image->data(), sizeof dos);
    IMAGE_NT_HEADERS nt;
    const std::size_t ntOffset = std::size_t(dos.e_lfanew);
    std::memcpy(&nt, image->data() + ntOffset, sizeof nt);
    ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
    // Read with the wrong layout, everything after the magic would be nonsense.
    ASSERT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR_MAGIC);
#ifdef _WIN64
    EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
#else
    EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
#endif
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

    std::set<std::string> imported;
    const DWORD importRva = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    for (std::size_t at = fileOffset(*image, nt, ntOffset, importRva);
         at + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= image->size(); at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        std::memcpy(&descriptor, image->data() + at, sizeof descriptor);
        if (descriptor.Name == 0) break;
        std::string name(reinterpret_cast<const char*>(image->data() +
                                                       fileOffset(*image, nt, ntOffset, descriptor.Name)));
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return char(tolower(c)); });
        imported.insert(name);
    }
    const std::set<std::string> system = {"kernel32.dll", "user32.dll", "advapi32.dll",
                                          "gdi32.dll",    "msvcrt.dll", "ntdll.dll"};
    EXPECT_FALSE(imported.empty());
    for (const std::string& name : imported) EXPECT_TRUE(system.count(name)) << name;
}

}  // namespace
}  // namespace velmora::wintest
