#include "streams.h"

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT), m_pAllocator(NULL), m_pInputPin(NULL) {}

CBaseOutputPin::~CBaseOutputPin() {
    if (m_pAllocator) {
        // Covers a pin destroyed while still connected, for which BreakConnect has not run.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
    }
    if (m_pInputPin) m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CheckConnect(IPin *pPin) {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    IMemInputPin *pInput = NULL;
    hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void **>(&pInput));
    if (FAILED(hr)) return hr;
    if (!pInput) return E_NOINTERFACE;
    // Connection attempts can repeat this check for each candidate type, so a pointer left from an
    // earlier check is released before it is replaced. The reference from QueryInterface is kept
    // until BreakConnect.
    if (m_pInputPin) m_pInputPin->Release();
    m_pInputPin = pInput;
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin *pReceivePin) {
    (void)pReceivePin;
    // Relies on CheckConnect having stored m_pInputPin. A failure makes AttemptConnection undo the
    // whole connection.
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator) {
        // A committed allocator would keep its buffers; nothing streams once the
        // connection is gone.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = NULL;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = NULL;
    }
    return S_OK;
}

// The input pin's allocator is tried first, then one of our own, each with the same
// request. The request starts zeroed, the input pin fills in what it needs, and an
// alignment of 0 becomes 1.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin *pPin, IMemAllocator **ppAlloc) {
    if (!pPin || !ppAlloc) return E_POINTER;
    *ppAlloc = NULL;

    ALLOCATOR_PROPERTIES prop;
    ZeroMemory(&prop, sizeof(prop));
    // The result is ignored on purpose of the zeroed request: an input pin that states no needs
    // leaves zeros, and DecideBufferSize chooses the rest.
    pPin->GetAllocatorRequirements(&prop);
    if (prop.cbAlign == 0) prop.cbAlign = 1;

    HRESULT hr = pPin->GetAllocator(ppAlloc);
    if (SUCCEEDED(hr) && *ppAlloc) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            // The input pin has the last word: if it refuses the allocator, the attempt counts as
            // failed even though the buffers were agreed. FALSE says that the samples are not
            // read-only.
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = NULL;
    }

    hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr) && *ppAlloc) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = NULL;
    }
    // A call may succeed and still yield no allocator; that success code must not be returned, so
    // it becomes E_FAIL.
    return FAILED(hr) ? hr : E_FAIL;
}

// The base classes' own allocator rather than the run time's: under Wine every wait for
// a buffer and every buffer given back is otherwise a round trip to its server.
HRESULT CBaseOutputPin::InitAllocator(IMemAllocator **ppAlloc) {
    if (!ppAlloc) return E_POINTER;
    HRESULT hr = S_OK;
    CMemAllocator *p = new (std::nothrow) CMemAllocator(TEXT("Output pin allocator"), NULL, &hr);
    if (!p) hr = E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete p;
        *ppAlloc = NULL;
        return hr;
    }
    return p->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void **>(ppAlloc));
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample **ppSample, REFERENCE_TIME *pStartTime,
                                          REFERENCE_TIME *pEndTime, DWORD dwFlags) {
    if (!ppSample) return E_POINTER;
    *ppSample = NULL;
    IMemAllocator *pAlloc = m_pAllocator;
    if (!pAlloc) return VFW_E_NO_ALLOCATOR;
    // The caller owns the sample it gets and must release it. The allocator may block here until a
    // buffer is free, unless dwFlags says otherwise.
    return pAlloc->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample *pSample) {
    IMemInputPin *pInput = m_pInputPin;
    if (!pInput) return VFW_E_NOT_CONNECTED;
    return pInput->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    IPin *pPeer = m_Connected;
    if (!pPeer) return VFW_E_NOT_CONNECTED;
    return pPeer->EndOfStream();
}

// The flushes come from a host's thread (a seek), which a stop and a disconnect on
// another thread can race: the peer and the allocator are taken with a reference under
// the pin's lock and called outside it, so they outlive the call whatever the
// disconnect does. The worker's
// calls need neither: a disconnect waits for the filter to stop, and the stop for the
// worker to leave its loop.
IPin *CBaseOutputPin::ReferencedPeer(IMemAllocator **ppAllocator) {
    CAutoLock lock(m_pLock);
    if (m_Connected) m_Connected->AddRef();
    *ppAllocator = m_pAllocator;
    if (m_pAllocator) m_pAllocator->AddRef();
    return m_Connected;
}

// Our own allocator is told first: a worker that waits for downstream to give its
// samples back before the end of stream stops waiting (the run is being stopped).
HRESULT CBaseOutputPin::DeliverBeginFlush() {
    IMemAllocator *pAlloc = NULL;
    IPin *pPeer = ReferencedPeer(&pAlloc);
    if (CMemAllocator *pOwn = CMemAllocator::Of(pAlloc)) pOwn->SetFlushing(TRUE);
    if (pAlloc) pAlloc->Release();
    if (!pPeer) return VFW_E_NOT_CONNECTED;
    HRESULT hr = pPeer->BeginFlush();
    pPeer->Release();
    return hr;
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    IMemAllocator *pAlloc = NULL;
    IPin *pPeer = ReferencedPeer(&pAlloc);
    HRESULT hr = pPeer ? pPeer->EndFlush() : VFW_E_NOT_CONNECTED;
    if (CMemAllocator *pOwn = CMemAllocator::Of(pAlloc)) pOwn->SetFlushing(FALSE);
    if (pAlloc) pAlloc->Release();
    if (pPeer) pPeer->Release();
    return hr;
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    IPin *pPeer = m_Connected;
    if (!pPeer) return VFW_E_NOT_CONNECTED;
    return pPeer->NewSegment(tStart, tStop, dRate);
}

HRESULT CBaseOutputPin::Active() {
    // A connected pin without an allocator makes the filter's Pause fail with this code.
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    m_bRunTimeError = false;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    // Decommitting also wakes a thread that is waiting in GetBuffer, so a streaming thread can end
    // when the filter stops.
    return m_pAllocator->Decommit();
}

// These calls travel downstream, from output to input pin, so an output pin is never their proper
// receiver.
STDMETHODIMP CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
STDMETHODIMP CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }
