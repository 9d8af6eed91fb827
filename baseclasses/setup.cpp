// Filter records in and out of the filter mapper.
#include "streams.h"

// The mapper's answer for a filter it does not know: no failure when removing one.
static HRESULT Tolerant(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

// Uses pFM2 whenever it is given, so pFM matters only when pFM2 is NULL. Both stay owned by the
// caller. pSetup->clsID must not be NULL, as it is dereferenced unchecked.
HRESULT RegisterFilterRecord(IFilterMapper2 *pFM2, IFilterMapper *pFM, const AMOVIESETUP_FILTER *pSetup,
                             BOOL bRegister) {
    if (!pSetup || (!pFM2 && !pFM)) return E_POINTER;
    const CLSID &clsid = *pSetup->clsID;
    if (pFM2) {
        if (!bRegister) return Tolerant(pFM2->UnregisterFilter(NULL, NULL, clsid));
        // Clears the old record so that pins or types dropped from the setup data do not linger.
        // The result is ignored because a first registration has nothing to remove.
        pFM2->UnregisterFilter(NULL, NULL, clsid);
        REGFILTER2 rf2;
        ZeroMemory(&rf2, sizeof(rf2));
        // Version 1 makes the mapper read the cPins and rgPins arm of the structure's union, which
        // takes the AMOVIESETUP_PIN array as it is.
        rf2.dwVersion = 1;
        rf2.dwMerit = pSetup->dwMerit;
        rf2.cPins = pSetup->nPins;
        rf2.rgPins = pSetup->lpPin;
        // No moniker wanted, no category (the mapper's default one), no instance name.
        return Tolerant(pFM2->RegisterFilter(clsid, pSetup->strName, NULL, NULL, NULL, &rf2));
    }

    if (!bRegister) return Tolerant(pFM->UnregisterFilter(clsid));
    pFM->UnregisterFilter(clsid);
    HRESULT hr = Tolerant(pFM->RegisterFilter(clsid, pSetup->strName, pSetup->dwMerit));
    // This interface takes the record piece by piece, parents first: a pin with two media types
    // costs one RegisterPin, then two RegisterPinType calls that find it by its name.
    for (UINT p = 0; p < pSetup->nPins && SUCCEEDED(hr); p++) {
        const AMOVIESETUP_PIN &pin = pSetup->lpPin[p];
        hr = Tolerant(pFM->RegisterPin(clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                                       pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID_NULL,
                                       pin.strConnectsToPin));
        for (UINT m = 0; m < pin.nMediaTypes && SUCCEEDED(hr); m++) {
            const AMOVIESETUP_MEDIATYPE &mt = pin.lpMediaType[m];
            hr = Tolerant(pFM->RegisterPinType(clsid, pin.strName, mt.clsMajorType ? *mt.clsMajorType : GUID_NULL,
                                               mt.clsMinorType ? *mt.clsMinorType : GUID_NULL));
        }
    }
    return hr;
}

// The calling thread must have initialized COM.
HRESULT RegisterFilterWithMapper(const AMOVIESETUP_FILTER *pSetup, BOOL bRegister) {
    if (!pSetup) return E_POINTER;
    IFilterMapper2 *pFM2 = NULL;
    IFilterMapper *pFM = NULL;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, NULL, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void **>(&pFM2));
    // A failed creation leaves pFM2 NULL, which steers RegisterFilterRecord to the older
    // interface.
    if (FAILED(hr))
        hr = CoCreateInstance(CLSID_FilterMapper, NULL, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                              reinterpret_cast<void **>(&pFM));
    if (SUCCEEDED(hr)) hr = RegisterFilterRecord(pFM2, pFM, pSetup, bRegister);
    if (pFM2) pFM2->Release();
    if (pFM) pFM->Release();
    return hr;
}
