// The built module file: PE32 for i686 (PE32+ for x86-64 in the 64-bit build), its four exports at ordinals 1 to 4, the
// decoding calls imported from bass.dll by name, and its version resource.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// SARVEL_BIN has to be a string literal, because the compiler joins it to the file name here. The
// path stays narrow for PeFile and is widened in the version resource test.
const char kModule[] = SARVEL_BIN "\\SarvelRA3Verodu.ax";

// Reads the PE image from the file, mapping RVAs through the section table.
class PeFile {
public:
    // Any failed check leaves nt_ null, so a missing, short or foreign file shows up as nt() ==
    // nullptr. The other methods use nt_ without testing it, which is why each test that builds a
    // PeFile asserts nt() first.
    explicit PeFile(const char *path) {
        std::ifstream f(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(f), {});
        if (bytes_.size() < sizeof(IMAGE_DOS_HEADER)) return;
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(bytes_.data());
        if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
        // The header offset comes from the file itself, so the end of the NT headers is checked
        // against the file size before the pointer is formed.
        if (size_t(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS) > bytes_.size()) return;
        nt_ = reinterpret_cast<const IMAGE_NT_HEADERS *>(bytes_.data() + dos->e_lfanew);
        if (nt_->Signature != IMAGE_NT_SIGNATURE) nt_ = nullptr;
    }
    const IMAGE_NT_HEADERS *nt() const { return nt_; }

    // Finds the section that holds the whole range and turns its RVA into a file offset. The
    // result is null when no section covers the range or when the bytes would lie beyond the end
    // of the file.
    const uint8_t *At(DWORD rva, DWORD size = 1) const {
        auto sec = IMAGE_FIRST_SECTION(nt_);
        for (int i = 0; i < nt_->FileHeader.NumberOfSections; i++, sec++) {
            DWORD span = std::max(sec->Misc.VirtualSize, sec->SizeOfRawData);
            if (rva >= sec->VirtualAddress && rva + size <= sec->VirtualAddress + span) {
                // For a section at RVA 0x1000 whose raw data starts at 0x400, RVA 0x1010 gives
                // offset 0x410.
                size_t off = sec->PointerToRawData + (rva - sec->VirtualAddress);
                return off + size <= bytes_.size() ? bytes_.data() + off : nullptr;
            }
        }
        return nullptr;
    }
    std::string String(DWORD rva) const {
        const uint8_t *p = At(rva);
        return p ? std::string(reinterpret_cast<const char *>(p)) : std::string();
    }
    // Export name -> ordinal.
    std::map<std::string, DWORD> Exports() const {
        std::map<std::string, DWORD> out;
        const auto &dir = nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        auto ex = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(At(dir.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY)));
        if (!ex) return out;
        auto names = reinterpret_cast<const DWORD *>(At(ex->AddressOfNames, ex->NumberOfNames * 4));
        auto ords = reinterpret_cast<const WORD *>(At(ex->AddressOfNameOrdinals, ex->NumberOfNames * 2));
        // The name ordinal table holds indexes counted from zero, and Base turns them into real
        // ordinals: index 0 with Base 1 is ordinal 1. Should either table be unmapped, the loop
        // does not run and the map stays empty.
        for (DWORD i = 0; names && ords && i < ex->NumberOfNames; i++) out[String(names[i])] = ords[i] + ex->Base;
        return out;
    }
    std::string ExportModuleName() const {
        const auto &dir = nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        auto ex = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(At(dir.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY)));
        return ex ? String(ex->Name) : "";
    }
    // Counts the slots of the function table, named or not. An export by ordinal alone is missing
    // from Exports() but raises this number.
    size_t ExportCount() const {
        const auto &dir = nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        auto ex = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(At(dir.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY)));
        return ex ? ex->NumberOfFunctions : 0;
    }
    // Imported DLL (lower case) -> names imported by name; "#n" for ordinals.
    std::map<std::string, std::set<std::string>> Imports() const {
        std::map<std::string, std::set<std::string>> out;
        const auto &dir = nt_->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (DWORD rva = dir.VirtualAddress;; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            auto d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(At(rva, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
            // The descriptor table carries no count; an entry with a zero Name ends it. An
            // unmapped RVA ends the walk too.
            if (!d || d->Name == 0) break;
            std::string dll = String(d->Name);
            std::transform(dll.begin(), dll.end(), dll.begin(), ::tolower);
            // Taking the reference creates the map entry, so a DLL is listed even when its thunk
            // list is empty.
            auto &names = out[dll];
            // OriginalFirstThunk points to the lookup table. When it is zero, the names are read
            // through FirstThunk instead.
            DWORD thunk = d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk;
            // Thunks are pointer-sized: 4 bytes in PE32, 8 in PE32+.
            for (;; thunk += sizeof(ULONG_PTR)) {
                auto t = reinterpret_cast<const ULONG_PTR *>(At(thunk, sizeof(ULONG_PTR)));
                if (!t || *t == 0) break;
                // The top bit marks an import by ordinal, held in the low 16 bits. Otherwise the
                // value is the RVA of a two-byte hint followed by the name, hence the + 2.
                if (*t & IMAGE_ORDINAL_FLAG)
                    names.insert("#" + std::to_string(*t & 0xFFFF));
                else
                    names.insert(String(DWORD(*t) + 2));
            }
        }
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
    // Points into bytes_, so bytes_ must not be changed once the constructor has set this.
    const IMAGE_NT_HEADERS *nt_ = nullptr;
};

TEST(ModuleFile, IsDllForTheBuildsMachine) {
    PeFile pe(kModule);
    ASSERT_NE(pe.nt(), nullptr);
#ifdef _WIN64
    EXPECT_EQ(pe.nt()->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(pe.nt()->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
#else
    EXPECT_EQ(pe.nt()->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(pe.nt()->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
#endif
    EXPECT_TRUE(pe.nt()->FileHeader.Characteristics & IMAGE_FILE_DLL);
}

TEST(ModuleFile, ExportsExactlyTheFourEntryPointsInOrdinalOrder) {
    PeFile pe(kModule);
    ASSERT_NE(pe.nt(), nullptr);
    std::map<std::string, DWORD> expected = {
        {"DllCanUnloadNow", 1}, {"DllGetClassObject", 2}, {"DllRegisterServer", 3}, {"DllUnregisterServer", 4}};
    EXPECT_EQ(pe.Exports(), expected);
    // With the map of names equal to the expected four, a count of 4 rules out a further export
    // without a name.
    EXPECT_EQ(pe.ExportCount(), 4u);
    EXPECT_EQ(pe.ExportModuleName(), "SarvelRA3Verodu.ax");
}

// No import of bass.dll: the module loads it from its own folder at the first call, so
// that it loads, and registration can name the missing library, without it. Only
// system DLLs besides: the C and C++ run times are linked in.
TEST(ModuleFile, ImportsSystemDllsOnly) {
    PeFile pe(kModule);
    ASSERT_NE(pe.nt(), nullptr);
    auto imports = pe.Imports();
    EXPECT_EQ(imports.count("bass.dll"), 0u);
    // Import names were put in lower case by Imports(), so plain comparison is enough. The rfind
    // call with position 0 tests for a prefix.
    for (const auto &entry : imports) {
        const std::string &dll = entry.first;
        EXPECT_TRUE(dll == "kernel32.dll" || dll == "user32.dll" || dll == "ole32.dll" || dll == "oleaut32.dll" ||
                    dll == "advapi32.dll" || dll == "shell32.dll" || dll == "msvcrt.dll" || dll == "winmm.dll" ||
                    dll.rfind("api-ms-win-", 0) == 0)
            << "unexpected import " << dll;
    }
}

std::wstring VersionString(const std::vector<BYTE> &info, const wchar_t *key) {
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904E4\\") + key;
    wchar_t *value = nullptr;
    UINT len = 0;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void **>(&value), &len) || !value) return L"<none>";
    return value;
}

TEST(ModuleFile, CarriesItsVersionResource) {
    wchar_t path[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, kModule, -1, path, MAX_PATH);
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    // A size of zero means that no version information could be found, and the queries below would
    // have nothing to read.
    ASSERT_GT(size, 0u);
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, info.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &len));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00060000u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00060000u);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_DLL));
    EXPECT_EQ(fixed->dwFileOS, 0x00010001u);
    EXPECT_EQ(fixed->dwFileFlags, 0x0000000Au);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x0030003Fu);

    WORD *translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &len));
    // The length is in bytes here: one language and code page pair takes two WORDs, so 4.
    ASSERT_GE(len, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04E4);

    const struct {
        const wchar_t *key, *value;
    } strings[] = {
        {L"ActiveMovie", L"Filter dll"},          {L"CompanyName", L"Sarvel"},
        {L"FileDescription", L"SarvelRA3Verodu"}, {L"FileVersion", L"1, 0, 6, 0"},
        {L"InternalName", L"SarvelRA3Verodu.ax"}, {L"OLESelfRegister", L"AM20"},
        {L"OriginalFilename", L"SarvelRA3Verodu.ax"}, {L"ProductName", L"Sarvel MP3 Source"},
        {L"ProductVersion", L"1, 0, 6, 0"},
    };
    for (const auto &s : strings) EXPECT_EQ(VersionString(info, s.key), s.value);
    // Only the presence of this string is required; its text is not compared.
    EXPECT_NE(VersionString(info, L"LegalCopyright"), L"<none>");
}

}  // namespace
