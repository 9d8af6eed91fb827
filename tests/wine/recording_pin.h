// A downstream filter for tests: one input pin that records, in order, every call it
// receives from the pin it is connected to, and that a test can configure: which
// allocator it offers, what buffers it asks for, whether it takes the types offered,
// whether Receive blocks (so that a test can stop or seek while the upstream worker
// waits in a delivery) and whether it holds on to samples (so that the worker waits
// for a free buffer). Written on mingw-w64's strmif.h alone, without the project's
// base classes, so that it tests them instead of sharing their faults.
#ifndef SARVEL_TESTS_RECORDING_PIN_H
#define SARVEL_TESTS_RECORDING_PIN_H

#include <windows.h>
#include <cguid.h>
#include <dshow.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace rec {

// Generous bound for every wait on the upstream worker: reaching it means a hang.
const DWORD kWaitMs = 30000;

// A media type by value, for proposals and for what a connection carried.
struct MediaType {
    GUID majortype = GUID_NULL;
    GUID subtype = GUID_NULL;
    GUID formattype = GUID_NULL;
    BOOL fixedSize = FALSE;
    BOOL temporalCompression = FALSE;
    ULONG sampleSize = 0;
    std::vector<BYTE> format;

    static MediaType From(const AM_MEDIA_TYPE &mt);
    // A task-memory copy that the receiver owns (as IEnumMediaTypes::Next hands out).
    AM_MEDIA_TYPE *NewAm() const;
    // Points into this object: valid while it lives and is not changed.
    AM_MEDIA_TYPE View() const;
};

// The 16-bit PCM type a source of this format offers: tag 1, cbSize 0.
MediaType PcmType(WORD channels, DWORD rate);

enum class Ev { ReceiveConnection, Disconnect, NotifyAllocator, NewSegment, BeginFlush, EndFlush, Receive, EndOfStream };
const char *Name(Ev e);

struct Event {
    Ev kind;
    // NewSegment: the segment. Receive: the sample's times (timeHr from GetTime).
    REFERENCE_TIME start = 0, stop = 0;
    double rate = 0;
    HRESULT timeHr = E_FAIL;
    bool mediaTimeSet = false;
    bool sync = false, discontinuity = false, preroll = false;
    long length = 0, size = 0;
    bool tailZero = true;   // every byte between the data length and the size is 0
    bool rejected = false;  // Receive or EndOfStream while flushing or stopped
    std::vector<BYTE> data; // the sample's data, when the sink records data
    // ReceiveConnection
    MediaType type;
    // NotifyAllocator
    ALLOCATOR_PROPERTIES props = {};
    bool offeredAllocator = false;  // the allocator this pin's GetAllocator handed out
    BOOL readOnly = FALSE;

    std::string Describe() const;
};

enum class AllocatorMode {
    None,     // GetAllocator: VFW_E_NO_ALLOCATOR
    Memory,   // a new CLSID_MemoryAllocator of the run time
    Limited,  // a memory allocator behind a wrapper that grants at most maxBufferBytes
              // per buffer and maxBuffers buffers, and records every SetProperties
};

struct SinkConfig {
    AllocatorMode allocator = AllocatorMode::Memory;
    long maxBufferBytes = 0;  // Limited: 0 = no limit
    long maxBuffers = 0;      // Limited: 0 = no limit
    // GetAllocatorRequirements: 3 buffers of 65536 bytes aligned to 16 when set,
    // else E_NOTIMPL.
    bool requirements = false;
    // ReceiveConnection and QueryAccept take any type when set, none when not.
    bool accept = true;
    // What EnumMediaTypes offers, in order.
    std::vector<MediaType> proposals;
    bool recordData = false;
    // Samples stay referenced until BeginFlush, Stop or ReleaseHeld.
    bool holdSamples = false;
    // Receive calls let through before Receive blocks (until BeginFlush, Stop or more
    // credit); -1: never blocks.
    long credits = -1;
};

// One allocator SetProperties call, as the wrapper saw it.
struct PropertiesCall {
    ALLOCATOR_PROPERTIES request;
    ALLOCATOR_PROPERTIES granted;
    HRESULT hr;
};

class RecordingPin;

class RecordingFilter : public IBaseFilter, public IAMFilterMiscFlags {
public:
    // A new filter with one reference, which the caller owns.
    static RecordingFilter *Create(const SinkConfig &config);

    IPin *Pin();  // not referenced

    // What was recorded so far, in order.
    std::vector<Event> Events();
    void ClearEvents();
    size_t Count(Ev kind);
    // Waits until pred holds for the events (checked on every new event); false when
    // kWaitMs passes first.
    bool WaitUntil(const std::function<bool(const std::vector<Event> &)> &pred);
    bool WaitForReceives(size_t accepted);  // Receive calls that were taken
    bool WaitForEndOfStream();
    // Waits until a Receive call is blocked for want of credit.
    bool WaitForBlockedReceive();

    void SetCredits(long credits);  // -1: no more blocking
    void AddCredits(long n);
    size_t HeldCount();
    void ReleaseHeld();
    std::vector<PropertiesCall> AllocatorCalls();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    // IPersist
    STDMETHODIMP GetClassID(CLSID *pClassID) override;
    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE *State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock *pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock **pClock) override;
    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins **ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin **ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR *pVendorInfo) override;
    // IAMFilterMiscFlags: a renderer, so that a graph manager waits for its EC_COMPLETE.
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

private:
    friend class RecordingPin;
    explicit RecordingFilter(const SinkConfig &config);
    virtual ~RecordingFilter();

    void Record(Event e);  // under m_mutex

    volatile LONG m_cRef = 1;
    SinkConfig m_config;
    RecordingPin *m_pin;
    IFilterGraph *m_graph = nullptr;  // not referenced, as the graph owns the filter
    IMediaEventSink *m_sink = nullptr;  // not referenced, for the same reason
    // An end of stream taken while paused: as a renderer does, EC_COMPLETE waits for Run.
    bool m_completePending = false;
    std::wstring m_name;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    FILTER_STATE m_state = State_Stopped;
    bool m_flushing = false;
    long m_credits;
    int m_blocked = 0;  // Receive calls waiting for credit
    std::vector<Event> m_events;
    std::vector<IMediaSample *> m_held;
};

// Helpers over a recording.
std::vector<Event> Only(const std::vector<Event> &events, Ev kind);
// Accepted Receive calls only.
std::vector<Event> Accepted(const std::vector<Event> &events);
// "BeginFlush EndFlush NewSegment Receive ..." of the kinds in order, for messages.
std::string Sequence(const std::vector<Event> &events);

// An enumerator of the given pins, as a filter's EnumPins hands it out (one reference
// to each pin held while it lives).
IEnumPins *NewPinEnum(const std::vector<IPin *> &pins);

}  // namespace rec

#endif
