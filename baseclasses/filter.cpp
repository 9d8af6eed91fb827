/*
 * Supplies the shared behaviour of a DirectShow filter: its state changes, reference clock, pin
 * lookup and ties to the filter graph. Pause, Run and Stop walk the pins that GetPinCount and
 * GetPin report and call Active, Run or Inactive on the connected ones. Run goes through Pause
 * when the filter is stopped. These changes are made under m_pLock, which Pause takes again while
 * Run holds it, so the lock must be re-entrant. The graph and event sink stored by JoinFilterGraph
 * serve ReconnectPin and NotifyEvent.
 */
#include "streams.h"

#include <string.h>

// A new filter is stopped and has no graph, clock or name. The lock is borrowed: the destructor
// does not delete it, and it must outlive the filter.
CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec *pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk),
      m_State(State_Stopped),
      m_pClock(NULL),
      m_clsid(clsid),
      m_pLock(pLock),
      m_pName(NULL),
      m_pGraph(NULL),
      m_pSink(NULL),
      m_PinVersion(1) {}

CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec *pLock, REFCLSID clsid, HRESULT *phr)
    : CBaseFilter(pName, pUnk, pLock, clsid) {
    (void)phr;
}

CBaseFilter::~CBaseFilter() {
    delete[] m_pName;
    // The clock is released because SetSyncSource took a reference on it; the graph and sink are
    // held without one and must not be released here.
    if (m_pClock) m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IBaseFilter)) return GetInterface(static_cast<IBaseFilter *>(this), ppv);
    if (IsEqualIID(riid, IID_IMediaFilter)) return GetInterface(static_cast<IMediaFilter *>(this), ppv);
    if (IsEqualIID(riid, IID_IPersist)) return GetInterface(static_cast<IPersist *>(this), ppv);
    if (IsEqualIID(riid, IID_IAMovieSetup)) return GetInterface(static_cast<IAMovieSetup *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID *pClsID) {
    if (!pClsID) return E_POINTER;
    *pClsID = m_clsid;
    return S_OK;
}

// The timeout is not used: Pause, Run and Stop finish their change before they return, so this
// class has no intermediate state to wait for.
STDMETHODIMP CBaseFilter::GetState(DWORD dwMSecs, FILTER_STATE *State) {
    (void)dwMSecs;
    if (!State) return E_POINTER;
    *State = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock *pClock) {
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot drop its last reference in between. NULL simply removes the clock.
    if (pClock) pClock->AddRef();
    if (m_pClock) m_pClock->Release();
    m_pClock = pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock **pClock) {
    if (!pClock) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pClock = m_pClock;
    if (m_pClock) m_pClock->AddRef();
    return S_OK;
}

// Leaving the stopped state activates every connected pin; the first failure ends the
// change and is returned, with the state left as it was.
STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are activated only on the way out of the stopped state. Going from running to paused
    // changes m_State and nothing else.
    if (m_State == State_Stopped) {
        int n = GetPinCount();
        for (int i = 0; i < n; i++) {
            CBasePin *pPin = GetPin(i);
            if (pPin && pPin->IsConnected()) {
                HRESULT hr = pPin->Active();
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    // Stored before any pin is started, so that StreamTime already counts from the new start when
    // the pins begin to run.
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // Pause activates the pins and sets State_Paused. If a pin's Run fails after that, the
        // filter therefore stays paused and does not fall back to stopped.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    if (m_State != State_Running) {
        int n = GetPinCount();
        for (int i = 0; i < n; i++) {
            CBasePin *pPin = GetPin(i);
            if (pPin && pPin->IsConnected()) {
                HRESULT hr = pPin->Run(tStart);
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// Every connected pin is deactivated, also after a failure, whose HRESULT is
// returned; the filter is stopped in any case.
STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT hrResult = S_OK;
    if (m_State != State_Stopped) {
        int n = GetPinCount();
        for (int i = 0; i < n; i++) {
            CBasePin *pPin = GetPin(i);
            if (pPin && pPin->IsConnected()) {
                HRESULT hr = pPin->Inactive();
                // Only the first failure is remembered; later ones do not replace it.
                if (FAILED(hr) && SUCCEEDED(hrResult)) hrResult = hr;
            }
        }
    }
    m_State = State_Stopped;
    return hrResult;
}

HRESULT CBaseFilter::StreamTime(CRefTime &rtStream) {
    CAutoLock lock(m_pLock);
    if (!m_pClock) return VFW_E_NO_CLOCK;
    REFERENCE_TIME now;
    HRESULT hr = m_pClock->GetTime(&now);
    if (FAILED(hr)) return hr;
    // Both times are in units of 100 ns: a clock at 50,000,000 with a start time of 30,000,000
    // gives 20,000,000, two seconds into the stream.
    rtStream = now - m_tStart;
    return S_OK;
}

LONG CBaseFilter::GetPinVersion() {
    return m_PinVersion;
}

void CBaseFilter::IncrementPinVersion() {
    InterlockedIncrement(&m_PinVersion);
}

BOOL CBaseFilter::IsActive() {
    CAutoLock lock(m_pLock);
    return m_State != State_Stopped;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins **ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumPins(this, NULL);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin **ppPin) {
    if (!ppPin) return E_POINTER;
    *ppPin = NULL;
    if (!Id) return E_POINTER;
    CAutoLock lock(m_pLock);
    int n = GetPinCount();
    for (int i = 0; i < n; i++) {
        CBasePin *pPin = GetPin(i);
        // A pin's identifier is its name, the string that CBasePin::QueryId hands out. The
        // comparison is case-sensitive, and the pin found carries a reference for the caller.
        if (pPin && lstrcmpW(pPin->Name(), Id) == 0) {
            *ppPin = pPin;
            pPin->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO *pInfo) {
    if (!pInfo) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_pName)
        lstrcpynW(pInfo->achName, m_pName, MAX_FILTER_NAME);
    else
        pInfo->achName[0] = 0;
    pInfo->pGraph = m_pGraph;
    // The caller must release pGraph when it is not NULL. A name that is too long is cut to fit
    // achName.
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

// The graph holds the filter, so the filter keeps its graph and the graph's event sink
// without a reference: a reference back would keep both alive for ever.
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName) {
    CAutoLock lock(m_pLock);
    // A NULL pGraph means that the filter leaves its graph: the graph and sink pointers are
    // cleared, and the old name is dropped below in either case.
    m_pGraph = pGraph;
    m_pSink = NULL;
    if (pGraph) {
        IMediaEventSink *pSink = NULL;
        if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void **>(&pSink))) && pSink) {
            m_pSink = pSink;
            pSink->Release();
        }
    }
    delete[] m_pName;
    m_pName = NULL;
    if (pName) {
        size_t n = wcslen(pName) + 1;
        m_pName = new (std::nothrow) WCHAR[n];
        if (m_pName) memcpy(m_pName, pName, n * sizeof(WCHAR));
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR *pVendorInfo) {
    (void)pVendorInfo;
    return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    IMediaEventSink *pSink = m_pSink;
    if (!pSink) return E_NOTIMPL;
    // A completion event sent with 0 as its second parameter gets this filter's IBaseFilter
    // pointer instead, which tells the graph who has finished.
    if (EventCode == EC_COMPLETE && EventParam2 == 0)
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter *>(this));
    return pSink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin *pPin, const AM_MEDIA_TYPE *pmt) {
    if (!m_pGraph) return E_NOINTERFACE;
    IFilterGraph2 *pGraph2 = NULL;
    // Only ReconnectEx can pass on the wanted type. With a graph that lacks IFilterGraph2, pmt is
    // dropped and Reconnect runs without it.
    if (SUCCEEDED(m_pGraph->QueryInterface(IID_IFilterGraph2, reinterpret_cast<void **>(&pGraph2)))) {
        HRESULT hr = pGraph2->ReconnectEx(pPin, pmt);
        pGraph2->Release();
        return hr;
    }
    return m_pGraph->Reconnect(pPin);
}

STDMETHODIMP CBaseFilter::Register() {
    LPAMOVIESETUP_FILTER pSetup = GetSetupData();
    // S_FALSE is a success code: a filter without setup data has nothing to register, which is not
    // an error.
    if (!pSetup) return S_FALSE;
    return RegisterFilterWithMapper(pSetup, TRUE);
}

STDMETHODIMP CBaseFilter::Unregister() {
    LPAMOVIESETUP_FILTER pSetup = GetSetupData();
    if (!pSetup) return S_FALSE;
    return RegisterFilterWithMapper(pSetup, FALSE);
}
