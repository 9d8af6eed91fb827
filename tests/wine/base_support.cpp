/*
 * Gives the base-class tests a source filter, a downstream input pin and a frugal allocator that
 * can be steered through public fields and inspected afterwards. The source's worker thread fills
 * numbered, time-stamped samples and delivers them to the connected pin, which records each sample
 * and logs calls as text lines. A new start position flushes the pin and restarts the worker, so
 * streaming state is shared between threads and guarded by two locks, taken seeking first and fill
 * second where both are needed. The recording pin and the event log have locks of their own, and
 * the pin may write to the log while holding its lock, never the reverse.
 */
#include "base_support.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// {6C1F7A0E-58E4-4C5B-9B0B-2E8E0B7D4A11}
const CLSID CLSID_BaseTestSource = {0x6c1f7a0e, 0x58e4, 0x4c5b, {0x9b, 0x0b, 0x2e, 0x8e, 0x0b, 0x7d, 0x4a, 0x11}};

namespace {
// COM in the multithreaded apartment for the whole test program, as a host of the
// filter graph manager runs it.
class ComEnvironment : public ::testing::Environment {
public:
    // SUCCEEDED also accepts S_FALSE, the answer when COM is already up in this mode; a thread
    // already in another apartment model fails here.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(NULL, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};
::testing::Environment *const g_comEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);
}  // namespace

std::string Format(const char *fmt, ...) {
    // Holds 511 characters and the terminator; vsnprintf cuts longer text short instead of
    // overrunning.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    return buf;
}

void EventLog::Add(const std::string &line) {
    CAutoLock l(&m_lock);
    m_lines.push_back(line);
}

std::vector<std::string> EventLog::Lines() {
    CAutoLock l(&m_lock);
    // The copy is made before the lock is released, so the caller can walk it while other threads
    // keep adding.
    return m_lines;
}

// A plain prefix test: "Receive" also picks up "ReceiveConnection" and "Receive refused", and an
// empty prefix matches every line. A line shorter than the prefix does not match.
std::vector<std::string> EventLog::Matching(const std::string &prefix) {
    CAutoLock l(&m_lock);
    std::vector<std::string> out;
    for (const std::string &s : m_lines)
        if (s.compare(0, prefix.size(), prefix) == 0) out.push_back(s);
    return out;
}

size_t EventLog::Count(const std::string &prefix) {
    return Matching(prefix).size();
}

void EventLog::Clear() {
    CAutoLock l(&m_lock);
    m_lines.clear();
}

WAVEFORMATEX TestFormat() {
    WAVEFORMATEX wfx;
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 44100;
    wfx.wBitsPerSample = 16;
    // Two channels of 2 bytes make a 4-byte frame, and 44100 frames of 4 bytes make the 176400
    // bytes per second below. FillBuffer divides by the frame size and the rate, so these must
    // stay consistent and nonzero.
    wfx.nBlockAlign = 4;
    wfx.nAvgBytesPerSec = 176400;
    wfx.cbSize = 0;
    return wfx;
}

// CTestStream

CTestStream::CTestStream(HRESULT *phr, CSource *pFilter, LPCWSTR pName)
    : CSourceStream(NULL, phr, pFilter, pName),
      CSourceSeeking(NULL, static_cast<IPin *>(this), phr, &m_csSeeking),
      m_wfx(TestFormat()) {
    ZeroMemory(&m_lastRequest, sizeof(m_lastRequest));
    ZeroMemory(&m_lastGranted, sizeof(m_lastGranted));
}

CTestStream::~CTestStream() {}

// A request that both bases could answer, such as IUnknown, is settled by the pin side, so the
// object keeps one identity. The seeking base's answer is final when the pin side refuses.
STDMETHODIMP CTestStream::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    HRESULT hr = CSourceStream::NonDelegatingQueryInterface(riid, ppv);
    if (SUCCEEDED(hr)) return hr;
    return CSourceSeeking::NonDelegatingQueryInterface(riid, ppv);
}

// Whole frames of the test format, each byte the sample's number, contiguous stamps
// from the start position; the first sample of a run is a discontinuity.
HRESULT CTestStream::FillBuffer(IMediaSample *pSample) {
    if (!pSample) return E_POINTER;
    // Seeking lock before fill lock, as in OnThreadCreate and ChangeStart; the opposite order in
    // one place could deadlock the worker against a seek.
    CAutoLock seeking(&m_csSeeking);
    CAutoLock fill(&m_csFill);
    // The index counts from zero: with m_failAt at 3, three samples are filled and the fourth call
    // fails. This is tested before the limit, so a failure wins when both fall on the same sample.
    // S_FALSE from the next two checks means the end of the stream, not an error.
    if (m_failAt >= 0 && m_filled == m_failAt) return m_failWith;
    if (m_limit >= 0 && m_filled >= m_limit) return S_FALSE;
    if (m_rtNext >= m_rtStop) return S_FALSE;
    BYTE *p = NULL;
    pSample->GetPointer(&p);
    long frames = pSample->GetSize() / m_wfx.nBlockAlign;
    // The number wraps at a byte: sample 255 is filled with 255 and sample 256 with 0 again.
    memset(p, int(m_filled & 0xFF), size_t(frames * m_wfx.nBlockAlign));
    pSample->SetActualDataLength(frames * m_wfx.nBlockAlign);
    // Stamps count from the start position, so the first sample after a seek is stamped from 0
    // while m_rtNext stays a position in the whole stream.
    REFERENCE_TIME start = m_rtNext - m_rtStart;
    // The cast widens before multiplying, which 32 bits could not hold. A 4608-byte buffer is 1152
    // frames, and 1152 * 10000000 / 44100 truncates to 261224 units of 100 ns. The next sample
    // starts at this stop, so truncation leaves no gap.
    m_rtNext += REFERENCE_TIME(frames) * 10000000 / m_wfx.nSamplesPerSec;
    REFERENCE_TIME stop = m_rtNext - m_rtStart;
    pSample->SetTime(&start, &stop);
    pSample->SetSyncPoint(TRUE);
    if (m_bDiscontinuity) {
        pSample->SetDiscontinuity(TRUE);
        m_bDiscontinuity = FALSE;
    }
    InterlockedIncrement(&m_filled);
    return S_OK;
}

HRESULT CTestStream::OnThreadCreate() {
    // A probe of the worker's apartment: S_FALSE is kept when COM was already initialised on this
    // thread. Both success codes need the matching CoUninitialize; a failure must not have one.
    HRESULT hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
    m_workerApartment = DWORD(hr);
    if (SUCCEEDED(hr)) CoUninitialize();
    m_log.Add("OnThreadCreate");
    CAutoLock seeking(&m_csSeeking);
    CAutoLock fill(&m_csFill);
    m_rtNext = m_rtStart;
    m_filled = 0;
    // The position and counter are already reset when a test makes this step fail.
    return m_createResult;
}

HRESULT CTestStream::OnThreadDestroy() {
    m_log.Add("OnThreadDestroy");
    return S_OK;
}

HRESULT CTestStream::OnThreadStartPlay() {
    m_log.Add("OnThreadStartPlay");
    // Used up by the first FillBuffer that gets as far as stamping a sample.
    m_bDiscontinuity = TRUE;
    REFERENCE_TIME start, stop;
    double rate;
    {
        // The values are copied under the lock and delivered after it is released, so a call into
        // the downstream pin never runs with seeking locked.
        CAutoLock seeking(&m_csSeeking);
        start = m_rtStart;
        stop = m_rtStop;
        rate = m_dRateSeeking;
    }
    return DeliverNewSegment(start, stop, rate);
}

HRESULT CTestStream::GetMediaType(CMediaType *pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    return CreateAudioMediaType(&m_wfx, pmt, TRUE);
}

// Ten buffers of 4608 bytes; fewer buffers are accepted, smaller ones are not.
HRESULT CTestStream::DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pRequest) {
    if (!pAlloc || !pRequest) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    m_decideCalls++;
    // Copied before the fields are overwritten, so tests see what the caller passed in. Alignment
    // and prefix are left as requested.
    m_lastRequest = *pRequest;
    pRequest->cBuffers = 10;
    pRequest->cbBuffer = 4608;
    ALLOCATOR_PROPERTIES actual;
    ZeroMemory(&actual, sizeof(actual));
    HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    m_lastGranted = actual;
    // A grant of 2 buffers of 4608 bytes passes; 10 buffers of 4096 fail, though SetProperties
    // itself succeeded.
    return actual.cbBuffer < pRequest->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CTestStream::Deliver(IMediaSample *pSample) {
    // The flag is raised before the event, so a test woken by the event finds it at 1 unless the
    // delivery has already finished.
    InterlockedExchange(&m_inDeliver, 1);
    m_evDeliverEntered.Set();
    HRESULT hr = CSourceStream::Deliver(pSample);
    InterlockedExchange(&m_inDeliver, 0);
    // Compared with S_OK rather than SUCCEEDED, because a flushing pin refuses a sample with
    // S_FALSE and that must not count as delivered.
    if (hr == S_OK) InterlockedIncrement(&m_delivered);
    return hr;
}

// Reports where the next sample will start, which runs ahead of what has been delivered while a
// sample is in flight.
STDMETHODIMP CTestStream::GetCurrentPosition(LONGLONG *pCurrent) {
    if (!pCurrent) return E_POINTER;
    CAutoLock fill(&m_csFill);
    *pCurrent = m_rtNext;
    return S_OK;
}

// A new start: the position first, then flush, stop and restart the worker, with
// no lock held while waiting for it.
HRESULT CTestStream::ChangeStart() {
    m_log.Add("ChangeStart");
    {
        CAutoLock seeking(&m_csSeeking);
        CAutoLock fill(&m_csFill);
        // Only the position moves. m_filled is not reset here, so the byte pattern, m_limit and
        // m_failAt carry on counting across a seek.
        m_rtNext = m_rtStart;
    }
    if (ThreadExists()) {
        // The flush must begin before CMD_STOP: CallWorker waits for a reply, and a worker stuck
        // in a downstream call could not give one. It ends only after the worker has stopped, so
        // no sample from the old position slips in behind it.
        DeliverBeginFlush();
        CallWorker(CMD_STOP);
        DeliverEndFlush();
        CallWorker(CMD_RUN);
    }
    return S_OK;
}

// Nothing needs restarting: FillBuffer reads m_rtStop afresh for each sample, so a new stop
// applies from the next one.
HRESULT CTestStream::ChangeStop() {
    m_log.Add("ChangeStop");
    return S_OK;
}

// The rate is read in OnThreadStartPlay, so a change reaches the downstream pin with the next
// segment; sample stamps are not scaled by it.
HRESULT CTestStream::ChangeRate() {
    m_log.Add("ChangeRate");
    return S_OK;
}

// CTestSource

CUnknown *WINAPI CTestSource::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr) {
    CTestSource *p = new (std::nothrow) CTestSource(pUnk, phr);
    if (!p && phr) *phr = E_OUTOFMEMORY;
    return p;
}

CTestSource::CTestSource(LPUNKNOWN pUnk, HRESULT *phr) : CSource(TEXT("Test source"), pUnk, CLSID_BaseTestSource) {
    CAutoLock lock(&m_cStateLock);
    // The pointer is not kept because the stream's base constructor adds the pin to the CSource,
    // which owns and deletes it.
    new (std::nothrow) CTestStream(phr, this, L"Out");
}

IBaseFilter *NewTestSource(CTestSource **ppSource) {
    HRESULT hr = S_OK;
    CTestSource *p = new CTestSource(NULL, &hr);
    EXPECT_EQ(S_OK, hr);
    IBaseFilter *pFilter = static_cast<IBaseFilter *>(p);
    // The object is created with a count of zero, so this is the caller's one reference. *ppSource
    // carries none and is valid only while that reference is held.
    pFilter->AddRef();
    if (ppSource) *ppSource = p;
    return pFilter;
}

IPin *FirstPin(IBaseFilter *pFilter) {
    Ref<IEnumPins> e;
    if (FAILED(pFilter->EnumPins(e.put()))) return NULL;
    IPin *pPin = NULL;
    ULONG n = 0;
    // The enumerator hands over a referenced pin, which the caller must release. NULL means no pin
    // was obtained.
    if (e->Next(1, &pPin, &n) != S_OK) return NULL;
    return pPin;
}

// CRecordingPin

CRecordingPin::CRecordingPin() {
    ZeroMemory(&m_required, sizeof(m_required));
}

STDMETHODIMP CRecordingPin::QueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    // Both bases derive from IUnknown, so the cast has to choose one; choosing IPin every time
    // keeps the identity pointer constant.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPin))
        *ppv = static_cast<IPin *>(this);
    else if (IsEqualIID(riid, IID_IMemInputPin) && !m_noMemInput)
        *ppv = static_cast<IMemInputPin *>(this);
    else {
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CRecordingPin::AddRef() { return ULONG(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CRecordingPin::Release() {
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    return ULONG(n);
}

STDMETHODIMP CRecordingPin::Connect(IPin *, const AM_MEDIA_TYPE *) { return E_UNEXPECTED; }

STDMETHODIMP CRecordingPin::ReceiveConnection(IPin *pConnector, const AM_MEDIA_TYPE *pmt) {
    // Logged before the checks, so refused attempts show in the log too.
    m_log.Add("ReceiveConnection");
    if (!pConnector || !pmt) return E_POINTER;
    if (m_pConnector) return VFW_E_ALREADY_CONNECTED;
    if (!m_typeOk) return VFW_E_TYPE_NOT_ACCEPTED;
    m_pConnector = pConnector;
    m_pConnector->AddRef();
    // CMediaType's assignment copies the format block, so the type outlives the caller's pmt.
    m_mt = *pmt;
    return S_OK;
}

STDMETHODIMP CRecordingPin::Disconnect() {
    m_log.Add("Disconnect");
    if (!m_pConnector) return S_FALSE;
    m_pConnector->Release();
    m_pConnector = NULL;
    return S_OK;
}

STDMETHODIMP CRecordingPin::ConnectedTo(IPin **pPin) {
    if (!pPin) return E_POINTER;
    *pPin = m_pConnector;
    if (!m_pConnector) return VFW_E_NOT_CONNECTED;
    m_pConnector->AddRef();
    return S_OK;
}

STDMETHODIMP CRecordingPin::ConnectionMediaType(AM_MEDIA_TYPE *pmt) {
    if (!pmt) return E_POINTER;
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CRecordingPin::QueryPinInfo(PIN_INFO *pInfo) {
    if (!pInfo) return E_POINTER;
    pInfo->pFilter = NULL;
    pInfo->dir = PINDIR_INPUT;
    lstrcpyW(pInfo->achName, L"In");
    return S_OK;
}

STDMETHODIMP CRecordingPin::QueryDirection(PIN_DIRECTION *pPinDir) {
    if (!pPinDir) return E_POINTER;
    *pPinDir = PINDIR_INPUT;
    return S_OK;
}

STDMETHODIMP CRecordingPin::QueryId(LPWSTR *Id) { return AMGetWideString(L"In", Id); }

STDMETHODIMP CRecordingPin::QueryAccept(const AM_MEDIA_TYPE *) { return m_typeOk ? S_OK : S_FALSE; }

STDMETHODIMP CRecordingPin::EnumMediaTypes(IEnumMediaTypes **) { return E_NOTIMPL; }

STDMETHODIMP CRecordingPin::QueryInternalConnections(IPin **, ULONG *) { return E_NOTIMPL; }

STDMETHODIMP CRecordingPin::EndOfStream() {
    m_log.Add("EndOfStream");
    m_evEndOfStream.Set();
    return S_OK;
}

STDMETHODIMP CRecordingPin::BeginFlush() {
    m_log.Add("BeginFlush");
    // Receive tests the flag under the same lock, so once this returns no sample is recorded until
    // EndFlush.
    CAutoLock l(&m_lock);
    m_bFlushing = true;
    return S_OK;
}

STDMETHODIMP CRecordingPin::EndFlush() {
    m_log.Add("EndFlush");
    CAutoLock l(&m_lock);
    m_bFlushing = false;
    return S_OK;
}

STDMETHODIMP CRecordingPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    // A one-second segment at normal speed reads "NewSegment 0 10000000 1".
    m_log.Add(Format("NewSegment %lld %lld %g", tStart, tStop, dRate));
    return S_OK;
}

STDMETHODIMP CRecordingPin::GetAllocator(IMemAllocator **ppAllocator) {
    m_log.Add("GetAllocator");
    if (!ppAllocator) return E_POINTER;
    *ppAllocator = m_pOffered;
    if (!m_pOffered) return VFW_E_NO_ALLOCATOR;
    m_pOffered->AddRef();
    return S_OK;
}

STDMETHODIMP CRecordingPin::NotifyAllocator(IMemAllocator *pAllocator, BOOL bReadOnly) {
    m_log.Add("NotifyAllocator");
    if (!pAllocator) return E_POINTER;
    // Referenced before the old one is released, so being notified of the same allocator twice
    // cannot drop its last reference.
    pAllocator->AddRef();
    if (m_pNotified) m_pNotified->Release();
    m_pNotified = pAllocator;
    m_bNotifiedReadOnly = bReadOnly;
    return S_OK;
}

STDMETHODIMP CRecordingPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *pProps) {
    m_log.Add("GetAllocatorRequirements");
    if (!m_requirements) return E_NOTIMPL;
    *pProps = m_required;
    return S_OK;
}

STDMETHODIMP CRecordingPin::Receive(IMediaSample *pSample) {
    Sample s;
    // Only S_OK means both stamps are present; a sample with a start but no stop counts as
    // untimed.
    s.timed = pSample->GetTime(&s.start, &s.stop) == S_OK;
    s.sync = pSample->IsSyncPoint() == S_OK;
    s.discontinuity = pSample->IsDiscontinuity() == S_OK;
    s.length = pSample->GetActualDataLength();
    BYTE *p = NULL;
    // For samples from CTestStream the first byte is the sample's number modulo 256, enough to
    // spot a lost or repeated one.
    if (SUCCEEDED(pSample->GetPointer(&p)) && p && s.length > 0) s.first = p[0];
    {
        CAutoLock l(&m_lock);
        if (m_bFlushing) {
            m_log.Add("Receive refused");
            return S_FALSE;
        }
        m_samples.push_back(s);
        if (m_holdSamples) {
            // The extra reference keeps the buffer from going back to its allocator. Once every
            // buffer is held, a source waiting for a free one blocks until ReleaseHeld or Cleanup.
            pSample->AddRef();
            m_held.push_back(pSample);
        }
    }
    m_log.Add(Format("Receive %lld %lld%s", s.start, s.stop, s.discontinuity ? " discontinuity" : ""));
    // Signalled after the sample is stored, so a woken waiter finds it in the count.
    m_evReceived.Set();
    return S_OK;
}

STDMETHODIMP CRecordingPin::ReceiveMultiple(IMediaSample **pSamples, LONG nSamples, LONG *nSamplesProcessed) {
    LONG done = 0;
    HRESULT hr = S_OK;
    for (; done < nSamples && hr == S_OK; done++) hr = Receive(pSamples[done]);
    if (nSamplesProcessed) *nSamplesProcessed = done;
    return hr;
}

STDMETHODIMP CRecordingPin::ReceiveCanBlock() { return S_FALSE; }

std::vector<CRecordingPin::Sample> CRecordingPin::Samples() {
    CAutoLock l(&m_lock);
    return m_samples;
}

bool CRecordingPin::WaitForSamples(size_t n, DWORD capMs) {
    for (;;) {
        if (Samples().size() >= n) return true;
        // The cap restarts with each signal: with a cap of 1000 ms, three samples 900 ms apart are
        // still awaited, about 2700 ms in all. Several samples can merge into one auto-reset
        // signal, hence the loop trusts the count, and it looks once more after a timeout for a
        // late arrival.
        if (!m_evReceived.Wait(capMs)) return Samples().size() >= n;
    }
}

void CRecordingPin::ReleaseHeld() {
    std::vector<IMediaSample *> held;
    {
        CAutoLock l(&m_lock);
        // Swapped out under the lock and released outside it, because a last Release runs
        // allocator code and can wake a blocked source.
        held.swap(m_held);
    }
    // Written before the releases, so this line precedes any "Receive" that the freed buffers make
    // possible.
    m_log.Add(Format("Released %zu", held.size()));
    for (IMediaSample *s : held) s->Release();
}

size_t CRecordingPin::HeldCount() {
    CAutoLock l(&m_lock);
    return m_held.size();
}

// Needed before the last Release of the pin, which frees none of these references itself. A
// connected pair also hold each other, so dropping the connector breaks that cycle. The recorded
// samples and the log stay readable.
void CRecordingPin::Cleanup() {
    std::vector<IMediaSample *> held;
    {
        CAutoLock l(&m_lock);
        held.swap(m_held);
    }
    for (IMediaSample *s : held) s->Release();
    if (m_pConnector) {
        m_pConnector->Release();
        m_pConnector = NULL;
    }
    if (m_pNotified) {
        m_pNotified->Release();
        m_pNotified = NULL;
    }
    if (m_pOffered) {
        m_pOffered->Release();
        m_pOffered = NULL;
    }
}

// CGrudgingAllocator

CGrudgingAllocator::CGrudgingAllocator(long maxBuffer, long maxCount, long minAlign)
    : m_maxBuffer(maxBuffer), m_maxCount(maxCount), m_minAlign(minAlign) {
    // On failure m_pInner stays NULL and the allocator methods answer E_FAIL.
    CoCreateInstance(CLSID_MemoryAllocator, NULL, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                     reinterpret_cast<void **>(&m_pInner));
}

CGrudgingAllocator::~CGrudgingAllocator() {
    if (m_pInner) m_pInner->Release();
}

STDMETHODIMP CGrudgingAllocator::QueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMemAllocator)) {
        *ppv = static_cast<IMemAllocator *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CGrudgingAllocator::AddRef() { return ULONG(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CGrudgingAllocator::Release() {
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    return ULONG(n);
}

STDMETHODIMP CGrudgingAllocator::SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual) {
    if (!pRequest || !pActual) return E_POINTER;
    // Recorded as asked, before the limits and even if the call then fails.
    m_requests.push_back(*pRequest);
    // The limits work on a copy, so the caller's request stays intact for comparison with the
    // grant. With limits of 4096 bytes, 4 buffers and alignment 16, a request for 10 buffers of
    // 4608 at alignment 1 goes on as 4 of 4096 at 16.
    ALLOCATOR_PROPERTIES granted = *pRequest;
    if (granted.cbBuffer > m_maxBuffer) granted.cbBuffer = m_maxBuffer;
    if (granted.cBuffers > m_maxCount) granted.cBuffers = m_maxCount;
    if (granted.cbAlign < m_minAlign) granted.cbAlign = m_minAlign;
    if (!m_pInner) return E_FAIL;
    return m_pInner->SetProperties(&granted, pActual);
}

STDMETHODIMP CGrudgingAllocator::GetProperties(ALLOCATOR_PROPERTIES *pProps) {
    return m_pInner ? m_pInner->GetProperties(pProps) : E_FAIL;
}
STDMETHODIMP CGrudgingAllocator::Commit() { return m_pInner ? m_pInner->Commit() : E_FAIL; }
STDMETHODIMP CGrudgingAllocator::Decommit() { return m_pInner ? m_pInner->Decommit() : E_FAIL; }
STDMETHODIMP CGrudgingAllocator::GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *pStartTime,
                                           REFERENCE_TIME *pEndTime, DWORD dwFlags) {
    return m_pInner ? m_pInner->GetBuffer(ppBuffer, pStartTime, pEndTime, dwFlags) : E_FAIL;
}
// Samples belong to the inner allocator and return to it directly on their last Release, so that
// path does not pass through here.
STDMETHODIMP CGrudgingAllocator::ReleaseBuffer(IMediaSample *pBuffer) {
    return m_pInner ? m_pInner->ReleaseBuffer(pBuffer) : E_FAIL;
}
