// Public header for hosts of the Sarvel MP3 Source filter: the filter's class
// identifier and its custom interface, which gives the duration of the loaded file.
//
// It compiles by itself in C and C++ and needs nothing else included first, nor
// <initguid.h>. Its two GUIDs are defined in every file that includes it, as
// "selectany" data: the linker keeps one copy, so a program of many files links
// without a file set aside for them. Link with -lole32 -luuid (mingw-w64) or ole32.lib
// (MSVC) for COM itself.
#ifndef SARVEL_IRADUZU3ZURUVA_H
#define SARVEL_IRADUZU3ZURUVA_H

#include <objbase.h>

// DECLSPEC_SELECTANY as the Windows headers spell it; C gives a const object at file
// scope external linkage by itself, C++ only when it is declared extern.
#ifdef __cplusplus
#define SARVEL_GUID_DEF(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                          \
    extern "C" const GUID DECLSPEC_SELECTANY name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define SARVEL_GUID_DEF(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                          \
    const GUID DECLSPEC_SELECTANY name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif

// {3EBAFB99-9586-4FE8-B7C4-FBABB1E17A0F}: CoCreateInstance(CLSID_RA3Verodu, ...).
SARVEL_GUID_DEF(CLSID_RA3Verodu, 0x3ebafb99, 0x9586, 0x4fe8, 0xb7, 0xc4, 0xfb, 0xab, 0xb1, 0xe1, 0x7a, 0x0f);

// {05F96059-EB18-44A4-B505-6C5AC2502213}: QueryInterface for IRADUZU3Zuruva.
SARVEL_GUID_DEF(IID_IRADUZU3Zuruva, 0x05f96059, 0xeb18, 0x44a4, 0xb5, 0x05, 0x6c, 0x5a, 0xc2, 0x50, 0x22, 0x13);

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
