// Connection of a CSourceStream pin to a recording input pin: type agreement, the
// choice of allocator, activation of the worker, the delivery calls and their order,
// and stopping while the worker waits for a buffer.
#include "base_support.h"

#include <string.h>

#include <algorithm>

namespace {

const REFERENCE_TIME kSecond = 10000000;
// A 4608-byte buffer of 16-bit stereo at 44100 Hz: 1152 frames.
const REFERENCE_TIME kBufferTime = REFERENCE_TIME(1152) * kSecond / 44100;
// A hang guard for waits on the worker, far beyond any expected delay.
const DWORD kCapMs = 20000;

// A sink for the filter's events.
class CEventSink : public IFilterGraph, public IMediaEventSink {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterGraph))
            *ppv = static_cast<IFilterGraph *>(this);
        else if (IsEqualIID(riid, IID_IMediaEventSink))
            *ppv = static_cast<IMediaEventSink *>(this);
        else {
            *ppv = NULL;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP AddFilter(IBaseFilter *, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter *) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters **) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter **) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin *, IPin *, const AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin *) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin *) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
    STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR) override {
        m_log.Add(Format("event %ld %08lx", code, long(p1)));
        return S_OK;
    }
    EventLog m_log;
};

class ConnectTest : public BaseTest {
protected:
    void SetUp() override {
        BaseTest::SetUp();
        *m_filter.put() = NewTestSource(&m_src);
        *m_pin.put() = FirstPin(m_filter.get());
        m_rec = new CRecordingPin;
    }
    void TearDown() override {
        if (m_filter) m_filter->Stop();
        if (m_pin) m_pin->Disconnect();
        m_rec->Cleanup();
        EXPECT_EQ(0u, m_rec->Release()) << "the recording pin is still referenced";
        m_pin.reset();
        if (m_filter) m_filter->JoinFilterGraph(NULL, NULL);
        m_filter.reset();
        BaseTest::TearDown();
    }
    CTestStream *Stream() { return m_src->Stream(); }
    // A fresh downstream pin for the next case of a test, the last one let go of.
    void NewRecordingPin() {
        m_rec->Cleanup();
        EXPECT_EQ(0u, m_rec->Release()) << "the recording pin is still referenced";
        m_rec = new CRecordingPin;
    }
    CMediaType Offered() {
        CMediaType mt;
        Stream()->GetMediaType(&mt);
        return mt;
    }
    // The recording pin's lines that are downstream calls of streaming.
    std::vector<std::string> StreamEvents() {
        std::vector<std::string> out;
        for (const std::string &l : m_rec->m_log.Lines())
            if (l.compare(0, 8, "Receive ") == 0 || l == "EndOfStream" || l == "BeginFlush" || l == "EndFlush" ||
                l.compare(0, 10, "NewSegment") == 0)
                out.push_back(l);
        return out;
    }

    Ref<IBaseFilter> m_filter;
    Ref<IPin> m_pin;
    CTestSource *m_src = NULL;
    CRecordingPin *m_rec = NULL;
};

TEST_F(ConnectTest, ConnectAgreesTheOfferedTypeAndChoosesAnAllocator) {
    ASSERT_EQ(S_OK, m_pin->Connect(m_rec, NULL));

    // The order of the calls on the input pin.
    std::vector<std::string> expected = {"ReceiveConnection", "GetAllocatorRequirements", "GetAllocator",
                                         "NotifyAllocator"};
    EXPECT_EQ(expected, m_rec->m_log.Lines());
    EXPECT_TRUE(m_rec->m_mt == Offered());
    EXPECT_EQ(static_cast<IPin *>(Stream()), m_rec->m_pConnector);

    // The input pin has no allocator: ours is the base classes' own, ten buffers of
    // 4608 bytes, not read-only.
    ASSERT_NE(nullptr, m_rec->m_pNotified);
    EXPECT_NE(nullptr, CMemAllocator::Of(m_rec->m_pNotified));
    EXPECT_FALSE(m_rec->m_bNotifiedReadOnly);
    EXPECT_EQ(m_rec->m_pNotified, Stream()->Allocator());
    ALLOCATOR_PROPERTIES props;
    ASSERT_EQ(S_OK, m_rec->m_pNotified->GetProperties(&props));
    EXPECT_EQ(10, props.cBuffers);
    EXPECT_EQ(4608, props.cbBuffer);
    EXPECT_EQ(1, props.cbAlign);

    IPin *peer = NULL;
    ASSERT_EQ(S_OK, m_pin->ConnectedTo(&peer));
    EXPECT_EQ(static_cast<IPin *>(m_rec), peer);
    peer->Release();
    CMediaType connected;
    ASSERT_EQ(S_OK, m_pin->ConnectionMediaType(&connected));
    EXPECT_TRUE(connected == Offered());

    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, m_pin->Connect(m_rec, NULL));
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, m_pin->ReceiveConnection(m_rec, &connected));

    ULONG allocatorRefs = RefCount(m_rec->m_pNotified);
    ASSERT_EQ(S_OK, m_pin->Disconnect());
    EXPECT_EQ(allocatorRefs - 1, RefCount(m_rec->m_pNotified));  // the pin let go of it
    EXPECT_EQ(nullptr, Stream()->Allocator());
    EXPECT_EQ(nullptr, Stream()->InputPin());
    EXPECT_EQ(VFW_E_NOT_CONNECTED, m_pin->ConnectedTo(&peer));
    EXPECT_EQ(S_FALSE, m_pin->Disconnect());
}

// A filter released while its pin is still connected gives back what the pin holds on
// the peer (once the peer has let go of the pin, which holds the filter).
TEST_F(ConnectTest, ReleasingAConnectedFilterLetsGoOfThePeer) {
    ASSERT_EQ(S_OK, m_pin->Connect(m_rec, NULL));
    IMemAllocator *allocator = m_rec->m_pNotified;
    allocator->AddRef();
    ULONG allocatorRefs = RefCount(allocator);
    EXPECT_GT(RefCount(static_cast<IPin *>(m_rec)), 1u);
    m_pin.reset();
    m_rec->Disconnect();
    m_filter.reset();
    EXPECT_EQ(1u, RefCount(static_cast<IPin *>(m_rec)));
    EXPECT_EQ(allocatorRefs - 1, RefCount(allocator));
    allocator->Release();
}

TEST_F(ConnectTest, ProposedTypes) {
    CMediaType full = Offered();
    CMediaType audio(&MEDIATYPE_Audio);
    CMediaType video(&MEDIATYPE_Video);
    CMediaType wrongRate(full);
    reinterpret_cast<WAVEFORMATEX *>(wrongRate.pbFormat)->nSamplesPerSec = 48000;
    struct Row {
        const char *name;
        const CMediaType *pmt;
        bool typeOk;
        bool connects;
        bool reachesPeer;
    } rows[] = {
        {"none", NULL, true, true, true},
        {"the offered type", &full, true, true, true},
        {"audio, partial", &audio, true, true, true},
        {"video, partial", &video, true, false, false},
        {"48000 Hz", &wrongRate, true, false, false},
        {"peer refuses", NULL, false, false, true},
    };
    for (const Row &row : rows) {
        m_rec->m_log.Clear();
        m_rec->m_typeOk = row.typeOk;
        HRESULT hr = m_pin->Connect(m_rec, row.pmt);
        EXPECT_EQ(row.connects, SUCCEEDED(hr)) << row.name << std::hex << " hr " << hr;
        EXPECT_EQ(row.reachesPeer, m_rec->m_log.Count("ReceiveConnection") > 0) << row.name;
        if (row.connects) {
            EXPECT_TRUE(Stream()->ConnectionType() == full) << row.name;
            EXPECT_EQ(S_OK, m_pin->Disconnect());
            m_rec->Disconnect();
        } else {
            EXPECT_FALSE(Stream()->IsConnected()) << row.name;
            EXPECT_EQ(nullptr, Stream()->InputPin()) << row.name;  // broken off again
            EXPECT_EQ(nullptr, Stream()->Allocator()) << row.name;
            EXPECT_FALSE(Stream()->ConnectionType().IsValid()) << row.name;
        }
    }
    EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, m_pin->Connect(m_rec, &video));
}

TEST_F(ConnectTest, PeersThatCannotConnect) {
    EXPECT_EQ(E_POINTER, m_pin->Connect(NULL, NULL));
    EXPECT_EQ(E_POINTER, m_pin->ReceiveConnection(NULL, NULL));

    // Another output pin, either way round.
    Ref<IBaseFilter> other(NewTestSource());
    Ref<IPin> otherPin(FirstPin(other.get()));
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, m_pin->Connect(otherPin.get(), NULL));
    CMediaType mt = Offered();
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, m_pin->ReceiveConnection(otherPin.get(), &mt));
    EXPECT_FALSE(Stream()->IsConnected());

    // An input pin without IMemInputPin.
    m_rec->m_noMemInput = true;
    EXPECT_EQ(E_NOINTERFACE, m_pin->Connect(m_rec, NULL));
    EXPECT_EQ(0u, m_rec->m_log.Count("ReceiveConnection"));
    m_rec->m_noMemInput = false;

    // No connection while the filter runs.
    ASSERT_EQ(S_OK, m_filter->Pause());
    EXPECT_EQ(VFW_E_NOT_STOPPED, m_pin->Connect(m_rec, NULL));
    ASSERT_EQ(S_OK, m_filter->Stop());
    ASSERT_EQ(S_OK, m_pin->Connect(m_rec, NULL));
    ASSERT_EQ(S_OK, m_filter->Pause());
    EXPECT_EQ(VFW_E_NOT_STOPPED, m_pin->Disconnect());
    ASSERT_EQ(S_OK, m_filter->Stop());
}

// The downstream allocator first, then our own, always with the same request.
TEST_F(ConnectTest, AllocatorNegotiation) {
    struct Row {
        const char *name;
        bool requirements;
        long reqBuffers, reqSize, reqAlign;
        long maxSize, maxCount, minAlign;  // what the downstream allocator grants
        bool downstreamKept;
        int decideCalls;
        long handedBuffers, handedSize, handedAlign;  // DecideBufferSize's last request
        long buffers, size, align;                    // the chosen allocator's properties
    } rows[] = {
        {"3 x 65536 aligned 16 asked", true, 3, 65536, 16, 1 << 20, 100, 1, true, 1, 3, 65536, 16, 10, 4608, 16},
        {"4096-byte buffers only", false, 0, 0, 0, 4096, 100, 1, false, 2, 10, 4608, 1, 10, 4608, 1},
        {"only 4 buffers", false, 0, 0, 0, 1 << 20, 4, 1, true, 1, 0, 0, 1, 4, 4608, 1},
        {"alignment 16", false, 0, 0, 0, 1 << 20, 100, 16, true, 1, 0, 0, 1, 10, 4608, 16},
        {"no requirements, align 0 asked", true, 0, 0, 0, 1 << 20, 100, 1, true, 1, 0, 0, 1, 10, 4608, 1},
    };
    for (const Row &row : rows) {
        CGrudgingAllocator *grudging = new CGrudgingAllocator(row.maxSize, row.maxCount, row.minAlign);
        m_rec->m_pOffered = grudging;  // the recording pin's reference
        m_rec->m_requirements = row.requirements;
        m_rec->m_required = {row.reqBuffers, row.reqSize, row.reqAlign, 0};
        Stream()->m_decideCalls = 0;

        ASSERT_EQ(S_OK, m_pin->Connect(m_rec, NULL)) << row.name;
        EXPECT_EQ(row.decideCalls, Stream()->m_decideCalls) << row.name;
        const ALLOCATOR_PROPERTIES &handed = Stream()->m_lastRequest;
        EXPECT_EQ(row.handedBuffers, handed.cBuffers) << row.name;
        EXPECT_EQ(row.handedSize, handed.cbBuffer) << row.name;
        EXPECT_EQ(row.handedAlign, handed.cbAlign) << row.name;
        ASSERT_FALSE(grudging->m_requests.empty());
        EXPECT_EQ(10, grudging->m_requests[0].cBuffers) << row.name;
        EXPECT_EQ(4608, grudging->m_requests[0].cbBuffer) << row.name;

        IMemAllocator *chosen = m_rec->m_pNotified;
        ASSERT_NE(nullptr, chosen) << row.name;
        EXPECT_EQ(row.downstreamKept, chosen == static_cast<IMemAllocator *>(grudging)) << row.name;
        EXPECT_FALSE(m_rec->m_bNotifiedReadOnly);
        ALLOCATOR_PROPERTIES props;
        ASSERT_EQ(S_OK, chosen->GetProperties(&props));
        EXPECT_EQ(row.buffers, props.cBuffers) << row.name;
        EXPECT_EQ(row.size, props.cbBuffer) << row.name;
        EXPECT_EQ(row.align, props.cbAlign) << row.name;

        ASSERT_EQ(S_OK, m_pin->Disconnect());
        m_rec->Cleanup();
        m_rec->m_log.Clear();
    }
}

TEST_F(ConnectTest, WinesMemoryAllocatorOfferedDownstream) {
    IMemAllocator *wine = NULL;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, NULL, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                     reinterpret_cast<void **>(&wine)));
    m_rec->m_pOffered = wine;
    ASSERT_EQ(S_OK, m_pin->Connect(m_rec, NULL));
    EXPECT_EQ(wine, m_rec->m_pNotified);
    EXPECT_EQ(1, Stream()->m_decideCalls);
    ALLOCATOR_PROPERTIES props;
    ASSERT_EQ(S_OK, wine->GetProperties(&props));
    EXPECT_EQ(10, props.cBuffers);
    EXPECT_EQ(4608, props.cbBuffer);
}

// Pause starts the worker: a segment, the samples, one end of stream; stop ends it and
// decommits the allocator.
TEST_F(ConnectTest, PauseStreamsUntilTheEndAndStopEndsTheWorker) {
    Stream()->m_limit = 5;
    ASSERT_EQ(S_OK, m_pin->Connect(m_rec, NULL));
    CEventSink sink;
    m_filter->JoinFilterGraph(&sink, L"src");

    ASSERT_EQ(S_OK, m_filter->Pause());
    EXPECT_TRUE(Stream()->ThreadExists());
    ASSERT_TRUE(m_rec->m_evEndOfStream.Wait(kCapMs));
    EXPECT_EQ(S_FALSE, Stream()->m_workerApartment);  // COM on the worker: the MTA already

    std::vector<std::string> events = StreamEvents();
    ASSERT_EQ(7u, events.size());
    EXPECT_EQ(Format("NewSegment 0 %lld 1", 0x3FFFFFFFFFFFFFFFLL), events[0]);
    EXPECT_EQ("EndOfStream", events[6]);
    std::vector<CRecordingPin::Sample> samples = m_rec->Samples();
    ASSERT_EQ(5u, samples.size());
    for (size_t i = 0; i < samples.size(); i++) {
        EXPECT_TRUE(samples[i].timed);
        EXPECT_TRUE(samples[i].sync);
        EXPECT_EQ(i == 0, samples[i].discontinuity);
        EXPECT_EQ(4608, samples[i].length);
        EXPECT_EQ(BYTE(i), samples[i].first);
        EXPECT_EQ(REFERENCE_TIME(i) * kBufferTime, samples[i].start);
        if (i > 0) EXPECT_EQ(samples[i - 1].stop, samples[i].start);
    }

    // Run sends the worker nothing; after the end it waits for a command.
    ASSERT_EQ(S_OK, m_filter->Run(0));
    ASSERT_EQ(S_OK, m_filter->Stop());
    EXPECT_FALSE(Stream()->ThreadExists());
    std::vector<std::string> hooks = {"OnThreadCreate", "OnThreadStartPlay", "OnThreadDestroy"};
    EXPECT_EQ(hooks, Stream()->m_log.Lines());
    EXPECT_EQ(5u, m_rec->Samples().size());  // nothing after the end of stream
    EXPECT_EQ(0u, sink.m_log.Lines().size());

    // The allocator is decommitted.
    IMediaSample *sample = NULL;
    EXPECT_EQ(VFW_E_NOT_COMMITTED, Stream()->GetDeliveryBuffer(&sample, NULL, NULL, 0));

    // A second run starts again from the start.
    m_rec->m_log.Clear();
    m_rec->m_evEndOfStream.Reset();
    ASSERT_EQ(S_OK, m_filter->Pause());
    ASSERT_TRUE(m_rec->m_evEndOfStream.Wait(kCapMs));
    ASSERT_EQ(S_OK, m_filter->Stop());
    EXPECT_EQ(7u, StreamEvents().size());
    EXPECT_EQ(1u, m_rec->m_log.Count("EndOfStream"));
}

TEST_F(ConnectTest, AFillErrorEndsTheStreamAndAbortsThroughTheFilter) {
    Stream()->m_failAt = 2;
    Stream()->m_failWith = E_OUTOFMEMORY;
    ASSERT_EQ(S_OK, m_pin->Connect(m_rec, NULL));
    CEventSink sink;
    m_filter->JoinFilterGraph(&sink, L"src");
    ASSERT_EQ(S_OK, m_filter->Pause());
    ASSERT_TRUE(m_rec->m_evEndOfStream.Wait(kCapMs));
    ASSERT_EQ(S_OK, m_filter->Stop());
    EXPECT_EQ(2u, m_rec->Samples().size());
    EXPECT_EQ(1u, m_rec->m_log.Count("EndOfStream"));
    std::vector<std::string> events = {Format("event %d %08lx", EC_ERRORABORT, long(E_OUTOFMEMORY))};
    EXPECT_EQ(events, sink.m_log.Lines());
}

TEST_F(ConnectTest, AWorkerThatFailsToStartFailsThePause) {
    Stream()->m_createResult = E_ACCESSDENIED;
    ASSERT_EQ(S_OK, m_pin->Connect(m_rec, NULL));
    EXPECT_EQ(E_ACCESSDENIED, m_filter->Pause());
    EXPECT_FALSE(Stream()->ThreadExists());
    FILTER_STATE fs;
    m_filter->GetState(0, &fs);
    EXPECT_EQ(State_Stopped, fs);
    EXPECT_EQ(0u, StreamEvents().size());
    // The allocator was decommitted again.
    IMediaSample *sample = NULL;
    EXPECT_EQ(VFW_E_NOT_COMMITTED, Stream()->GetDeliveryBuffer(&sample, NULL, NULL, 0));

    Stream()->m_createResult = S_OK;
    Stream()->m_limit = 1;
    ASSERT_EQ(S_OK, m_filter->Pause());
    ASSERT_TRUE(m_rec->m_evEndOfStream.Wait(kCapMs));
    EXPECT_EQ(S_OK, m_filter->Stop());
}

// The input pin keeps every sample: the worker runs out of buffers and waits in
// GetDeliveryBuffer. Stop decommits first, which releases that wait.
TEST_F(ConnectTest, StopWhileTheWorkerWaitsForABuffer) {
    CGrudgingAllocator *four = new CGrudgingAllocator(4608, 4, 1);
    m_rec->m_pOffered = four;
    m_rec->m_holdSamples = true;
    ASSERT_EQ(S_OK, m_pin->Connect(m_rec, NULL));
    ASSERT_EQ(S_OK, m_filter->Pause());
    ASSERT_TRUE(m_rec->WaitForSamples(4, kCapMs));
    EXPECT_EQ(4, Stream()->m_filled);  // nothing more to fill into
    ASSERT_EQ(S_OK, m_filter->Stop());
    EXPECT_FALSE(Stream()->ThreadExists());
    EXPECT_EQ(4u, m_rec->Samples().size());
    EXPECT_EQ(0u, m_rec->m_log.Count("EndOfStream"));
}

// Downstream keeps the run's samples: the end of stream waits until it has given every
// one back. While the filter is paused that wait has no bound, so the order is sure.
TEST_F(ConnectTest, EndOfStreamWaitsUntilEverySampleIsBack) {
    Stream()->SetDuration(3 * kBufferTime);
    m_rec->m_holdSamples = true;
    ASSERT_EQ(S_OK, m_pin->Connect(m_rec, NULL));
    ASSERT_EQ(S_OK, m_filter->Pause());
    ASSERT_TRUE(m_rec->WaitForSamples(3, kCapMs));
    m_rec->ReleaseHeld();
    ASSERT_TRUE(m_rec->m_evEndOfStream.Wait(kCapMs));
    ASSERT_EQ(S_OK, m_filter->Stop());
    std::vector<std::string> lines = m_rec->m_log.Lines();
    auto at = [&](const std::string &l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
    EXPECT_LT(at("Released 3"), at("EndOfStream"));
    EXPECT_EQ(1u, m_rec->m_log.Count("EndOfStream"));
}

// A downstream that keeps samples while running holds the end back only for the
// audio it holds and a margin; with an allocator of its own there is nothing to count,
// and the end goes at once, as it always did.
TEST_F(ConnectTest, EndOfStreamWhileSamplesAreKeptIsBounded) {
    for (bool theirs : {false, true}) {
        SCOPED_TRACE(theirs ? "downstream's allocator" : "our allocator");
        Stream()->SetDuration(3 * kBufferTime);
        m_rec->m_holdSamples = true;
        if (theirs) m_rec->m_pOffered = new CGrudgingAllocator(1 << 20, 100, 1);
        ASSERT_EQ(S_OK, m_pin->Connect(m_rec, NULL));
        EXPECT_EQ(!theirs, CMemAllocator::Of(m_rec->m_pNotified) != nullptr);
        ASSERT_EQ(S_OK, m_filter->Run(0));
        ASSERT_TRUE(m_rec->m_evEndOfStream.Wait(kCapMs));
        EXPECT_EQ(3u, m_rec->HeldCount()) << "the end came while downstream kept them";
        ASSERT_EQ(S_OK, m_filter->Stop());
        ASSERT_EQ(S_OK, m_pin->Disconnect());
        NewRecordingPin();
    }
}

// The wait ends at once with a stop or a seek (a flush); the run it belonged to sends no
// end of stream. The seek's own run is empty: its end goes though the old samples are
// still out, since they are not its own.
TEST_F(ConnectTest, StopOrSeekEndsTheWaitForSamples) {
    for (bool bySeek : {false, true}) {
        SCOPED_TRACE(bySeek ? "seek" : "stop");
        Stream()->SetDuration(3 * kBufferTime);
        m_rec->m_holdSamples = true;
        ASSERT_EQ(S_OK, m_pin->Connect(m_rec, NULL));
        ASSERT_EQ(S_OK, m_filter->Pause());  // the wait has no bound: only the stop or seek ends it
        ASSERT_TRUE(m_rec->WaitForSamples(3, kCapMs));
        if (bySeek) {
            Ref<IMediaSeeking> seek;
            ASSERT_EQ(S_OK, m_pin->QueryInterface(IID_IMediaSeeking, seek.put_void()));
            LONGLONG start = 3 * kBufferTime;
            ASSERT_EQ(S_OK, seek->SetPositions(&start, AM_SEEKING_AbsolutePositioning, NULL, 0));
            ASSERT_TRUE(m_rec->m_evEndOfStream.Wait(kCapMs));
            std::vector<std::string> events = StreamEvents();
            ASSERT_GE(events.size(), 5u);
            std::vector<std::string> tail(events.end() - 4, events.end());
            EXPECT_EQ((std::vector<std::string>{"BeginFlush", "EndFlush",
                                                Format("NewSegment %lld %lld 1", start, start), "EndOfStream"}),
                      tail);
        }
        ASSERT_EQ(S_OK, m_filter->Stop());
        EXPECT_FALSE(Stream()->ThreadExists());
        EXPECT_EQ(bySeek ? 1u : 0u, m_rec->m_log.Count("EndOfStream"));
        EXPECT_EQ(3u, m_rec->HeldCount());
        ASSERT_EQ(S_OK, m_pin->Disconnect());
        NewRecordingPin();
    }
}

// A new start while streaming: flush, stop and restart the loop, which announces the
// new segment and begins again with a discontinuity.
TEST_F(ConnectTest, StartChangeRestartsTheLoopInOrder) {
    Stream()->SetDuration(kSecond / 2);
    ASSERT_EQ(S_OK, m_pin->Connect(m_rec, NULL));
    Ref<IMediaSeeking> seek;
    ASSERT_EQ(S_OK, m_pin->QueryInterface(IID_IMediaSeeking, seek.put_void()));
    ASSERT_EQ(S_OK, m_filter->Run(0));
    ASSERT_TRUE(m_rec->m_evEndOfStream.Wait(kCapMs));

    m_rec->m_log.Clear();
    m_rec->m_evEndOfStream.Reset();
    LONGLONG start = kSecond / 4;
    ASSERT_EQ(S_OK, seek->SetPositions(&start, AM_SEEKING_AbsolutePositioning, NULL, 0));
    ASSERT_TRUE(m_rec->m_evEndOfStream.Wait(kCapMs));
    ASSERT_EQ(S_OK, m_filter->Stop());

    std::vector<std::string> events = StreamEvents();
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ("BeginFlush", events[0]);
    EXPECT_EQ("EndFlush", events[1]);
    EXPECT_EQ(Format("NewSegment %lld %lld 1", kSecond / 4, kSecond / 2), events[2]);
    EXPECT_EQ(Format("Receive 0 %lld discontinuity", kBufferTime), events[3]);
    EXPECT_EQ("EndOfStream", events.back());
    EXPECT_EQ(1u, m_rec->m_log.Count("EndOfStream"));
    // The worker was stopped and run again, not recreated.
    EXPECT_EQ(1u, Stream()->m_log.Count("OnThreadCreate"));
    EXPECT_EQ(2u, Stream()->m_log.Count("OnThreadStartPlay"));
}

// A hundred start changes in a row while streaming, before 0 and past the end
// included: none deadlocks and each restart keeps its order.
TEST_F(ConnectTest, SeekStorm) {
    Stream()->SetDuration(2 * kSecond);
    ASSERT_EQ(S_OK, m_pin->Connect(m_rec, NULL));
    Ref<IMediaSeeking> seek;
    ASSERT_EQ(S_OK, m_pin->QueryInterface(IID_IMediaSeeking, seek.put_void()));
    ASSERT_EQ(S_OK, m_filter->Run(0));
    for (int i = 0; i < 100; i++) {
        LONGLONG start = (i % 3 == 0) ? -kSecond : (i % 3 == 1) ? 5 * kSecond : (i % 20) * kSecond / 10;
        ASSERT_EQ(S_OK, seek->SetPositions(&start, AM_SEEKING_AbsolutePositioning, NULL, 0)) << i;
    }
    ASSERT_EQ(S_OK, m_filter->Stop());
    EXPECT_FALSE(Stream()->ThreadExists());

    // The worker acknowledges CMD_RUN before its loop announces the segment, so a
    // segment may arrive after the next seek's BeginFlush; but the flushes pair up,
    // each restart brings one segment, and the last comes after the last flush.
    std::vector<std::string> events = StreamEvents();
    int flushes = 0, segments = 0, segmentsAfterLastFlush = 0;
    bool flushing = false;
    for (const std::string &e : events) {
        if (e == "BeginFlush") {
            EXPECT_FALSE(flushing);
            flushing = true;
            flushes++;
        } else if (e == "EndFlush") {
            EXPECT_TRUE(flushing);
            flushing = false;
            segmentsAfterLastFlush = 0;
        } else if (e.find("NewSegment") == 0) {
            segments++;
            segmentsAfterLastFlush++;
        }
    }
    EXPECT_EQ(100, flushes);
    EXPECT_EQ(101, segments);
    EXPECT_EQ(1, segmentsAfterLastFlush);
    // The last segment starts where the last seek asked: i = 99.
    LONGLONG last = 0;
    for (const std::string &e : events)
        if (e.find("NewSegment") == 0) last = _atoi64(e.c_str() + 11);
    EXPECT_EQ(-kSecond, last);
}

}  // namespace
