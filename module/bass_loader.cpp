// The filter's calls into bass.dll go through these pointers (the import address
// table slots that a dllimport call reads: __imp_ and the decorated name). Each starts
// at a stub that loads bass.dll from the module's folder, binds every slot and calls
// on; afterwards the slots hold the library's own functions. Without the library (or
// with a DLL of that name lacking a call) the stubs fail as the library would, with
// BASS_ERROR_UNKNOWN from BASS_ErrorGetCode, and the filter's Load fails with E_FAIL.
//
// The library is loaded by its full path: LoadLibrary by name would search the host's
// folders, not the module's, and could find another program's bass.dll.
#include "bass_loader.h"

#include <cwchar>

#include "decoder_api.h"

namespace {

INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;
HMODULE g_bass = NULL;
wchar_t g_problem[2 * MAX_PATH + 200];

// The name of an import slot: i686 decorates stdcall names with _ and @bytes.
#ifdef _WIN64
#define SARVEL_IMP(name, bytes) "__imp_" #name
#else
#define SARVEL_IMP(name, bytes) "__imp__" #name "@" #bytes
#endif

BOOL Bind();

// One slot and its stub per call: the slot's type, its initial stub, and the stub's
// body (bind, then call through the slot, or fail with `failed`).
#define SARVEL_SLOT(ret, name, bytes, failed, params, args)                                        \
    ret WINAPI name##_stub params;                                                                 \
    typedef ret(WINAPI *name##_fn) params;                                                         \
    extern "C" name##_fn name##_slot __asm__(SARVEL_IMP(name, bytes));                             \
    name##_fn name##_slot = name##_stub;                                                           \
    ret WINAPI name##_stub params { return Bind() ? name##_slot args : failed; }

SARVEL_SLOT(BOOL, BASS_SetConfig, 8, FALSE, (DWORD option, DWORD value), (option, value))
SARVEL_SLOT(BOOL, BASS_Init, 20, FALSE, (int device, DWORD freq, DWORD flags, HWND win, const GUID *clsid),
            (device, freq, flags, win, clsid))
SARVEL_SLOT(HSTREAM, BASS_StreamCreateFile, 28, 0,
            (BOOL mem, const void *file, QWORD offset, QWORD length, DWORD flags), (mem, file, offset, length, flags))
SARVEL_SLOT(BOOL, BASS_StreamFree, 4, FALSE, (HSTREAM handle), (handle))
SARVEL_SLOT(QWORD, BASS_ChannelGetLength, 8, QWORD(-1), (DWORD handle, DWORD mode), (handle, mode))
SARVEL_SLOT(double, BASS_ChannelBytes2Seconds, 12, -1.0, (DWORD handle, QWORD pos), (handle, pos))
SARVEL_SLOT(QWORD, BASS_ChannelSeconds2Bytes, 12, QWORD(-1), (DWORD handle, double pos), (handle, pos))
SARVEL_SLOT(BOOL, BASS_ChannelGetInfo, 8, FALSE, (DWORD handle, BASS_CHANNELINFO *info), (handle, info))
SARVEL_SLOT(BOOL, BASS_ChannelSetPosition, 16, FALSE, (DWORD handle, QWORD pos, DWORD mode), (handle, pos, mode))
SARVEL_SLOT(DWORD, BASS_ChannelGetData, 12, DWORD(-1), (DWORD handle, void *buffer, DWORD length),
            (handle, buffer, length))
SARVEL_SLOT(int, BASS_ErrorGetCode, 0, BASS_ERROR_UNKNOWN, (void), ())

// This module's folder, with a backslash at the end; empty when it cannot be found.
void ModuleFolder(wchar_t *out, DWORD size) {
    HMODULE self = NULL;
    out[0] = 0;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModuleFolder), &self))
        return;
    DWORD n = GetModuleFileNameW(self, out, size);
    if (n == 0 || n >= size) {
        out[0] = 0;
        return;
    }
    wchar_t *slash = std::wcsrchr(out, L'\\');
    if (slash) slash[1] = 0;
}

template <class Fn>
bool Take(HMODULE lib, const char *name, Fn *slot) {
    FARPROC p = GetProcAddress(lib, name);
    if (!p) return false;
    *slot = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
    return true;
}

BOOL CALLBACK Load(PINIT_ONCE, PVOID, PVOID *) {
    wchar_t path[MAX_PATH + 16];
    ModuleFolder(path, MAX_PATH);
    if (!path[0]) {
        std::swprintf(g_problem, sizeof(g_problem) / sizeof(g_problem[0]),
                      L"it cannot find its own folder, where bass.dll must be");
        return TRUE;
    }
    std::wcscat(path, L"bass.dll");
    // The altered search path finds what bass.dll itself imports from its own folder.
    // No system error box for a file that is not a loadable DLL: the host may have
    // nobody to close it, and the reason goes back through the failure instead.
    DWORD oldMode = 0;
    BOOL modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    HMODULE lib = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    DWORD loadError = GetLastError();
    if (modeSet) SetThreadErrorMode(oldMode, NULL);
    SetLastError(loadError);
    if (!lib) {
        DWORD err = GetLastError();
        wchar_t why[256] = L"";
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, err, 0, why,
                       sizeof(why) / sizeof(why[0]), NULL);
        for (wchar_t *e = why + std::wcslen(why); e > why && (e[-1] == L'\r' || e[-1] == L'\n' || e[-1] == L'.');)
            *--e = 0;
        // Some system texts name the file as an insert ("Bad EXE format for %1"): it is
        // bass.dll. Filled in here rather than by FormatMessage, which would read
        // arguments for every insert a text of any language might have.
        wchar_t *insert = std::wcsstr(why, L"%1");
        if (insert) {
            wchar_t filled[sizeof(why) / sizeof(why[0]) + MAX_PATH];
            *insert = 0;
            std::swprintf(filled, sizeof(filled) / sizeof(filled[0]), L"%ls%ls%ls", why, L"bass.dll", insert + 2);
            std::wcsncpy(why, filled, sizeof(why) / sizeof(why[0]) - 1);
            why[sizeof(why) / sizeof(why[0]) - 1] = 0;
        }
        std::swprintf(g_problem, sizeof(g_problem) / sizeof(g_problem[0]),
                      L"it cannot load its decoding library %ls (error %lu%ls%ls): bass.dll must be in the same "
                      L"folder as SarvelRA3Verodu.ax and of the same kind (32- or 64-bit)",
                      path, static_cast<unsigned long>(err), why[0] ? L": " : L"", why);
        return TRUE;
    }
    // Every slot, or none: a DLL named bass.dll without these calls is not the library.
    BASS_SetConfig_fn setConfig;
    BASS_Init_fn init;
    BASS_StreamCreateFile_fn create;
    BASS_StreamFree_fn streamFree;
    BASS_ChannelGetLength_fn getLength;
    BASS_ChannelBytes2Seconds_fn bytes2Seconds;
    BASS_ChannelSeconds2Bytes_fn seconds2Bytes;
    BASS_ChannelGetInfo_fn getInfo;
    BASS_ChannelSetPosition_fn setPosition;
    BASS_ChannelGetData_fn getData;
    BASS_ErrorGetCode_fn errorGetCode;
    if (!(Take(lib, "BASS_SetConfig", &setConfig) && Take(lib, "BASS_Init", &init) &&
          Take(lib, "BASS_StreamCreateFile", &create) && Take(lib, "BASS_StreamFree", &streamFree) &&
          Take(lib, "BASS_ChannelGetLength", &getLength) && Take(lib, "BASS_ChannelBytes2Seconds", &bytes2Seconds) &&
          Take(lib, "BASS_ChannelSeconds2Bytes", &seconds2Bytes) && Take(lib, "BASS_ChannelGetInfo", &getInfo) &&
          Take(lib, "BASS_ChannelSetPosition", &setPosition) && Take(lib, "BASS_ChannelGetData", &getData) &&
          Take(lib, "BASS_ErrorGetCode", &errorGetCode))) {
        std::swprintf(g_problem, sizeof(g_problem) / sizeof(g_problem[0]),
                      L"%ls is not the Sarvel decoding library: it lacks one of its calls", path);
        FreeLibrary(lib);
        return TRUE;
    }
    BASS_SetConfig_slot = setConfig;
    BASS_Init_slot = init;
    BASS_StreamCreateFile_slot = create;
    BASS_StreamFree_slot = streamFree;
    BASS_ChannelGetLength_slot = getLength;
    BASS_ChannelBytes2Seconds_slot = bytes2Seconds;
    BASS_ChannelSeconds2Bytes_slot = seconds2Bytes;
    BASS_ChannelGetInfo_slot = getInfo;
    BASS_ChannelSetPosition_slot = setPosition;
    BASS_ChannelGetData_slot = getData;
    BASS_ErrorGetCode_slot = errorGetCode;
    g_bass = lib;
    return TRUE;
}

BOOL Bind() {
    InitOnceExecuteOnce(&g_once, Load, NULL, NULL);
    return g_bass != NULL;
}

}  // namespace

HMODULE SarvelBassModule() { return Bind() ? g_bass : NULL; }

const wchar_t *SarvelBassProblem() {
    Bind();
    return g_problem;
}
