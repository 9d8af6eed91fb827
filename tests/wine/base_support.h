// Test doubles for the base-class tests: a source filter built on CSource with one
// CSourceStream + CSourceSeeking pin, a recording input pin that stands in for a
// downstream filter, and an allocator that grants less than it is asked for.
#ifndef SARVEL_TESTS_BASE_SUPPORT_H
#define SARVEL_TESTS_BASE_SUPPORT_H

#include "streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// {6C1F7A0E-58E4-4C5B-9B0B-2E8E0B7D4A11}: the test source filter.
extern const CLSID CLSID_BaseTestSource;

// A reference held for the life of a scope.
template <class T>
class Ref {
public:
    Ref() : m_p(NULL) {}
    explicit Ref(T *p) : m_p(p) {}  // takes over a reference
    ~Ref() { reset(); }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    T *operator->() const { return m_p; }
    T *get() const { return m_p; }
    T **put() { reset(); return &m_p; }
    void **put_void() { return reinterpret_cast<void **>(put()); }
    void reset() { if (m_p) { T *p = m_p; m_p = NULL; p->Release(); } }
    explicit operator bool() const { return m_p != NULL; }

private:
    T *m_p;
};

// The current reference count of a COM object.
inline ULONG RefCount(IUnknown *p) {
    p->AddRef();
    return p->Release();
}

// Every test leaves the count of live base-class objects as it found it.
class BaseTest : public ::testing::Test {
protected:
    void SetUp() override { m_objectsAtStart = CBaseObject::ObjectsActive(); }
    void TearDown() override {
        EXPECT_EQ(m_objectsAtStart, CBaseObject::ObjectsActive()) << "base-class objects left alive";
    }

private:
    LONG m_objectsAtStart = 0;
};

// A thread-safe list of event lines.
class EventLog {
public:
    void Add(const std::string &line);
    std::vector<std::string> Lines();
    // Lines that begin with prefix.
    std::vector<std::string> Matching(const std::string &prefix);
    size_t Count(const std::string &prefix);
    void Clear();

private:
    CCritSec m_lock;
    std::vector<std::string> m_lines;
};

std::string Format(const char *fmt, ...);

// The PCM format the test pin offers: 16-bit stereo at 44100 Hz.
WAVEFORMATEX TestFormat();

class CTestStream : public CSourceStream, public CSourceSeeking {
public:
    CTestStream(HRESULT *phr, CSource *pFilter, LPCWSTR pName);
    ~CTestStream() override;

    // One lookup for both bases: the pin's interfaces, then IMediaSeeking.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // CSourceStream
    HRESULT FillBuffer(IMediaSample *pSample) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadDestroy() override;
    HRESULT OnThreadStartPlay() override;
    HRESULT GetMediaType(CMediaType *pmt) override;
    using CSourceStream::GetMediaType;

    // CBaseOutputPin
    HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *pRequest) override;
    HRESULT Deliver(IMediaSample *pSample) override;

    // IMediaSeeking
    STDMETHODIMP GetCurrentPosition(LONGLONG *pCurrent) override;

    // CSourceSeeking
    HRESULT ChangeStart() override;
    HRESULT ChangeStop() override;
    HRESULT ChangeRate() override;

    // What the tests set.
    LONG m_limit = -1;            // samples to produce, -1 for no limit
    LONG m_failAt = -1;           // FillBuffer fails at this sample
    HRESULT m_failWith = E_FAIL;
    HRESULT m_createResult = S_OK;  // OnThreadCreate's answer
    WAVEFORMATEX m_wfx;

    // What the tests read.
    EventLog m_log;                      // worker hooks and seeking hooks
    volatile LONG m_filled = 0;          // samples filled in this run
    volatile LONG m_delivered = 0;       // deliveries answered S_OK
    volatile LONG m_inDeliver = 0;       // 1 while the worker is in Deliver
    CAMEvent m_evDeliverEntered;         // set when the worker enters Deliver
    ALLOCATOR_PROPERTIES m_lastRequest;  // as DecideBufferSize was handed it
    ALLOCATOR_PROPERTIES m_lastGranted;
    int m_decideCalls = 0;
    DWORD m_workerApartment = 0xFFFFFFFF;  // CoInitializeEx's answer on the worker (probe)

    CCritSec m_csFill;
    CCritSec m_csSeeking;
    REFERENCE_TIME m_rtNext = 0;
    BOOL m_bDiscontinuity = FALSE;

    // Access for the tests to the base's protected state.
    REFERENCE_TIME Start() { CAutoLock l(&m_csSeeking); return m_rtStart; }
    REFERENCE_TIME StopPos() { CAutoLock l(&m_csSeeking); return m_rtStop; }
    void SetDuration(REFERENCE_TIME rt) { CAutoLock l(&m_csSeeking); m_rtDuration = rt; m_rtStop = rt; }
    IMemAllocator *Allocator() const { return m_pAllocator; }
    IMemInputPin *InputPin() const { return m_pInputPin; }
    const CMediaType &ConnectionType() const { return m_mt; }
    using CAMThread::ThreadExists;
};

class CTestSource : public CSource {
public:
    static CUnknown *WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);
    CTestSource(LPUNKNOWN pUnk, HRESULT *phr);

    CTestStream *Stream(int i = 0) { return i < m_iPins ? static_cast<CTestStream *>(m_paStreams[i]) : NULL; }
    int Pins() const { return m_iPins; }
    FILTER_STATE State() const { return m_State; }
    IMediaEventSink *Sink() const { return m_pSink; }
};

// A new test source with one reference, through its IBaseFilter.
IBaseFilter *NewTestSource(CTestSource **ppSource = NULL);

// The first pin of a filter (referenced).
IPin *FirstPin(IBaseFilter *pFilter);

// An input pin and IMemInputPin that records every call made on it.
class CRecordingPin : public IPin, public IMemInputPin {
public:
    CRecordingPin();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPin
    STDMETHODIMP Connect(IPin *, const AM_MEDIA_TYPE *) override;
    STDMETHODIMP ReceiveConnection(IPin *pConnector, const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin **pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO *pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION *pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR *Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin **apPin, ULONG *nPin) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator *pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *pProps) override;
    STDMETHODIMP Receive(IMediaSample *pSample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample **pSamples, LONG nSamples, LONG *nSamplesProcessed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    // Drops the connection, the allocator and held samples (end of a test).
    void Cleanup();
    // Gives the held samples back, with a line "Released N" in the log first.
    void ReleaseHeld();
    size_t HeldCount();

    struct Sample {
        REFERENCE_TIME start = 0, stop = 0;
        bool timed = false, sync = false, discontinuity = false;
        long length = 0;
        BYTE first = 0;
    };

    // What the tests set.
    bool m_requirements = false;          // answer GetAllocatorRequirements
    ALLOCATOR_PROPERTIES m_required;      // with this
    IMemAllocator *m_pOffered = NULL;     // GetAllocator's answer (referenced)
    bool m_holdSamples = false;           // keep every sample received
    bool m_typeOk = true;                 // accept types
    bool m_noMemInput = false;            // answer no IMemInputPin

    // What the tests read.
    EventLog m_log;
    std::vector<Sample> Samples();
    IPin *m_pConnector = NULL;
    IMemAllocator *m_pNotified = NULL;
    BOOL m_bNotifiedReadOnly = TRUE;
    CMediaType m_mt;
    CAMEvent m_evEndOfStream{TRUE};
    CAMEvent m_evReceived;  // auto reset: one signal per sample
    // Waits until n samples have arrived; false if none came for capMs.
    bool WaitForSamples(size_t n, DWORD capMs);

private:
    volatile LONG m_cRef = 1;
    CCritSec m_lock;
    bool m_bFlushing = false;
    std::vector<Sample> m_samples;
    std::vector<IMediaSample *> m_held;
};

// An allocator that grants at most m_maxBuffer bytes per buffer and m_maxCount
// buffers and at least m_minAlign alignment, and records what it is asked for. The
// buffers come from Wine's memory allocator.
class CGrudgingAllocator : public IMemAllocator {
public:
    CGrudgingAllocator(long maxBuffer, long maxCount, long minAlign);
    ~CGrudgingAllocator();

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES *pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *pStartTime, REFERENCE_TIME *pEndTime,
                           DWORD dwFlags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample *pBuffer) override;

    std::vector<ALLOCATOR_PROPERTIES> m_requests;

private:
    volatile LONG m_cRef = 1;
    long m_maxBuffer, m_maxCount, m_minAlign;
    IMemAllocator *m_pInner = NULL;
};

#endif
