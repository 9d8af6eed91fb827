// Renders one file through a DirectShow graph with no reference clock, as fast as the
// graph runs, and prints how fast that was: seconds of audio per second of wall time,
// and CPU seconds of this process (all its threads; not Wine's server) per hour of audio.
//
//   graph_render.exe sarvel FILE MODULE [sink]   the project's filter, loaded from MODULE
//   graph_render.exe wine FILE [sink]            Wine's File Source (Async.) and whatever
//                                                the graph manager connects after it (the
//                                                WAVE Parser for a WAV file, MPEG filters
//                                                for MP3)
//
// The audio goes into a Sample Grabber (which only counts bytes) and a Null Renderer,
// or with `sink` into a renderer of this program that counts bytes and returns at once:
// what is left is the cost of the source itself and of the allocator's buffers.
//
// Exit status: 0 figures printed, 1 that path does not work here (the reason is printed).
// Built by bench/bench_graph.sh with mingw-w64, outside CMake: bench/CMakeLists.txt
// builds only native programs.
#include <initguid.h>

#include <dshow.h>
#include <qedit.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "IRADUZU3Zuruva.h"
#include "comptr.h"
#include "grabbercb.h"

// In strmiids, but not declared by the headers.
extern "C" const CLSID CLSID_SampleGrabber;
extern "C" const CLSID CLSID_NullRenderer;

namespace {

// Prints the reason and returns 1, so that Run can end with `return Fail(...)` and wmain passes
// that 1 on as the exit status.
int Fail(const wchar_t *what, HRESULT hr) {
    wprintf(L"  not measured: %ls (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    return 1;
}

std::wstring ModuleOf(IUnknown *object);

// Run hands this to the Sample Grabber. The fields are written during streaming and read by Run
// after its event loop, hence volatile; nothing here takes a lock, so only one thread may deliver
// at a time.
class Counter : public StackGrabberCallback {
public:
    STDMETHODIMP SampleCB(double, IMediaSample *s) override {
        long n = s->GetActualDataLength();
        // The test comes before the cast: a negative length turned into ULONGLONG would add an
        // enormous number. An empty sample still counts as a sample.
        if (n > 0) bytes += ULONGLONG(n);
        samples++;
        thread = GetCurrentThreadId();
        return S_OK;
    }
    volatile ULONGLONG bytes = 0;
    volatile LONG samples = 0;
    volatile DWORD thread = 0;
};

// A named event is a request that names itself in a server debug log
// (WINEDEBUG=+server): it marks where the run starts and ends there.
void MarkServerLog(const wchar_t *name) {
    HANDLE h = CreateEventW(NULL, TRUE, FALSE, name);
    if (h) CloseHandle(h);
}


// A renderer that never waits: Receive counts the bytes and returns. Stopped, paused
// and running are all the same to it; the end of the stream sets an event.
class NeverWaitingSink : public IBaseFilter, public IPin, public IMemInputPin {
public:
    NeverWaitingSink() : done(CreateEventW(NULL, TRUE, FALSE, NULL)) {}
    ~NeverWaitingSink() {
        CloseHandle(done);
        CoTaskMemFree(mt_.pbFormat);
    }
    HANDLE done;
    volatile ULONGLONG bytes = 0;
    volatile LONG samples = 0;
    volatile DWORD thread = 0;  // the one that delivers
    WAVEFORMATEX format{};
    std::wstring allocator = L"none";  // the module of the allocator upstream chose
    IPin *pin() { return this; }

    // IUnknown: the object lives on its owner's stack, longer than the graph.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        // IUnknown is answered with the IBaseFilter subobject every time, whichever interface the
        // caller asks through, because COM compares IUnknown pointers to decide whether two
        // interfaces belong to one object.
        if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter)
            *ppv = static_cast<IBaseFilter *>(this);
        else if (riid == IID_IPin)
            *ppv = static_cast<IPin *>(this);
        else if (riid == IID_IMemInputPin)
            *ppv = static_cast<IMemInputPin *>(this);
        else {
            *ppv = NULL;
            return E_NOINTERFACE;
        }
        // No AddRef is needed before returning, since the counts below are constants.
        return S_OK;
    }
    // Constant counts: neither function changes anything or deletes the object, so unbalanced
    // calls do no harm, but the object has to stay alive until the graph has let go of it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // IBaseFilter
    STDMETHODIMP GetClassID(CLSID *p) override {
        // The class ID is all zeros, as this filter is not registered and cannot be created by ID.
        ZeroMemory(p, sizeof(*p));
        return S_OK;
    }
    STDMETHODIMP Stop() override {
        state_ = State_Stopped;
        return S_OK;
    }
    STDMETHODIMP Pause() override {
        state_ = State_Paused;
        return S_OK;
    }
    STDMETHODIMP Run(REFERENCE_TIME) override {
        state_ = State_Running;
        return S_OK;
    }
    // The timeout is ignored because Stop, Pause and Run finish their change of state before they
    // return; there is never a transition to wait for.
    STDMETHODIMP GetState(DWORD, FILTER_STATE *s) override {
        *s = state_;
        return S_OK;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock *) override { return S_OK; }
    STDMETHODIMP GetSyncSource(IReferenceClock **c) override {
        *c = NULL;
        return S_OK;
    }
    STDMETHODIMP EnumPins(IEnumPins **pp) override;
    // Any name gives the one pin; the name is not looked at.
    STDMETHODIMP FindPin(LPCWSTR, IPin **pp) override {
        *pp = this;
        return S_OK;
    }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *info) override {
        wcscpy(info->achName, L"Never-waiting sink");
        info->pGraph = graph_;
        // The caller releases the pointer it gets in FILTER_INFO, so a reference is taken for it,
        // unlike the uncounted graph_ itself.
        if (graph_) graph_->AddRef();
        return S_OK;
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph *g, LPCWSTR) override {
        graph_ = g;  // not counted: the graph holds this filter
        return S_OK;
    }
    STDMETHODIMP QueryVendorInfo(LPWSTR *) override { return E_NOTIMPL; }

    // IPin: takes 16-bit PCM of any layout.
    STDMETHODIMP Connect(IPin *, const AM_MEDIA_TYPE *) override { return E_UNEXPECTED; }
    STDMETHODIMP ReceiveConnection(IPin *from, const AM_MEDIA_TYPE *mt) override {
        if (peer_) return VFW_E_ALREADY_CONNECTED;
        // QueryAccept refuses with S_FALSE, which is a success code, so SUCCEEDED would let every
        // type through.
        if (QueryAccept(mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
        peer_ = from;
        peer_->AddRef();
        // Disconnect leaves the old format block in place, so a second connection has to free it
        // here before the structure is overwritten.
        CoTaskMemFree(mt_.pbFormat);
        // The structure copy also copies two pointers that belong to the caller. pUnk is dropped,
        // since no reference was taken, and pbFormat is replaced by a block of this object's own,
        // which the destructor frees.
        mt_ = *mt;
        mt_.pUnk = NULL;
        mt_.pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(mt->cbFormat));
        memcpy(mt_.pbFormat, mt->pbFormat, mt->cbFormat);
        // Sixteen bytes reach through wBitsPerSample, the part that QueryAccept has checked to be
        // present; cbSize is not copied and stays 0.
        memcpy(&format, mt->pbFormat, 16);
        return S_OK;
    }
    STDMETHODIMP Disconnect() override {
        if (!peer_) return S_FALSE;
        peer_->Release();
        peer_ = NULL;
        return S_OK;
    }
    // The pointer is written before the test, so an unconnected pin returns NULL together with the
    // error.
    STDMETHODIMP ConnectedTo(IPin **pp) override {
        *pp = peer_;
        if (!peer_) return VFW_E_NOT_CONNECTED;
        peer_->AddRef();
        return S_OK;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *mt) override {
        if (!peer_) return VFW_E_NOT_CONNECTED;
        *mt = mt_;
        // The caller owns the returned type and frees its format block, so it gets a copy and not
        // the block that mt_ points to.
        mt->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(mt_.cbFormat));
        memcpy(mt->pbFormat, mt_.pbFormat, mt_.cbFormat);
        return S_OK;
    }
    STDMETHODIMP QueryPinInfo(PIN_INFO *info) override {
        // The caller will release this pointer; with constant counts no matching AddRef is needed.
        info->pFilter = this;
        info->dir = PINDIR_INPUT;
        wcscpy(info->achName, L"In");
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION *d) override {
        *d = PINDIR_INPUT;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR *id) override {
        *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(L"In")));
        wcscpy(*id, L"In");
        return S_OK;
    }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *mt) override {
        // The order of the tests matters: the pointers and the size are checked before
        // wBitsPerSample is read, which occupies bytes 14 and 15 of the format block and so needs
        // cbFormat of at least 16.
        bool pcm = mt && mt->majortype == MEDIATYPE_Audio && mt->subtype == MEDIASUBTYPE_PCM &&
                   mt->formattype == FORMAT_WaveFormatEx && mt->cbFormat >= 16 && mt->pbFormat &&
                   reinterpret_cast<const WAVEFORMATEX *>(mt->pbFormat)->wBitsPerSample == 16;
        return pcm ? S_OK : S_FALSE;
    }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin **, ULONG *) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override {
        // This event is how Run learns of the end; no EC_COMPLETE is sent to the graph from here.
        SetEvent(done);
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    // IMemInputPin: the upstream pin brings its own allocator.
    STDMETHODIMP GetAllocator(IMemAllocator **pp) override {
        *pp = NULL;
        return VFW_E_NO_ALLOCATOR;
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator *a, BOOL) override {
        allocator = ModuleOf(a);
        return S_OK;
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample *s) override {
        long n = s->GetActualDataLength();
        if (n > 0) bytes += ULONGLONG(n);
        samples++;
        thread = GetCurrentThreadId();
        return S_OK;
    }
    STDMETHODIMP ReceiveMultiple(IMediaSample **s, long count, long *done_count) override {
        for (*done_count = 0; *done_count < count; ++*done_count) Receive(s[*done_count]);
        return S_OK;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

private:
    FILTER_STATE state_ = State_Stopped;
    IFilterGraph *graph_ = NULL;
    // A counted reference, taken in ReceiveConnection and given back in Disconnect; NULL means not
    // connected.
    IPin *peer_ = NULL;
    // Describes the current connection only while peer_ is set; the format block is owned by this
    // object.
    AM_MEDIA_TYPE mt_{};
};

// The sink's one pin, once.
class OnePin final : public IEnumPins {
public:
    explicit OnePin(IPin *pin) : pin_(pin) {}
    virtual ~OnePin() = default;
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (riid == IID_IUnknown || riid == IID_IEnumPins) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&refs_); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return ULONG(n);
    }
    // S_OK only if as many pins were delivered as asked for: on a fresh enumerator Next(1) gives
    // the pin and S_OK, a second Next(1) gives none and S_FALSE, and Next(2) gives one pin with
    // S_FALSE.
    STDMETHODIMP Next(ULONG n, IPin **out, ULONG *fetched) override {
        ULONG got = 0;
        if (n > 0 && !given_) {
            out[0] = pin_;
            pin_->AddRef();
            given_ = true;
            got = 1;
        }
        if (fetched) *fetched = got;
        return got == n ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG n) override {
        if (n == 0) return S_OK;
        bool had = !given_;
        given_ = true;
        // Skip(1) on a fresh enumerator is S_OK; Skip(2) goes past the end, so it returns S_FALSE
        // and leaves nothing to enumerate.
        return had && n == 1 ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        given_ = false;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumPins **pp) override {
        OnePin *c = new OnePin(pin_);
        // The copy continues from the same position, so a clone of a used-up enumerator is used up
        // too.
        c->given_ = given_;
        *pp = c;
        return S_OK;
    }

private:
    IPin *pin_;
    bool given_ = false;
    LONG refs_ = 1;
};

// Defined here because it needs the complete OnePin. The new enumerator's first reference passes
// to the caller.
STDMETHODIMP NeverWaitingSink::EnumPins(IEnumPins **pp) {
    *pp = new OnePin(static_cast<IPin *>(this));
    return S_OK;
}

// Finds the first pin of the wanted direction, connected or not. On failure *out is left alone, so
// callers that start with an empty ComPtr can test the pointer instead of the result.
HRESULT FirstPin(IBaseFilter *f, PIN_DIRECTION dir, IPin **out) {
    ComPtr<IEnumPins> pins;
    HRESULT hr = f->EnumPins(pins.Out());
    if (FAILED(hr)) return hr;
    IPin *pin = NULL;
    while (pins->Next(1, &pin, NULL) == S_OK) {
        PIN_DIRECTION d;
        // The reference from Next goes to the caller with the matching pin; pins that do not match
        // are released before the next one is fetched.
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) {
            *out = pin;
            return S_OK;
        }
        pin->Release();
    }
    return VFW_E_NOT_FOUND;
}

// The module that implements an object: the allocator of a connection, told apart by
// where its code lies (the filter's own module, or quartz.dll for the run time's).
std::wstring ModuleOf(IUnknown *object) {
    HMODULE m = NULL;
    wchar_t path[MAX_PATH] = L"?";
    if (object && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                     *reinterpret_cast<LPCWSTR *>(object), &m))
        GetModuleFileNameW(m, path, MAX_PATH);
    const wchar_t *name = wcsrchr(path, L'\\');
    return name ? name + 1 : path;
}

// The allocator the source's connection ended up with, as the input pin knows it.
std::wstring AllocatorOf(IPin *in) {
    ComPtr<IMemInputPin> input;
    ComPtr<IMemAllocator> alloc;
    if (FAILED(in->QueryInterface(IID_IMemInputPin, input.OutVoid())) || FAILED(input->GetAllocator(alloc.Out())))
        return L"none";
    return ModuleOf(alloc.Get());
}

// Kernel plus user time of the process. A FILETIME counts units of 100 ns in two 32-bit halves,
// hence the shift and the division by 1e7: high 1 and low 0 is 4294967296 units, about 429.5 s.
double CpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto s = [](const FILETIME &t) {
        return double((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return s(kernel) + s(user);
}

// The counter starts at an arbitrary point, so only the difference of two calls means anything.
double WallSeconds() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(f.QuadPart);
}

int Run(const std::wstring &kind, const std::wstring &file, const std::wstring &module, bool own_sink) {
    NeverWaitingSink own;  // before the graph, which outlives it otherwise
    ComPtr<IGraphBuilder> graph;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.OutVoid());
    if (FAILED(hr)) return Fail(L"no filter graph manager", hr);

    ComPtr<IBaseFilter> source;
    if (kind == L"sarvel") {
        HMODULE ax = LoadLibraryExW(module.c_str(), NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!ax) return Fail(L"cannot load the filter module", HRESULT_FROM_WIN32(GetLastError()));
        typedef HRESULT(STDAPICALLTYPE * GetClassObjectFn)(REFCLSID, REFIID, void **);
        GetClassObjectFn get =
            reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void *>(GetProcAddress(ax, "DllGetClassObject")));
        ComPtr<IClassFactory> factory;
        hr = get ? get(CLSID_RA3Verodu, IID_IClassFactory, factory.OutVoid()) : E_NOINTERFACE;
        if (SUCCEEDED(hr)) hr = factory->CreateInstance(NULL, IID_IBaseFilter, source.OutVoid());
        if (FAILED(hr)) return Fail(L"cannot create the filter", hr);
    } else {
        hr = CoCreateInstance(CLSID_AsyncReader, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.OutVoid());
        if (FAILED(hr)) return Fail(L"no File Source (Async.)", hr);
    }
    ComPtr<IFileSourceFilter> load;
    hr = source->QueryInterface(IID_IFileSourceFilter, load.OutVoid());
    if (SUCCEEDED(hr)) hr = load->Load(file.c_str(), NULL);
    if (FAILED(hr)) return Fail(L"the source does not load the file", hr);
    hr = graph->AddFilter(source.Get(), L"Source");
    if (FAILED(hr)) return Fail(L"AddFilter(source)", hr);
    ComPtr<IPin> out;
    FirstPin(source.Get(), PINDIR_OUTPUT, out.Out());
    if (!out) return Fail(L"the source has no output pin", VFW_E_NOT_FOUND);
    // Our filter connects directly; after Wine's file source the graph manager inserts
    // the parser (and decoder) that the file needs.
    auto connect = [&](IPin *in) {
        hr = kind == L"sarvel" ? graph->ConnectDirect(out.Get(), in, NULL) : graph->Connect(out.Get(), in);
        if (FAILED(hr))
            return Fail(kind == L"sarvel" ? L"the source does not connect"
                                          : L"no parser for the file (Wine's need the 32-bit GStreamer base and good "
                                            L"plugins)",
                        hr);
        return 0;
    };

    Counter counter;
    std::wstring allocator = L"the sink's own";
    ComPtr<IBaseFilter> grabber, sink;
    ComPtr<ISampleGrabber> grab;
    WAVEFORMATEX wfx;
    ZeroMemory(&wfx, sizeof(wfx));
    if (own_sink) {
        graph->AddFilter(&own, L"Sink");
        if (connect(own.pin())) return 1;
        allocator = own.allocator;
        wfx = own.format;
    } else {
        hr = CoCreateInstance(CLSID_SampleGrabber, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, grabber.OutVoid());
        if (SUCCEEDED(hr)) hr = grabber->QueryInterface(IID_ISampleGrabber, grab.OutVoid());
        if (FAILED(hr)) return Fail(L"no Sample Grabber", hr);
        AM_MEDIA_TYPE want;
        ZeroMemory(&want, sizeof(want));
        want.majortype = MEDIATYPE_Audio;
        want.subtype = MEDIASUBTYPE_PCM;
        grab->SetMediaType(&want);
        grab->SetBufferSamples(FALSE);
        grab->SetCallback(&counter, 0);
        graph->AddFilter(grabber.Get(), L"Grabber");
        hr = CoCreateInstance(CLSID_NullRenderer, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, sink.OutVoid());
        if (FAILED(hr)) return Fail(L"no Null Renderer", hr);
        graph->AddFilter(sink.Get(), L"Null Renderer");
        ComPtr<IPin> grabIn, grabOut, sinkIn;
        FirstPin(grabber.Get(), PINDIR_INPUT, grabIn.Out());
        FirstPin(grabber.Get(), PINDIR_OUTPUT, grabOut.Out());
        FirstPin(sink.Get(), PINDIR_INPUT, sinkIn.Out());
        if (!grabIn || !grabOut || !sinkIn) return Fail(L"a filter lacks a pin", VFW_E_NOT_FOUND);
        if (connect(grabIn.Get())) return 1;
        allocator = AllocatorOf(grabIn.Get());
        hr = graph->ConnectDirect(grabOut.Get(), sinkIn.Get(), NULL);
        if (FAILED(hr)) return Fail(L"the grabber does not connect to the renderer", hr);
        AM_MEDIA_TYPE mt;
        ZeroMemory(&mt, sizeof(mt));
        if (SUCCEEDED(grab->GetConnectedMediaType(&mt)) && mt.cbFormat >= 16 && mt.pbFormat)
            memcpy(&wfx, mt.pbFormat, 16);
        CoTaskMemFree(mt.pbFormat);
    }
    if (!wfx.nBlockAlign || !wfx.nSamplesPerSec) return Fail(L"no PCM format at the sink", E_UNEXPECTED);

    ComPtr<IMediaFilter> mediaFilter;
    graph->QueryInterface(IID_IMediaFilter, mediaFilter.OutVoid());
    if (mediaFilter) mediaFilter->SetSyncSource(NULL);
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    graph->QueryInterface(IID_IMediaControl, control.OutVoid());
    graph->QueryInterface(IID_IMediaEvent, events.OutVoid());
    if (!control || !events) return Fail(L"no IMediaControl or IMediaEvent", E_NOINTERFACE);

    MarkServerLog(L"graph-render-run-begins");
    double cpu0 = CpuSeconds(), wall0 = WallSeconds();
    hr = control->Run();
    if (FAILED(hr)) return Fail(L"the graph does not run", hr);
    for (bool done = false; !done;) {
        // The own sink is no renderer the graph manager counts: its end is its event.
        if (own_sink && WaitForSingleObject(own.done, 0) == WAIT_OBJECT_0) break;
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        hr = events->GetEvent(&code, &p1, &p2, own_sink ? 10 : 100);
        if (hr == E_ABORT) continue;
        if (FAILED(hr)) return Fail(L"lost the graph's events", hr);
        if (code == EC_COMPLETE) done = true;
        if (code == EC_ERRORABORT || code == EC_USERABORT) {
            control->Stop();
            return Fail(L"the stream failed", HRESULT(p1));
        }
        events->FreeEventParams(code, p1, p2);
    }
    double wall = WallSeconds() - wall0, cpu = CpuSeconds() - cpu0;
    MarkServerLog(L"graph-render-run-ends");
    control->Stop();
    if (grab) grab->SetCallback(NULL, 0);

    double audio = double(own_sink ? own.bytes : counter.bytes) / wfx.nBlockAlign / wfx.nSamplesPerSec;
    wprintf(L"  %-7ls %-8ls %9.1f s of audio (%u ch, %lu Hz) in %7.2f s: %7.1f x realtime, %6.2f CPU s, "
            L"%6.2f CPU s per hour of audio\n",
            kind.c_str(), own_sink ? L"own sink" : L"grabber", audio, unsigned(wfx.nChannels),
            static_cast<unsigned long>(wfx.nSamplesPerSec), wall, wall > 0 ? audio / wall : 0.0, cpu,
            audio > 0 ? cpu * 3600.0 / audio : 0.0);
    wprintf(L"          %ld samples delivered by thread %04lx, allocator of %ls\n",
            long(own_sink ? own.samples : counter.samples),
            static_cast<unsigned long>(own_sink ? own.thread : counter.thread), allocator.c_str());
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    const bool ours = argc > 1 && std::wstring(argv[1]) == L"sarvel";
    // `sarvel` takes FILE and MODULE in argv[2] and argv[3], so `sink` would be argv[4]; `wine`
    // has no MODULE, so it would be argv[3].
    const int extra = ours ? 4 : 3;  // index of the optional `sink`
    // argc equal to extra means no `sink`, one more means that the last word must be exactly
    // `sink`. Any first word other than `sarvel` is handled as `wine`.
    if (argc < extra || argc > extra + 1 || (argc == extra + 1 && std::wstring(argv[extra]) != L"sink")) {
        fwprintf(stderr, L"usage: graph_render sarvel FILE MODULE [sink] | graph_render wine FILE [sink]\n");
        return 2;
    }
    CoInitializeEx(NULL, COINIT_MULTITHREADED);
    // All COM pointers are locals of Run, so they are released before CoUninitialize is called.
    int rc = Run(argv[1], argv[2], ours ? argv[3] : L"", argc == extra + 1);
    CoUninitialize();
    fflush(stdout);
    return rc;
}
