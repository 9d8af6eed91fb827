#include "streams.h"

#include <string.h>

// CSource

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT *phr)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid, phr), m_iPins(0), m_paStreams(NULL), m_pRefused(NULL) {}

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid), m_iPins(0), m_paStreams(NULL), m_pRefused(NULL) {}

CSource::~CSource() {
    // Each pin's destructor takes it out of the array, last first.
    while (m_iPins > 0) delete m_paStreams[m_iPins - 1];
    while (m_pRefused) delete m_pRefused;
    delete[] m_paStreams;
}

int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return m_iPins;
}

CBasePin *CSource::GetPin(int n) {
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || n >= m_iPins) return NULL;
    return m_paStreams[n];
}

HRESULT CSource::AddPin(CSourceStream *pStream) {
    CAutoLock lock(&m_cStateLock);
    CSourceStream **pa = new (std::nothrow) CSourceStream *[m_iPins + 1];
    if (!pa) {
        pStream->m_pNextRefused = m_pRefused;
        m_pRefused = pStream;
        return E_OUTOFMEMORY;
    }
    if (m_paStreams) {
        memcpy(pa, m_paStreams, sizeof(CSourceStream *) * size_t(m_iPins));
        delete[] m_paStreams;
    }
    m_paStreams = pa;
    m_paStreams[m_iPins++] = pStream;
    IncrementPinVersion();
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream *pStream) {
    CAutoLock lock(&m_cStateLock);
    for (int i = 0; i < m_iPins; i++) {
        if (m_paStreams[i] != pStream) continue;
        for (int j = i + 1; j < m_iPins; j++) m_paStreams[j - 1] = m_paStreams[j];
        m_iPins--;
        if (m_iPins == 0) {
            delete[] m_paStreams;
            m_paStreams = NULL;
        }
        IncrementPinVersion();
        return S_OK;
    }
    for (CSourceStream **pp = &m_pRefused; *pp; pp = &(*pp)->m_pNextRefused) {
        if (*pp != pStream) continue;
        *pp = pStream->m_pNextRefused;
        return S_OK;
    }
    return S_FALSE;
}

STDMETHODIMP CSource::FindPin(LPCWSTR Id, IPin **ppPin) {
    if (!ppPin) return E_POINTER;
    *ppPin = NULL;
    if (!Id) return E_POINTER;
    CAutoLock lock(&m_cStateLock);
    for (int i = 0; i < m_iPins; i++) {
        CSourceStream *pPin = m_paStreams[i];
        if (pPin->Name() && lstrcmpW(pPin->Name(), Id) == 0) {
            *ppPin = static_cast<IPin *>(pPin);
            pPin->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

int CSource::FindPinNumber(IPin *iPin) {
    CAutoLock lock(&m_cStateLock);
    for (int i = 0; i < m_iPins; i++)
        if (static_cast<IPin *>(m_paStreams[i]) == iPin) return i;
    return -1;
}

// CSourceStream

CSourceStream::CSourceStream(LPCTSTR pObjectName, HRESULT *phr, CSource *pms, LPCWSTR pName)
    : CAMThread(phr),
      CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName),
      m_pFilter(pms),
      m_evSettled(TRUE, phr),
      m_evRan(FALSE, phr) {
    HRESULT hr = m_pFilter->AddPin(this);
    // A failure of the bases' construction, or of the caller's before, is not undone.
    if (phr && FAILED(hr) && SUCCEEDED(*phr)) *phr = hr;
}

CSourceStream::~CSourceStream() {
    m_pFilter->RemovePin(this);
}

HRESULT CSourceStream::CheckMediaType(const CMediaType *pMediaType) {
    if (!pMediaType) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType mt;
    GetMediaType(&mt);
    return mt == *pMediaType ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType *pMediaType) {
    CAutoLock lock(m_pFilter->pStateLock());
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return GetMediaType(pMediaType);
}

STDMETHODIMP CSourceStream::QueryId(LPWSTR *Id) {
    return AMGetWideString(Name(), Id);
}

// Activation: the allocator is committed, then the worker is started and given
// CMD_INIT and CMD_PAUSE. A worker that cannot start or refuses a command is ended
// again and the allocator decommitted, so the pin is left as inactive as it was.
HRESULT CSourceStream::Active() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (!IsConnected()) return NOERROR;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    if (!Create()) {
        CBaseOutputPin::Inactive();
        return E_FAIL;
    }
    hr = Init();
    if (SUCCEEDED(hr)) {
        hr = Pause();
        if (SUCCEEDED(hr)) return hr;
        Exit();
    }
    // After a refused CMD_INIT the worker has ended by itself.
    Close();
    CBaseOutputPin::Inactive();
    return hr;
}

// Deactivation: decommitting first makes a worker blocked in GetDeliveryBuffer return
// at once, so it sees CMD_STOP; then CMD_EXIT, and the thread is waited for. The
// worker is ended even when the decommit fails, whose error is then returned.
HRESULT CSourceStream::Inactive() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (!IsConnected()) return NOERROR;
    HRESULT hr = CBaseOutputPin::Inactive();
    if (ThreadExists()) {
        Stop();
        Exit();
        Close();
    }
    return FAILED(hr) ? hr : NOERROR;
}

// The worker answers CMD_RUN before its run makes its first buffer, so without the wait
// the end of an empty run reaches downstream at a moment the caller does not know:
// after a seek through a graph manager that pauses, seeks and runs again, at the same
// time as the manager runs the renderer, and Wine's renderer then loses the end of
// stream (no EC_COMPLETE ever comes; about one seek in 2000 on a loaded machine). With
// the wait, a start change returns once the new run's end, if it has no audio, is
// delivered. The worker's thread ending also ends the wait.
HRESULT CSourceStream::RunSettled() {
    m_evSettled.Reset();
    HRESULT hr = HRESULT(CallWorker(CMD_RUN));
    if (hr != S_OK) return hr;
    CAutoLock lock(&m_WorkerLock);
    if (!m_hThread) return hr;
    HANDLE handles[2] = {m_evSettled, m_hThread};
    WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    return hr;
}

DWORD CSourceStream::ThreadProc() {
    // Until the first CMD_INIT there is nothing to do.
    Command com;
    do {
        com = GetRequest();
        if (com != CMD_INIT) Reply(DWORD(E_UNEXPECTED));
    } while (com != CMD_INIT);

    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        OnThreadDestroy();
        Reply(DWORD(hr));
        return 1;
    }
    Reply(NOERROR);

    do {
        com = GetRequest();
        switch (com) {
        case CMD_PAUSE:
        case CMD_RUN:
            Reply(NOERROR);
            m_bRunSettled = false;
            DoBufferProcessingLoop();
            Settle();
            break;
        case CMD_STOP:
        case CMD_EXIT:
            Reply(NOERROR);
            break;
        default:
            Reply(DWORD(E_NOTIMPL));
            break;
        }
    } while (com != CMD_EXIT);

    OnThreadDestroy();
    return 0;
}

// Under Wine a SetEvent is a round trip to its server even when the event is set
// already: once per run, not once per buffer.
void CSourceStream::Settle() {
    if (m_bRunSettled) return;
    m_bRunSettled = true;
    m_evSettled.Set();
}

// A renderer may queue the samples it takes and drop what is still queued when the end
// of stream comes (Wine 10's DirectSound Renderer does): so the end waits until every
// sample of the run from our own allocator is back. Renderers that play or copy each
// sample before they give it back have none left by then, and see no change. The wait
// is bounded by the audio still out plus a margin, counted while the filter runs, since
// a paused renderer holds its samples until it runs; a flush (a seek) or a decommit (a
// stop) ends it at once, and the run that is being stopped sends no end of stream. With
// another allocator there is nothing to count, and the end goes at once.
BOOL CSourceStream::WaitForDownstream(bool bDelivered, LONG lRunsAtStart) {
    CMemAllocator *pOwn = CMemAllocator::Of(m_pAllocator);
    if (pOwn) {
        for (;;) {
            const REFERENCE_TIME queued = pOwn->OutstandingDuration();
            HRESULT hr = pOwn->WaitForSamplesBack(DWORD(queued / 10000) + kEndOfStreamMarginMs);
            if (hr == S_OK) break;
            if (hr != VFW_E_TIMEOUT) return FALSE;
            // Read without the filter's lock, which a stop holds while it waits for us.
            if (!m_pFilter->IsPaused()) break;
        }
    }
    // A delivery that a paused renderer held returns as the graph runs it, before the
    // graph manager runs this filter: an end of stream sent at once meets the renderer
    // in the middle of its own Run, and Wine's renderer loses it (no EC_COMPLETE; about
    // one in 2000 seeks into a few frames). So it waits for this filter's Run, or a
    // command (the stop or the seek that follows a flush), within the margin: a graph
    // that stays paused gets its end of stream all the same.
    if (!bDelivered) return TRUE;
    const DWORD begun = GetTickCount();
    while (m_pFilter->IsPaused() && m_lRuns == lRunsAtStart) {
        if (CheckRequest(NULL)) return FALSE;
        const DWORD spent = GetTickCount() - begun;
        if (spent >= kEndOfStreamMarginMs) break;
        HANDLE handles[2] = {m_evRan, GetRequestHandle()};
        WaitForMultipleObjects(2, handles, FALSE, kEndOfStreamMarginMs - spent);
    }
    return TRUE;
}

HRESULT CSourceStream::Run(REFERENCE_TIME tStart) {
    InterlockedIncrement(&m_lRuns);
    m_evRan.Set();
    return CBaseOutputPin::Run(tStart);
}

// Runs until a command is pending (it stays pending for ThreadProc to answer) or the
// stream ends. The one wait here is the 1 ms pause after GetDeliveryBuffer fails: the
// allocator is decommitted or flushing, and the command that explains it is on its way.
HRESULT CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    if (CMemAllocator *pOwn = CMemAllocator::Of(m_pAllocator)) pOwn->NewRun();
    const LONG runsAtStart = m_lRuns;
    bool delivered = false;
    Command com;
    while (!CheckRequest(&com)) {
        IMediaSample *pSample = NULL;
        HRESULT hr = GetDeliveryBuffer(&pSample, NULL, NULL, 0);
        if (FAILED(hr) || !pSample) {
            Sleep(1);
            continue;
        }
        hr = FillBuffer(pSample);
        if (hr == S_OK) {
            // Before the delivery, which a paused renderer holds until it runs.
            Settle();
            hr = Deliver(pSample);
            pSample->Release();
            delivered = true;
            // Downstream refused: it is flushing or stopping, or wants no more.
            if (hr != S_OK) return S_OK;
        } else if (hr == S_FALSE) {
            pSample->Release();
            if (WaitForDownstream(delivered, runsAtStart)) DeliverEndOfStream();
            return S_OK;
        } else {
            // The error first: a host that stops at the first EC_COMPLETE, which the end
            // of stream brings from the renderer, still learns that the stream failed.
            pSample->Release();
            m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
            DeliverEndOfStream();
            return hr;
        }
    }
    return S_FALSE;
}
