// Public header for hosts of the Sarvel MP3 Source filter: the filter's class
// identifier and its custom interface, which gives the duration of the loaded file.
#ifndef SARVEL_IRADUZU3ZURUVA_H
#define SARVEL_IRADUZU3ZURUVA_H

#include <objbase.h>

// {3EBAFB99-9586-4FE8-B7C4-FBABB1E17A0F}
DEFINE_GUID(CLSID_RA3Verodu, 0x3ebafb99, 0x9586, 0x4fe8, 0xb7, 0xc4, 0xfb, 0xab, 0xb1, 0xe1, 0x7a, 0x0f);

// {05F96059-EB18-44A4-B505-6C5AC2502213}
DEFINE_GUID(IID_IRADUZU3Zuruva, 0x05f96059, 0xeb18, 0x44a4, 0xb5, 0x05, 0x6c, 0x5a, 0xc2, 0x50, 0x22, 0x13);

#ifdef __cplusplus
// Exactly three methods after IUnknown, in this order.
MIDL_INTERFACE("05F96059-EB18-44A4-B505-6C5AC2502213")
IRADUZU3Zuruva : public IUnknown {
public:
    // Reserved: ignore their arguments and return S_OK.
    virtual HRESULT STDMETHODCALLTYPE Reserved1(DWORD dwReserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved2(DWORD dwReserved1, DWORD dwReserved2) = 0;
    // The duration of the loaded file in seconds: S_OK, or E_FAIL when no file is open;
    // E_POINTER for a null pointer.
    virtual HRESULT STDMETHODCALLTYPE GetDurationSeconds(double *pSeconds) = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IRADUZU3Zuruva, 0x05f96059, 0xeb18, 0x44a4, 0xb5, 0x05, 0x6c, 0x5a, 0xc2, 0x50, 0x22, 0x13)
#endif
#else
// The same interface for C hosts: call through lpVtbl, passing the object first.
typedef struct IRADUZU3Zuruva IRADUZU3Zuruva;
typedef struct IRADUZU3ZuruvaVtbl {
    HRESULT(STDMETHODCALLTYPE *QueryInterface)(IRADUZU3Zuruva *This, REFIID riid, void **ppvObject);
    ULONG(STDMETHODCALLTYPE *AddRef)(IRADUZU3Zuruva *This);
    ULONG(STDMETHODCALLTYPE *Release)(IRADUZU3Zuruva *This);
    HRESULT(STDMETHODCALLTYPE *Reserved1)(IRADUZU3Zuruva *This, DWORD dwReserved);
    HRESULT(STDMETHODCALLTYPE *Reserved2)(IRADUZU3Zuruva *This, DWORD dwReserved1, DWORD dwReserved2);
    HRESULT(STDMETHODCALLTYPE *GetDurationSeconds)(IRADUZU3Zuruva *This, double *pSeconds);
} IRADUZU3ZuruvaVtbl;
struct IRADUZU3Zuruva {
    const IRADUZU3ZuruvaVtbl *lpVtbl;
};
#endif

#endif
