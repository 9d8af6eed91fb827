// CBaseFilter, CSource and an unconnected CSourceStream: state changes, graph
// membership, pins by id, enumerators and their edges, and the IPin answers of a pin
// with no connection.
#include "base_support.h"

#include <string.h>

namespace {

// Exercises one test source filter through its COM interfaces and, where those cannot show a
// result, through the C++ object behind them. Each test starts with a new filter: m_filter holds a
// counted reference, while m_src is a plain pointer to the same object and keeps nothing alive.
// Pins, enumerators and filter pointers handed out by a call are released in the test, and several
// tests then compare reference counts, so a missed Release shows up as a wrong number. CEventGraph
// takes the place of a real graph where events and graph references have to be observed.
class FilterTest : public BaseTest {
protected:
    void SetUp() override {
        BaseTest::SetUp();
        // Emptied first, because the assignment below writes a raw pointer straight into the
        // holder through put().
        m_filter.reset();
        *m_filter.put() = NewTestSource(&m_src);
    }
    void TearDown() override {
        // The filter goes before the base fixture is torn down, the reverse of the order in SetUp.
        m_filter.reset();
        BaseTest::TearDown();
    }
    Ref<IBaseFilter> m_filter;
    CTestSource *m_src = NULL;
};

TEST_F(FilterTest, StateChangesWhileUnconnected) {
    FILTER_STATE fs;
    EXPECT_EQ(E_POINTER, m_filter->GetState(0, NULL));
    ASSERT_EQ(S_OK, m_filter->GetState(0, &fs));
    EXPECT_EQ(State_Stopped, fs);

    // Every transition; an unconnected pin starts no worker.
    struct Step {
        const char *name;
        // The lambdas capture nothing, so they convert to plain function pointers and the table
        // needs no wrapper type.
        HRESULT (*call)(IBaseFilter *);
        FILTER_STATE after;
    } steps[] = {
        {"pause", [](IBaseFilter *f) { return f->Pause(); }, State_Paused},
        {"run", [](IBaseFilter *f) { return f->Run(0); }, State_Running},
        {"pause again", [](IBaseFilter *f) { return f->Pause(); }, State_Paused},
        {"stop", [](IBaseFilter *f) { return f->Stop(); }, State_Stopped},
        {"stop again", [](IBaseFilter *f) { return f->Stop(); }, State_Stopped},
        {"run from stopped", [](IBaseFilter *f) { return f->Run(12345); }, State_Running},
        {"stop from running", [](IBaseFilter *f) { return f->Stop(); }, State_Stopped},
    };
    // The rows share one filter and depend on their order: each starts in the state the row before
    // left, so "run from stopped" relies on the two stops above it.
    for (const Step &s : steps) {
        EXPECT_EQ(S_OK, s.call(m_filter.get())) << s.name;
        ASSERT_EQ(S_OK, m_filter->GetState(0, &fs));
        EXPECT_EQ(s.after, fs) << s.name;
        EXPECT_FALSE(m_src->Stream()->ThreadExists()) << s.name;
    }
    // The stream logs its thread callbacks, so an empty log also rules out a worker that started
    // and ended between two ThreadExists checks.
    EXPECT_EQ(0u, m_src->Stream()->m_log.Lines().size());
}

TEST_F(FilterTest, ClassIdSyncSourceAndVendorInfo) {
    CLSID clsid;
    EXPECT_EQ(E_POINTER, m_filter->GetClassID(NULL));
    ASSERT_EQ(S_OK, m_filter->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(CLSID_BaseTestSource, clsid));

    // A non-null junk value, so that the NULL seen afterwards must have been written by
    // GetSyncSource.
    IReferenceClock *clock = reinterpret_cast<IReferenceClock *>(1);
    EXPECT_EQ(E_POINTER, m_filter->GetSyncSource(NULL));
    ASSERT_EQ(S_OK, m_filter->GetSyncSource(&clock));
    EXPECT_EQ(nullptr, clock);

    Ref<IReferenceClock> system;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemClock, NULL, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                     system.put_void()));
    // The clock's own count is not assumed to be 1; the checks below compare against this
    // baseline.
    ULONG refs = RefCount(system.get());
    ASSERT_EQ(S_OK, m_filter->SetSyncSource(system.get()));
    EXPECT_EQ(refs + 1, RefCount(system.get()));  // the filter holds it
    ASSERT_EQ(S_OK, m_filter->GetSyncSource(&clock));
    EXPECT_EQ(system.get(), clock);
    // GetSyncSource hands out a reference of its own. Without this Release the count after
    // SetSyncSource(NULL) would be refs + 1 instead of refs.
    clock->Release();
    ASSERT_EQ(S_OK, m_filter->SetSyncSource(NULL));
    EXPECT_EQ(refs, RefCount(system.get()));

    LPWSTR vendor = NULL;
    EXPECT_EQ(E_NOTIMPL, m_filter->QueryVendorInfo(&vendor));
}

// A graph that records the events it is sent.
class CEventGraph : public IFilterGraph, public IMediaEventSink {
public:
    // Both bases derive from IUnknown, so each answer needs an explicit cast. IUnknown is answered
    // through the IFilterGraph base, which gives the object a single identity pointer.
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
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_cRef)); }
    // Reaching zero deletes nothing, since the object lives on the test's stack; the count is
    // there only to be read.
    STDMETHODIMP_(ULONG) Release() override { return ULONG(InterlockedDecrement(&m_cRef)); }
    STDMETHODIMP AddFilter(IBaseFilter *, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter *) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters **) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter **) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin *, IPin *, const AM_MEDIA_TYPE *) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin *) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin *) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
    // Stores the parameters as received and frees none, so a test can compare them with what the
    // filter sent.
    STDMETHODIMP Notify(LONG code, LONG_PTR p1, LONG_PTR p2) override {
        m_events.push_back({code, p1, p2});
        return S_OK;
    }
    struct Event {
        LONG code;
        LONG_PTR p1, p2;
    };
    std::vector<Event> m_events;
    // Starts at 1 for the test itself, so a reading of 1 means that nobody else holds the graph.
    volatile LONG m_cRef = 1;
};

TEST_F(FilterTest, JoinFilterGraphKeepsNameGraphAndSinkWithoutReferences) {
    FILTER_INFO info;
    EXPECT_EQ(E_POINTER, m_filter->QueryFilterInfo(NULL));
    ASSERT_EQ(S_OK, m_filter->QueryFilterInfo(&info));
    EXPECT_EQ(0, info.achName[0]);
    EXPECT_EQ(nullptr, info.pGraph);
    EXPECT_EQ(E_NOTIMPL, m_src->NotifyEvent(EC_COMPLETE, S_OK, 0));  // no graph, no sink

    CEventGraph graph;
    ASSERT_EQ(S_OK, m_filter->JoinFilterGraph(&graph, L"Source one"));
    EXPECT_EQ(1, graph.m_cRef);  // weak: no reference kept
    ASSERT_EQ(S_OK, m_filter->QueryFilterInfo(&info));
    EXPECT_STREQ(L"Source one", info.achName);
    EXPECT_EQ(&graph, info.pGraph);
    EXPECT_EQ(2, graph.m_cRef);  // QueryFilterInfo hands out a reference
    // Gives back the reference from QueryFilterInfo; the final check for a count of 1 depends on
    // it.
    info.pGraph->Release();

    // Events go to the graph's sink; EC_COMPLETE names the filter when the sender
    // gave no second parameter.
    EXPECT_EQ(S_OK, m_src->NotifyEvent(EC_COMPLETE, S_OK, 0));
    EXPECT_EQ(S_OK, m_src->NotifyEvent(EC_ERRORABORT, E_FAIL, 0));
    EXPECT_EQ(S_OK, m_src->NotifyEvent(EC_COMPLETE, S_OK, 77));
    ASSERT_EQ(3u, graph.m_events.size());
    EXPECT_EQ(EC_COMPLETE, graph.m_events[0].code);
    // The first event was sent with 0 as its second parameter and arrives with the IBaseFilter
    // pointer in its place. The second keeps its 0 because its code is not EC_COMPLETE, and the
    // third keeps 77 because that is not zero.
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(m_filter.get()), graph.m_events[0].p2);
    EXPECT_EQ(EC_ERRORABORT, graph.m_events[1].code);
    // E_FAIL is negative, so it is sign-extended where LONG_PTR is wider than 32 bits; the cast
    // widens the expected value the same way.
    EXPECT_EQ(LONG_PTR(E_FAIL), graph.m_events[1].p1);
    EXPECT_EQ(0, graph.m_events[1].p2);
    EXPECT_EQ(77, graph.m_events[2].p2);

    // Leaving the graph must clear the name, the graph pointer and the sink together; the
    // NotifyEvent below returns E_NOTIMPL again once the sink is gone.
    ASSERT_EQ(S_OK, m_filter->JoinFilterGraph(NULL, NULL));
    ASSERT_EQ(S_OK, m_filter->QueryFilterInfo(&info));
    EXPECT_EQ(nullptr, info.pGraph);
    EXPECT_EQ(0, info.achName[0]);
    EXPECT_EQ(E_NOTIMPL, m_src->NotifyEvent(EC_COMPLETE, S_OK, 0));
    // Still 1 after joining, sending and leaving, so the sink was not kept as a counted reference
    // either.
    EXPECT_EQ(1, graph.m_cRef);
}

TEST_F(FilterTest, FindPinByName) {
    // Ids match exactly: a change of case or a trailing space is enough to miss.
    struct Row {
        const WCHAR *id;
        HRESULT expected;
    } rows[] = {{L"Out", S_OK}, {L"out", VFW_E_NOT_FOUND}, {L"", VFW_E_NOT_FOUND}, {L"Out ", VFW_E_NOT_FOUND}};
    for (const Row &row : rows) {
        // Junk again: a failed lookup has to overwrite it with NULL, not leave it alone.
        IPin *pin = reinterpret_cast<IPin *>(1);
        EXPECT_EQ(row.expected, m_filter->FindPin(row.id, &pin));
        if (row.expected == S_OK) {
            ASSERT_NE(nullptr, pin);
            EXPECT_EQ(static_cast<IPin *>(m_src->Stream()), pin);
            pin->Release();
        } else {
            EXPECT_EQ(nullptr, pin);
        }
    }
    EXPECT_EQ(E_POINTER, m_filter->FindPin(L"Out", NULL));
    // References to a pin count on its filter, so this also shows that the found pin was released
    // and that the call with NULL took nothing.
    EXPECT_EQ(1u, RefCount(m_filter.get()));
}

TEST_F(FilterTest, PinArrayGrowsAndShrinksWithItsPins) {
    EXPECT_EQ(1, m_src->GetPinCount());
    HRESULT hr = S_OK, earlier = E_ABORT;
    CTestStream *second, *third;
    {
        // Constructing a pin adds it to the filter's array, so the state lock is held meanwhile.
        CAutoLock lock(m_src->pStateLock());
        second = new CTestStream(&hr, m_src, L"Second");
        // A failure before the pin's construction stays: entering the pin is no success.
        third = new CTestStream(&earlier, m_src, L"Third");
    }
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(E_ABORT, earlier);
    // Removing the last of three pins leaves the others at their indexes: the stream at 0 and
    // second at 1.
    delete third;
    EXPECT_EQ(2, m_src->GetPinCount());
    EXPECT_EQ(second, m_src->GetPin(1));
    EXPECT_EQ(nullptr, m_src->GetPin(2));
    EXPECT_EQ(nullptr, m_src->GetPin(-1));
    EXPECT_EQ(1, m_src->FindPinNumber(second));
    EXPECT_EQ(0, m_src->FindPinNumber(m_src->Stream()));
    EXPECT_EQ(-1, m_src->FindPinNumber(NULL));
    delete second;  // takes itself out of the array
    EXPECT_EQ(1, m_src->GetPinCount());
    EXPECT_EQ(-1, m_src->FindPinNumber(second));
}

TEST_F(FilterTest, PinEnumeratorEdges) {
    // Two pins, so that counts above one mean something.
    HRESULT hr;
    CTestStream *second;
    {
        CAutoLock lock(m_src->pStateLock());
        second = new CTestStream(&hr, m_src, L"Second");
    }
    Ref<IEnumPins> e;
    EXPECT_EQ(E_POINTER, m_filter->EnumPins(NULL));
    ASSERT_EQ(S_OK, m_filter->EnumPins(e.put()));
    // Taken while e is alive, so its reference is included; the last check of the test expects one
    // less.
    ULONG filterRefs = RefCount(m_filter.get());

    IPin *pins[3] = {NULL, NULL, NULL};
    // Junk, so that a later 0 proves the count is written even when nothing is fetched.
    ULONG fetched = 99;
    EXPECT_EQ(E_POINTER, e->Next(1, NULL, &fetched));
    // With more than one asked for, S_FALSE alone would not tell the caller how many entries of
    // the array are valid.
    EXPECT_EQ(E_INVALIDARG, e->Next(2, pins, NULL));  // a count above 1 needs pcFetched
    EXPECT_EQ(S_OK, e->Next(0, pins, &fetched));
    EXPECT_EQ(0u, fetched);
    EXPECT_EQ(S_OK, e->Next(1, pins, NULL));  // one without pcFetched
    EXPECT_EQ(static_cast<IPin *>(m_src->Stream()), pins[0]);
    pins[0]->Release();
    // One of the two pins is already taken, so asking for three yields one. Only pins[0] carries a
    // new reference, and only it is released.
    EXPECT_EQ(S_FALSE, e->Next(3, pins, &fetched));  // fewer than asked
    EXPECT_EQ(1u, fetched);
    EXPECT_EQ(static_cast<IPin *>(second), pins[0]);
    pins[0]->Release();
    EXPECT_EQ(S_FALSE, e->Next(1, pins, &fetched));
    EXPECT_EQ(0u, fetched);

    EXPECT_EQ(S_OK, e->Reset());
    EXPECT_EQ(S_OK, e->Next(2, pins, &fetched));
    EXPECT_EQ(2u, fetched);
    pins[0]->Release();
    pins[1]->Release();

    EXPECT_EQ(S_OK, e->Reset());
    EXPECT_EQ(S_OK, e->Skip(1));
    Ref<IEnumPins> clone;
    EXPECT_EQ(E_POINTER, e->Clone(NULL));
    ASSERT_EQ(S_OK, e->Clone(clone.put()));
    // e stood at position 1 when cloned, so the clone's first pin is the second one.
    EXPECT_EQ(S_OK, clone->Next(1, pins, &fetched));  // the clone keeps the position
    EXPECT_EQ(static_cast<IPin *>(second), pins[0]);
    pins[0]->Release();
    EXPECT_EQ(S_FALSE, e->Skip(5));  // past the end
    EXPECT_EQ(S_FALSE, e->Next(1, pins, &fetched));
    EXPECT_EQ(0u, fetched);
    EXPECT_EQ(S_OK, e->Skip(0));

    // The pin list changes: every call but Reset is out of sync.
    e->Reset();
    // e was just reset and would have a pin to return, so the errors below come from the changed
    // list and not from reaching the end.
    delete second;
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Next(1, pins, &fetched));
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Skip(1));
    Ref<IEnumPins> stale;
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Clone(stale.put()));
    EXPECT_EQ(S_OK, e->Reset());
    // Reset has taken up the new list, which holds one pin: two asked for, one fetched.
    EXPECT_EQ(S_FALSE, e->Next(2, pins, &fetched));
    EXPECT_EQ(1u, fetched);
    pins[0]->Release();

    clone.reset();
    e.reset();
    EXPECT_EQ(filterRefs - 1, RefCount(m_filter.get()));  // each enumerator held the filter
}

TEST_F(FilterTest, UnconnectedPinAnswers) {
    Ref<IPin> pin(FirstPin(m_filter.get()));
    ASSERT_TRUE(pin);

    PIN_DIRECTION dir;
    EXPECT_EQ(E_POINTER, pin->QueryDirection(NULL));
    ASSERT_EQ(S_OK, pin->QueryDirection(&dir));
    EXPECT_EQ(PINDIR_OUTPUT, dir);

    LPWSTR id = NULL;
    ASSERT_EQ(S_OK, pin->QueryId(&id));
    EXPECT_STREQ(L"Out", id);
    // QueryId allocates the string with the COM task allocator, and the caller frees it.
    CoTaskMemFree(id);

    PIN_INFO info;
    ASSERT_EQ(S_OK, pin->QueryPinInfo(&info));
    EXPECT_STREQ(L"Out", info.achName);
    EXPECT_EQ(PINDIR_OUTPUT, info.dir);
    EXPECT_EQ(m_filter.get(), info.pFilter);
    info.pFilter->Release();

    IPin *peer = reinterpret_cast<IPin *>(1);
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pin->ConnectedTo(&peer));
    EXPECT_EQ(nullptr, peer);
    AM_MEDIA_TYPE mt;
    // Filled with a pattern so that the zero cbFormat and null pbFormat below must have been
    // written by the failing call. A caller can then free the type without touching a stray
    // pointer.
    memset(&mt, 0xAB, sizeof(mt));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pin->ConnectionMediaType(&mt));
    EXPECT_EQ(0u, mt.cbFormat);
    EXPECT_EQ(nullptr, mt.pbFormat);
    EXPECT_EQ(S_FALSE, pin->Disconnect());

    IPin *internal[1];
    ULONG n = 1;
    EXPECT_EQ(E_NOTIMPL, pin->QueryInternalConnections(internal, &n));

    // Input-side calls on an output pin.
    EXPECT_EQ(E_UNEXPECTED, pin->EndOfStream());
    EXPECT_EQ(E_UNEXPECTED, pin->BeginFlush());
    EXPECT_EQ(E_UNEXPECTED, pin->EndFlush());
    // Unlike the calls above, NewSegment succeeds on an output pin and stores its three values.
    EXPECT_EQ(S_OK, pin->NewSegment(10, 20, 1.5));
    EXPECT_EQ(10, m_src->Stream()->CurrentStartTime());
    EXPECT_EQ(20, m_src->Stream()->CurrentStopTime());
    EXPECT_EQ(1.5, m_src->Stream()->CurrentRate());

    // Delivery with no connection.
    CTestStream *s = m_src->Stream();
    EXPECT_EQ(VFW_E_NOT_CONNECTED, s->DeliverEndOfStream());
    EXPECT_EQ(VFW_E_NOT_CONNECTED, s->DeliverBeginFlush());
    EXPECT_EQ(VFW_E_NOT_CONNECTED, s->DeliverEndFlush());
    EXPECT_EQ(VFW_E_NOT_CONNECTED, s->DeliverNewSegment(0, 1, 1.0));
    IMediaSample *sample = reinterpret_cast<IMediaSample *>(1);
    // An output pin gets its allocator while connecting, so there is none to take a buffer from
    // yet.
    EXPECT_EQ(VFW_E_NO_ALLOCATOR, s->GetDeliveryBuffer(&sample, NULL, NULL, 0));
    EXPECT_EQ(nullptr, sample);

    EXPECT_EQ(2u, RefCount(m_filter.get()));  // ours and the pin reference
}

TEST_F(FilterTest, SourcePinOffersOneTypeAndAcceptsExactlyIt) {
    CTestStream *s = m_src->Stream();
    CMediaType mt;
    EXPECT_EQ(E_INVALIDARG, s->GetMediaType(-1, &mt));
    // A success code, so SUCCEEDED would not notice the end of the list; callers have to compare
    // with S_OK.
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, s->GetMediaType(1, &mt));
    ASSERT_EQ(S_OK, s->GetMediaType(0, &mt));
    // The size of a bare WAVEFORMATEX, with no extra bytes after it.
    EXPECT_EQ(18u, mt.cbFormat);

    Ref<IPin> pin(FirstPin(m_filter.get()));
    EXPECT_EQ(E_POINTER, pin->QueryAccept(NULL));

    struct Row {
        const char *proposal;
        void (*apply)(CMediaType &);
        // The two calls report a refusal differently: CheckMediaType fails with E_FAIL, while
        // QueryAccept turns that into S_FALSE. The row with a variable sample size passes both, so
        // those two fields take no part in the comparison.
        HRESULT check, accept;
    } rows[] = {
        {"the offered type", [](CMediaType &) {}, S_OK, S_OK},
        {"cbSize 18", [](CMediaType &m) { reinterpret_cast<WAVEFORMATEX *>(m.pbFormat)->cbSize = 18; }, E_FAIL,
         S_FALSE},
        {"48000 Hz", [](CMediaType &m) { reinterpret_cast<WAVEFORMATEX *>(m.pbFormat)->nSamplesPerSec = 48000; },
         E_FAIL, S_FALSE},
        {"no sample size, variable", [](CMediaType &m) { m.lSampleSize = 0; m.bFixedSizeSamples = FALSE; }, S_OK,
         S_OK},
        {"no format block", [](CMediaType &m) { m.ResetFormatBuffer(); }, E_FAIL, S_FALSE},
        {"float subtype", [](CMediaType &m) { m.subtype = MEDIASUBTYPE_IEEE_FLOAT; }, E_FAIL, S_FALSE},
    };
    for (const Row &row : rows) {
        // A fresh copy with its own format block for each row, so one row's edit reaches neither
        // mt nor the next row.
        CMediaType proposal(mt);
        row.apply(proposal);
        EXPECT_EQ(row.check, s->CheckMediaType(&proposal)) << row.proposal;
        EXPECT_EQ(row.accept, pin->QueryAccept(&proposal)) << row.proposal;
    }
}

TEST_F(FilterTest, MediaTypeEnumeratorEdges) {
    Ref<IPin> pin(FirstPin(m_filter.get()));
    Ref<IEnumMediaTypes> e;
    EXPECT_EQ(E_POINTER, pin->EnumMediaTypes(NULL));
    ASSERT_EQ(S_OK, pin->EnumMediaTypes(e.put()));

    AM_MEDIA_TYPE *types[3] = {NULL, NULL, NULL};
    ULONG fetched = 99;
    EXPECT_EQ(E_INVALIDARG, e->Next(2, types, NULL));
    EXPECT_EQ(S_OK, e->Next(0, types, &fetched));
    EXPECT_EQ(0u, fetched);
    EXPECT_EQ(S_FALSE, e->Next(3, types, &fetched));
    // Stops the test here on a wrong count, as types[0] is dereferenced below.
    ASSERT_EQ(1u, fetched);
    CMediaType offered;
    m_src->Stream()->GetMediaType(&offered);
    EXPECT_TRUE(CMediaType(*types[0]) == offered);
    EXPECT_NE(offered.pbFormat, types[0]->pbFormat);  // the caller's own copy
    // Frees the format block and the structure itself; both belong to the caller.
    DeleteMediaType(types[0]);

    EXPECT_EQ(S_OK, e->Reset());
    // Skipping exactly to the end succeeds, whereas Skip(2) over a single type below gives
    // S_FALSE.
    EXPECT_EQ(S_OK, e->Skip(1));
    EXPECT_EQ(S_FALSE, e->Next(1, types, &fetched));
    EXPECT_EQ(0u, fetched);
    EXPECT_EQ(S_OK, e->Reset());
    EXPECT_EQ(S_FALSE, e->Skip(2));

    e->Reset();
    Ref<IEnumMediaTypes> clone;
    ASSERT_EQ(S_OK, e->Clone(clone.put()));
    EXPECT_EQ(S_OK, clone->Next(1, types, NULL));
    DeleteMediaType(types[0]);

    m_src->Stream()->IncrementTypeVersion();  // the pin's list of types changed
    // e is at the start with a type left to give, so only the version change can cause this error.
    // Reset takes up the new version, and the same type is offered again.
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Next(1, types, &fetched));
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, e->Skip(1));
    EXPECT_EQ(S_OK, e->Reset());
    EXPECT_EQ(S_OK, e->Next(1, types, &fetched));
    DeleteMediaType(types[0]);
}

}  // namespace
