// Module entry points, the factory table and the registration records.
#include <initguid.h>

#include <cguid.h>

#include "streams.h"
#include "IRADUZU3Zuruva.h"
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

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kFilterName, &CLSID_RA3Verodu, CRA3Verodu::CreateInstance, NULL, &g_regFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID lpReserved) {
    return DllEntryPoint(hInstance, dwReason, lpReserved);
}

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }

STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
