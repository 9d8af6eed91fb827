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

// Every call the filter imports, named once here: its result, name, bytes of arguments
// (the stdcall decoration), what its stub answers without the library, its parameters
// and its arguments.
#define SARVEL_BASS_CALLS(X)                                                                       \
    X(BOOL, BASS_SetConfig, 8, FALSE, (DWORD option, DWORD value), (option, value))                \
    X(BOOL, BASS_Init, 20, FALSE, (int device, DWORD freq, DWORD flags, HWND win, const GUID *clsid), \
      (device, freq, flags, win, clsid))                                                           \
    X(HSTREAM, BASS_StreamCreateFile, 28, 0, (BOOL mem, const void *file, QWORD offset, QWORD length, DWORD flags), \
      (mem, file, offset, length, flags))                                                          \
    X(BOOL, BASS_StreamFree, 4, FALSE, (HSTREAM handle), (handle))                                 \
    X(QWORD, BASS_ChannelGetLength, 8, QWORD(-1), (DWORD handle, DWORD mode), (handle, mode))      \
    X(double, BASS_ChannelBytes2Seconds, 12, -1.0, (DWORD handle, QWORD pos), (handle, pos))       \
    X(QWORD, BASS_ChannelSeconds2Bytes, 12, QWORD(-1), (DWORD handle, double pos), (handle, pos))  \
    X(BOOL, BASS_ChannelGetInfo, 8, FALSE, (DWORD handle, BASS_CHANNELINFO *info), (handle, info)) \
    X(BOOL, BASS_ChannelSetPosition, 16, FALSE, (DWORD handle, QWORD pos, DWORD mode), (handle, pos, mode)) \
    X(DWORD, BASS_ChannelGetData, 12, DWORD(-1), (DWORD handle, void *buffer, DWORD length),      \
      (handle, buffer, length))                                                                    \
    X(int, BASS_ErrorGetCode, 0, BASS_ERROR_UNKNOWN, (void), ())

// One slot and its stub per call: the slot's type, its initial stub, and the stub's
// body (bind, then call through the slot, or fail with `failed`).
#define SARVEL_SLOT(ret, name, bytes, failed, params, args)                                        \
    ret WINAPI name##_stub params;                                                                 \
    typedef ret(WINAPI *name##_fn) params;                                                         \
    extern "C" name##_fn name##_slot __asm__(SARVEL_IMP(name, bytes));                             \
    name##_fn name##_slot = name##_stub;                                                           \
    ret WINAPI name##_stub params { return Bind() ? name##_slot args : failed; }
SARVEL_BASS_CALLS(SARVEL_SLOT)

// The library's functions, taken before any slot is bound to them.
struct Calls {
#define SARVEL_FIELD(ret, name, bytes, failed, params, args) name##_fn name;
    SARVEL_BASS_CALLS(SARVEL_FIELD)
};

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
    Calls calls;
    bool all = true;
#define SARVEL_TAKE(ret, name, bytes, failed, params, args) all = all && Take(lib, #name, &calls.name);
    SARVEL_BASS_CALLS(SARVEL_TAKE)
    if (!all) {
        std::swprintf(g_problem, sizeof(g_problem) / sizeof(g_problem[0]),
                      L"%ls is not the Sarvel decoding library: it lacks one of its calls", path);
        FreeLibrary(lib);
        return TRUE;
    }
#define SARVEL_BIND(ret, name, bytes, failed, params, args) name##_slot = calls.name;
    SARVEL_BASS_CALLS(SARVEL_BIND)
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
