// Pin and media-type enumerators. Each takes a snapshot of the version of what it
// enumerates; once the filter's pins or the pin's types change, every call but Reset
// answers VFW_E_ENUM_OUT_OF_SYNC until Reset takes a new snapshot.
#include "streams.h"

// Walks a filter's pins and a pin's media types by position for COM callers. CEnumPins takes the
// pin count up front and fetches pins by index, while CEnumMediaTypes has no count and asks the
// pin for one type after another until the answer is not S_OK. Next and Skip advance m_Position,
// and Clone hands the enumerator to the constructor, which copies its position and version so that
// the copy goes on from the same place. Each object starts with one reference, its creator's, and
// deletes itself when the last is released.
CEnumPins::CEnumPins(CBaseFilter *pFilter, CEnumPins *pEnumPins)
    : CBaseObject(TEXT("Pin enumerator")), m_Position(0), m_PinCount(0), m_pFilter(pFilter), m_Version(0),
      m_cRef(1) {
    m_pFilter->AddRef();
    if (pEnumPins) {
        m_Position = pEnumPins->m_Position;
        m_PinCount = pEnumPins->m_PinCount;
        m_Version = pEnumPins->m_Version;
    } else {
        // The version is read before the count: if it changes between the two reads, the older
        // value is stored and the next call notices the change.
        m_Version = m_pFilter->GetPinVersion();
        m_PinCount = m_pFilter->GetPinCount();
    }
}

CEnumPins::~CEnumPins() {
    m_pFilter->Release();
}

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IEnumPins) || IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IEnumPins *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() {
    return ULONG(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CEnumPins::Release() {
    // The count is kept in a local because m_cRef no longer exists once the object has deleted
    // itself.
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    return ULONG(n);
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin **ppPins, ULONG *pcFetched) {
    if (!ppPins) return E_POINTER;
    // Without pcFetched, a caller asking for several pins could not tell how many array slots were
    // filled.
    if (cPins > 1 && !pcFetched) return E_INVALIDARG;
    if (pcFetched) *pcFetched = 0;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    while (fetched < cPins && m_Position < m_PinCount) {
        CBasePin *pPin = m_pFilter->GetPin(m_Position);
        if (!pPin) break;  // the list shrank under us without a version change
        m_Position++;
        ppPins[fetched] = pPin;
        pPin->AddRef();
        fetched++;
    }
    if (pcFetched) *pcFetched = fetched;
    // With 3 pins and m_Position 2, a request for 2 stores one pin, sets *pcFetched to 1 and
    // returns S_FALSE.
    return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    // m_Position never exceeds m_PinCount, so the difference is not negative and the cast is
    // harmless. With 3 pins at position 1, left is 2: Skip(2) returns S_OK, Skip(5) returns
    // S_FALSE, and both end at 3.
    ULONG left = ULONG(m_PinCount - m_Position);
    if (cPins > left) {
        m_Position = m_PinCount;
        return S_FALSE;
    }
    m_Position += int(cPins);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    m_Version = m_pFilter->GetPinVersion();
    m_PinCount = m_pFilter->GetPinCount();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins **ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = NULL;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    *ppEnum = new (std::nothrow) CEnumPins(m_pFilter, this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

CEnumMediaTypes::CEnumMediaTypes(CBasePin *pPin, CEnumMediaTypes *pEnumMediaTypes)
    : CBaseObject(TEXT("Media type enumerator")), m_Position(0), m_pPin(pPin), m_Version(0), m_cRef(1) {
    // A pin's references are its filter's, so this keeps the filter alive too.
    m_pPin->AddRef();
    if (pEnumMediaTypes) {
        m_Position = pEnumMediaTypes->m_Position;
        m_Version = pEnumMediaTypes->m_Version;
    } else {
        m_Version = m_pPin->GetMediaTypeVersion();
    }
}

CEnumMediaTypes::~CEnumMediaTypes() {
    m_pPin->Release();
}

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IEnumMediaTypes) || IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IEnumMediaTypes *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() {
    return ULONG(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    return ULONG(n);
}

// Each type handed out is a new AM_MEDIA_TYPE in task memory: the caller frees it with
// DeleteMediaType.
STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE **ppMediaTypes, ULONG *pcFetched) {
    if (!ppMediaTypes) return E_POINTER;
    if (cMediaTypes > 1 && !pcFetched) return E_INVALIDARG;
    if (pcFetched) *pcFetched = 0;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    while (fetched < cMediaTypes) {
        CMediaType cmt;
        // The test is against S_OK, not SUCCEEDED, because the end of the list is
        // VFW_S_NO_MORE_ITEMS, a success code.
        if (m_pPin->GetMediaType(m_Position, &cmt) != S_OK) break;
        AM_MEDIA_TYPE *pmt = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        if (!pmt) break;
        // Hand over the format block instead of copying it.
        *pmt = cmt;
        // The assignment copied only pointers; clearing them here keeps cmt's destructor from
        // freeing what the caller now owns.
        cmt.pbFormat = NULL;
        cmt.cbFormat = 0;
        cmt.pUnk = NULL;
        ppMediaTypes[fetched++] = pmt;
        m_Position++;
    }
    if (pcFetched) *pcFetched = fetched;
    return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    while (cMediaTypes > 0) {
        CMediaType cmt;
        // With two types and m_Position 0, Skip(3) advances twice, then returns S_FALSE with the
        // position at 2.
        if (m_pPin->GetMediaType(m_Position, &cmt) != S_OK) return S_FALSE;
        m_Position++;
        cMediaTypes--;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    m_Position = 0;
    m_Version = m_pPin->GetMediaTypeVersion();
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes **ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = NULL;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}
