/*
 * Negotiates, holds and undoes the connection between two pins, and supplies the defaults that
 * derived pins override. Connect runs on the side that starts: it walks candidate media types and
 * tries each one, and the peer mirrors the attempt in ReceiveConnection. Both sides go through the
 * same virtual hooks in order: CheckConnect, CheckMediaType, SetMediaType, CompleteConnect.
 * BreakConnect undoes them after a failure or a disconnect. The peer pointer and the agreed type
 * change under the lock passed to the constructor, which the pin doesn't own.
 */
#include "streams.h"

#include <string.h>

// The filter is stored without a reference: references on the pin are forwarded to the filter, so
// one held here would keep the filter alive for good.
CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, NULL),
      m_pName(NULL),
      m_Connected(NULL),
      m_dir(dir),
      m_pLock(pLock),
      m_bRunTimeError(false),
      m_bCanReconnectWhenActive(false),
      m_bTryMyTypesFirst(false),
      m_pFilter(pFilter),
      m_TypeVersion(1),
      m_tStart(0),
      m_tStop(MAX_TIME),
      m_dRate(1.0) {
    (void)phr;
    // The length includes the terminator. If the copy can't be allocated the name stays NULL, and
    // QueryPinInfo then reports an empty string.
    if (pName) {
        size_t n = wcslen(pName) + 1;
        m_pName = new (std::nothrow) WCHAR[n];
        if (m_pName) memcpy(m_pName, pName, n * sizeof(WCHAR));
    }
}

// A pin destroyed while still connected (its filter released without a disconnect)
// gives back its reference on the peer.
CBasePin::~CBasePin() {
    if (m_Connected) m_Connected->Release();
    delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IPin)) return GetInterface(static_cast<IPin *>(this), ppv);
    if (IsEqualIID(riid, IID_IQualityControl)) return GetInterface(static_cast<IQualityControl *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The pin has no lifetime of its own. Its references count on the filter, so holding a pin keeps
// the whole filter alive, and CUnknown's m_cRef isn't touched here.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

// Connection.

STDMETHODIMP CBasePin::Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt) {
    if (!pReceivePin) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    const CMediaType *pcmt = static_cast<const CMediaType *>(pmt);
    return AgreeMediaType(pReceivePin, pcmt);
}

// A complete type is tried alone; otherwise the types of both pins that match the
// partial type (or all, without one): the receiving pin's first unless
// m_bTryMyTypesFirst, then ours.
HRESULT CBasePin::AgreeMediaType(IPin *pReceivePin, const CMediaType *pmt) {
    if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);

    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int pass = 0; pass < 2; pass++) {
        // With m_bTryMyTypesFirst false, pass 0 gives true == false, so the receiving pin's types
        // come first, and pass 1 gives false == false, so ours follow. With the flag true the
        // order is reversed.
        bool mine = (pass == 0) == m_bTryMyTypesFirst;
        IEnumMediaTypes *pEnum = NULL;
        HRESULT hr = mine ? EnumMediaTypes(&pEnum) : pReceivePin->EnumMediaTypes(&pEnum);
        if (SUCCEEDED(hr) && pEnum) {
            hr = TryMediaTypes(pReceivePin, pmt, pEnum);
            pEnum->Release();
            if (SUCCEEDED(hr)) return S_OK;
            // Keep the most telling error: a refusal by the pins over "no type".
            if (hr != VFW_E_NO_ACCEPTABLE_TYPES && hr != E_FAIL && hr != E_INVALIDARG) hrFailure = hr;
        }
    }
    return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin *pReceivePin, const CMediaType *pmt, IEnumMediaTypes *pEnum) {
    if (FAILED(pEnum->Reset())) return E_FAIL;
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE *pmtNext = NULL;
        ULONG fetched = 0;
        // The end of the list and a failing enumerator both end the search here, with the best
        // error seen so far.
        if (pEnum->Next(1, &pmtNext, &fetched) != S_OK || fetched != 1 || !pmtNext) return hrFailure;
        // Working on a copy lets the enumerator's block be freed at once, so neither the continue
        // nor the returns below can leak it.
        CMediaType candidate(*pmtNext);
        DeleteMediaType(pmtNext);
        if (pmt && !candidate.MatchesPartial(pmt)) continue;
        HRESULT hr = AttemptConnection(pReceivePin, &candidate);
        if (SUCCEEDED(hr)) return S_OK;
        // General refusals don't replace a more specific error. If three types fail with
        // VFW_E_TYPE_NOT_ACCEPTED, VFW_E_NO_TRANSPORT and E_FAIL, the result is
        // VFW_E_NO_TRANSPORT. Among several specific errors the last one wins.
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) hrFailure = hr;
    }
}

// One type: our own checks, then the receiving pin's, then completion on our side.
// Any failure leaves the pin disconnected.
HRESULT CBasePin::AttemptConnection(IPin *pReceivePin, const CMediaType *pmt) {
    // CheckConnect may already acquire something, as CBaseOutputPin does with the peer's
    // IMemInputPin, so each failure from here on calls BreakConnect to give it back.
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    // Only S_OK accepts a type. S_FALSE is a success code but still a refusal, so SUCCEEDED would
    // be the wrong test.
    if (hr != S_OK) {
        // A refused type is reported as such, whatever the check answered.
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }

    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
        hr = pReceivePin->ReceiveConnection(static_cast<IPin *>(this), pmt);
        if (SUCCEEDED(hr)) {
            // Completion comes after the peer has accepted, because an output pin settles the
            // allocator with the connected input pin here. If it fails, the peer already considers
            // itself connected and must be told to disconnect; after a failure in an earlier step
            // it holds nothing to undo.
            hr = CompleteConnect(pReceivePin);
            if (SUCCEEDED(hr)) return hr;
            pReceivePin->Disconnect();
        }
    }
    m_Connected->Release();
    m_Connected = NULL;
    BreakConnect();
    m_mt.InitMediaType();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
}

// The receiving half of AttemptConnection. It never calls back to disconnect the connector, which
// learns of a refusal from the returned error and cleans up its own side.
STDMETHODIMP CBasePin::ReceiveConnection(IPin *pConnector, const AM_MEDIA_TYPE *pmt) {
    if (!pConnector || !pmt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;

    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    const CMediaType *pcmt = static_cast<const CMediaType *>(pmt);
    hr = CheckMediaType(pcmt);
    if (hr != S_OK) {
        // A refused type is reported as such, whatever the check answered.
        BreakConnect();
        return VFW_E_TYPE_NOT_ACCEPTED;
    }

    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(pcmt);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr)) return S_OK;
    }
    m_Connected->Release();
    m_Connected = NULL;
    BreakConnect();
    m_mt.InitMediaType();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

// Expects the caller to hold the lock and to have checked the state. It clears this side only; the
// peer needs its own Disconnect. If BreakConnect fails, the peer pointer and the type stay as they
// were.
HRESULT CBasePin::DisconnectInternal() {
    if (!m_Connected) return S_FALSE;
    HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    m_Connected->Release();
    m_Connected = NULL;
    m_mt.InitMediaType();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin **pPin) {
    if (!pPin) return E_POINTER;
    // The lock keeps the read and the AddRef together, so a disconnect on another thread can't
    // release the peer between them.
    CAutoLock lock(m_pLock);
    *pPin = m_Connected;
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE *pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        ZeroMemory(pmt, sizeof(*pmt));
        return VFW_E_NOT_CONNECTED;
    }
    // The caller gets its own copy, format block included, and must free it.
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO *pInfo) {
    if (!pInfo) return E_POINTER;
    pInfo->pFilter = m_pFilter;
    if (m_pFilter) m_pFilter->AddRef();
    // A long name is cut to MAX_PIN_NAME - 1 characters plus the terminator. The caller must
    // release the filter reference added above.
    if (m_pName)
        lstrcpynW(pInfo->achName, m_pName, MAX_PIN_NAME);
    else
        pInfo->achName[0] = 0;
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION *pPinDir) {
    if (!pPinDir) return E_POINTER;
    *pPinDir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR *Id) {
    return AMGetWideString(m_pName, Id);
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE *pmt) {
    if (!pmt) return E_POINTER;
    HRESULT hr = CheckMediaType(static_cast<const CMediaType *>(pmt));
    // Errors from the check also become S_FALSE, so a caller can't tell a failure from a refusal.
    return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes **ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumMediaTypes(this, NULL);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin **apPin, ULONG *nPin) {
    (void)apPin;
    (void)nPin;
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() {
    return S_OK;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter *pSender, Quality q) {
    (void)pSender;
    (void)q;
    return E_NOTIMPL;
}

// Quality messages are answered by the pin itself (Notify), never passed to a sink: the
// sink is accepted and not kept, so no pointer to it is left to outlive it.
STDMETHODIMP CBasePin::SetSink(IQualityControl *piqc) {
    (void)piqc;
    return S_OK;
}

LONG CBasePin::GetMediaTypeVersion() {
    return m_TypeVersion;
}

void CBasePin::IncrementTypeVersion() {
    InterlockedIncrement(&m_TypeVersion);
}

HRESULT CBasePin::Active() { return S_OK; }
// CBaseOutputPin::Inactive doesn't call this version and clears the flag itself; another override
// has to do the same or call this one.
HRESULT CBasePin::Inactive() {
    m_bRunTimeError = false;
    return S_OK;
}
HRESULT CBasePin::Run(REFERENCE_TIME tStart) {
    (void)tStart;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType *pmt) {
    return m_mt.Set(*pmt);
}

// The peer must face the other way.
HRESULT CBasePin::CheckConnect(IPin *pPin) {
    PIN_DIRECTION pd;
    HRESULT hr = pPin->QueryDirection(&pd);
    if (FAILED(hr)) return hr;
    return pd == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Overrides must cope with being called when nothing was acquired, since a failed CheckConnect
// leads here before m_Connected is set.
HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin *pReceivePin) {
    (void)pReceivePin;
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int iPosition, CMediaType *pMediaType) {
    (void)pMediaType;
    // VFW_S_NO_MORE_ITEMS is a success code, so callers must compare with S_OK to know whether a
    // type was supplied.
    return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}
