// Module entry points, the factory table and the registration records.
#include <initguid.h>

#include <cguid.h>

#include <cwchar>

#include "streams.h"
#include "IRADUZU3Zuruva.h"
#include "bass_loader.h"
#include "ra3verodu.h"

namespace {

const WCHAR kFilterName[] = L"Sarvel MP3 Source";

// Registered merit: the value 0x00200000 keeps the filter out of automatic graph
// building; hosts add it by class identifier.
const DWORD kFilterMerit = 0x00200000;

const AMOVIESETUP_MEDIATYPE g_regOutputPinType = {
    &MEDIATYPE_Audio,
    &MEDIASUBTYPE_PCM,
};

const AMOVIESETUP_PIN g_regOutputPin = {
    const_cast<LPWSTR>(L"Output"),
    FALSE,      // bRendered
    TRUE,       // bOutput
    FALSE,      // bZero
    FALSE,      // bMany
    &CLSID_NULL,
    NULL,       // strConnectsToPin
    1,
    &g_regOutputPinType,
};

const AMOVIESETUP_FILTER g_regFilter = {
    &CLSID_RA3Verodu,
    kFilterName,
    kFilterMerit,
    1,
    &g_regOutputPin,
};

// A message box only for a person who ran regsvr32 without /s (or -s). Any other
// process that registers the module (an installer, a host registering it on the fly)
// may have nobody to close the box, and would wait on it for ever; those get the
// reason on standard error and through the debugger alone. The module cannot ask
// regsvr32: it reads the process's own name and command line.
bool InteractiveRegsvr32() {
    wchar_t exe[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, exe, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    const wchar_t *base = std::wcsrchr(exe, L'\\');
    base = base ? base + 1 : exe;
    if (_wcsicmp(base, L"regsvr32.exe") != 0) return false;
    int argc = 0;
    LPWSTR *argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    bool silent = false;
    for (int i = 1; argv && i < argc; i++)
        if ((argv[i][0] == L'/' || argv[i][0] == L'-') && (argv[i][1] == L's' || argv[i][1] == L'S') && !argv[i][2])
            silent = true;
    LocalFree(argv);
    return !silent;
}

// Registration refused for want of the library. regsvr32 itself would show only the
// HRESULT's system text ("The specified module could not be found"), which names no
// file: the reason goes to standard error (a console's regsvr32, Wine's, a redirected
// one), to the debugger, and, for regsvr32 run by hand, to a message box.
HRESULT LibraryMissing() {
    wchar_t text[3 * MAX_PATH + 300];
    std::swprintf(text, sizeof(text) / sizeof(text[0]), L"SarvelRA3Verodu.ax is not registered: %ls.\n",
                  SarvelBassProblem());
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE) {
        char narrow[sizeof(text) / sizeof(text[0]) * 3];
        int n = WideCharToMultiByte(GetConsoleOutputCP(), 0, text, -1, narrow, sizeof(narrow), NULL, NULL);
        DWORD written = 0;
        if (n > 1) WriteFile(err, narrow, DWORD(n - 1), &written, NULL);
    }
    OutputDebugStringW(text);
    if (InteractiveRegsvr32()) MessageBoxW(NULL, text, kFilterName, MB_OK | MB_ICONERROR);
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_RA3Verodu, CRA3Verodu::CreateInstance, NULL, &g_regFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved) {
    return DllEntryPoint(hInstance, dwReason, lpReserved);
}

// The library is checked first: registered without it, the filter could be created
// but would load no file. Unregistering needs no library.
STDAPI DllRegisterServer() {
    if (!SarvelBassModule()) return LibraryMissing();
    return AMovieDllRegisterServer2(TRUE);
}

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
