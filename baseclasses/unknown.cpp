#include "streams.h"

#include <string.h>

volatile LONG CBaseObject::m_cObjects = 0;

CBaseObject::CBaseObject(LPCTSTR pName) : m_pName(pName) {
    InterlockedIncrement(&m_cObjects);
}

CBaseObject::~CBaseObject() {
    InterlockedDecrement(&m_cObjects);
}

// Without an outer object, the object's own non-delegating IUnknown is its owner: the
// two interfaces have the same vtable layout.
CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName),
      m_cRef(0),
      m_pUnk(pUnk ? pUnk : reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this))) {}

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *phr) : CUnknown(pName, pUnk) {
    (void)phr;
}

CUnknown::~CUnknown() {}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown))
        return GetInterface(reinterpret_cast<LPUNKNOWN>(static_cast<PNDUNKNOWN>(this)), ppv);
    *ppv = NULL;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
    return ULONG(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) {
        // An AddRef and Release pair made by the destructor (a pin handing out its
        // filter, an aggregated interface) must not delete the object a second time.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return ULONG(n);
}

STDAPI GetInterface(LPUNKNOWN pUnk, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}

STDAPI AMGetWideString(LPCWSTR psz, LPWSTR *ppszReturn) {
    if (!ppszReturn) return E_POINTER;
    *ppszReturn = NULL;
    if (!psz) psz = L"";
    size_t cb = (wcslen(psz) + 1) * sizeof(WCHAR);
    LPWSTR copy = static_cast<LPWSTR>(CoTaskMemAlloc(cb));
    if (!copy) return E_OUTOFMEMORY;
    memcpy(copy, psz, cb);
    *ppszReturn = copy;
    return S_OK;
}
