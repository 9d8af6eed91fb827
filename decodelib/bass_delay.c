/* libbass_delay.a: the calls of decoder_api.h for a host of the filter, each bound at
 * its first use to the bass.dll that the filter has loaded into the process.
 *
 * A host cannot import bass.dll: the library sits in the filter's folder, not the
 * host's, so a plain import would stop the host from starting, and a search by name
 * could find another program's bass.dll. Nor does a linker's delay-load table serve:
 * its helper loads the DLL by name from the search path, and raises an exception when
 * it finds none; and the tables' place differs between binutils versions (2.44 makes
 * .idata, where dlltool puts them, read-only, and the first call faults).
 *
 * So each call's import slot (the pointer that a __declspec(dllimport) call reads)
 * starts at a stub of this file. The stub looks for the filter's module among those
 * loaded, and for the bass.dll in that module's folder, also loaded already (by its
 * full path: exactly the filter's library, whatever else is named bass.dll). Found, it
 * binds the slot to the library's own function and calls on; afterwards calls go
 * straight there, since the filter never unloads the library. Not found (no filter was
 * created, or it failed), nothing is loaded: the call fails as the library's calls
 * fail, and BASS_ErrorGetCode answers BASS_ERROR_INIT, the library has not been
 * initialised in this process.
 *
 * Only kernel32 is used: the host links nothing more for it. */
#define SARVEL_BUILDING_DECODELIB
#include "decoder_api.h"

#include <wchar.h>

static const wchar_t kFilterModule[] = L"SarvelRA3Verodu.ax";

/* The filter's bass.dll if the process has it loaded, else NULL. */
static HMODULE FilterLibrary(void) {
    /* Module paths may be long (up to 32767 characters with the \\?\ form). */
    enum { kPathChars = 32768 };
    HMODULE filter = GetModuleHandleW(kFilterModule), lib = NULL;
    wchar_t *path, *slash;
    DWORD n;
    if (!filter) return NULL;
    path = (wchar_t *)HeapAlloc(GetProcessHeap(), 0, kPathChars * sizeof(wchar_t));
    if (!path) return NULL;
    n = GetModuleFileNameW(filter, path, kPathChars - 16);
    if (n > 0 && n < kPathChars - 16 && (slash = wcsrchr(path, L'\\')) != NULL) {
        wcscpy(slash + 1, L"bass.dll");
        lib = GetModuleHandleW(path);
    }
    HeapFree(GetProcessHeap(), 0, path);
    return lib;
}

/* The slot's name: i686 decorates stdcall names with _ and @bytes. */
#ifdef _WIN64
#define SARVEL_SYM(name, bytes) #name
#define SARVEL_IMP(name, bytes) "__imp_" #name
#else
#define SARVEL_SYM(name, bytes) "_" #name "@" #bytes
#define SARVEL_IMP(name, bytes) "__imp__" #name "@" #bytes
#endif

/* One call: its slot, the stub the slot starts at, and the call by its plain name for
 * a caller compiled without dllimport. */
#define SARVEL_DELAYED(ret, name, bytes, failed, params, args)                                     \
    typedef ret(WINAPI *name##_fn) params;                                                         \
    static ret WINAPI name##_stub params;                                                          \
    name##_fn name##_slot __asm__(SARVEL_IMP(name, bytes)) = name##_stub;                          \
    static ret WINAPI name##_stub params {                                                         \
        HMODULE lib = FilterLibrary();                                                             \
        FARPROC p = lib ? GetProcAddress(lib, #name) : NULL;                                       \
        if (!p) return failed;                                                                     \
        InterlockedExchangePointer((void **)&name##_slot, (void *)p);                              \
        return ((name##_fn)(void (*)(void))p)args;                                                 \
    }                                                                                              \
    ret WINAPI name##_call params __asm__(SARVEL_SYM(name, bytes));                                \
    ret WINAPI name##_call params { return name##_slot args; }

/* Before the library is there, every call fails with the code that BASS_ErrorGetCode
 * then gives; the stub of BASS_ErrorGetCode returns that code itself. */
SARVEL_DELAYED(BOOL, BASS_SetConfig, 8, FALSE, (DWORD option, DWORD value), (option, value))
SARVEL_DELAYED(BOOL, BASS_Init, 20, FALSE, (int device, DWORD freq, DWORD flags, HWND win, const GUID *clsid),
               (device, freq, flags, win, clsid))
SARVEL_DELAYED(HSTREAM, BASS_StreamCreateFile, 28, 0,
               (BOOL mem, const void *file, QWORD offset, QWORD length, DWORD flags),
               (mem, file, offset, length, flags))
SARVEL_DELAYED(BOOL, BASS_StreamFree, 4, FALSE, (HSTREAM handle), (handle))
SARVEL_DELAYED(QWORD, BASS_ChannelGetLength, 8, (QWORD)-1, (DWORD handle, DWORD mode), (handle, mode))
SARVEL_DELAYED(double, BASS_ChannelBytes2Seconds, 12, -1.0, (DWORD handle, QWORD pos), (handle, pos))
SARVEL_DELAYED(QWORD, BASS_ChannelSeconds2Bytes, 12, (QWORD)-1, (DWORD handle, double pos), (handle, pos))
SARVEL_DELAYED(BOOL, BASS_ChannelGetInfo, 8, FALSE, (DWORD handle, BASS_CHANNELINFO *info), (handle, info))
SARVEL_DELAYED(BOOL, BASS_ChannelSetPosition, 16, FALSE, (DWORD handle, QWORD pos, DWORD mode),
               (handle, pos, mode))
SARVEL_DELAYED(DWORD, BASS_ChannelGetData, 12, (DWORD)-1, (DWORD handle, void *buffer, DWORD length),
               (handle, buffer, length))
SARVEL_DELAYED(int, BASS_ErrorGetCode, 0, BASS_ERROR_INIT, (void), ())
SARVEL_DELAYED(BOOL, BASS_ChannelGetTag, 12, FALSE, (DWORD handle, DWORD index, BASS_TAG *tag),
               (handle, index, tag))
