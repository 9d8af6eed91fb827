// A C++ host of the Sarvel MP3 Source filter that sees every sample it delivers: the
// filter, a Sample Grabber whose callback counts the audio, and a Null Renderer, with
// no clock, so that the file is decoded as fast as the filter goes. It seeks to the
// middle, reads the graph's events one by one until the stream completes or fails,
// and prints how many frames reached the callback.
//
//   grabber_host FILE
//
// Built from the folder of the unpacked package (win32; for win64 take x86_64-w64-mingw32
// and /machine:x64):
//   mingw-w64: i686-w64-mingw32-g++ -municode -static examples/grabber_host.cpp -Iinclude
//                -lstrmiids -luuid -lole32 -o grabber_host.exe
//   MSVC:      cl /EHsc /Iinclude examples\grabber_host.cpp strmiids.lib ole32.lib
//
// The Sample Grabber is qedit.dll's, which Windows still ships. mingw-w64 has its
// header, qedit.h; recent Windows SDKs have none, so under MSVC this file declares the
// two interfaces it uses itself, with their documented identifiers and method order.
// -municode (mingw-w64) makes wmain the entry point; MSVC takes it as it is.
#include <dshow.h>

#include <cstdio>

#if defined(__has_include)
#if __has_include(<qedit.h>)
#include <qedit.h>
#define SARVEL_HAVE_QEDIT 1
#endif
#endif

#include "IRADUZU3Zuruva.h"

#ifndef SARVEL_HAVE_QEDIT
MIDL_INTERFACE("0579154A-2B53-4994-B0D0-E773148EFF85")
ISampleGrabberCB : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE SampleCB(double SampleTime, IMediaSample *pSample) = 0;
    virtual HRESULT STDMETHODCALLTYPE BufferCB(double SampleTime, BYTE *pBuffer, long BufferLen) = 0;
};
MIDL_INTERFACE("6B652FFF-11FE-4FCE-92AD-0266B5D7C78F")
ISampleGrabber : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE SetOneShot(BOOL OneShot) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaType(const AM_MEDIA_TYPE *pType) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE *pType) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBufferSamples(BOOL BufferThem) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentBuffer(long *pBufferSize, long *pBuffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentSample(IMediaSample **ppSample) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCallback(ISampleGrabberCB *pCallback, long WhichMethodToCallback) = 0;
};
static const IID IID_ISampleGrabber = {0x6b652fff, 0x11fe, 0x4fce, {0x92, 0xad, 0x02, 0x66, 0xb5, 0xd7, 0xc7, 0x8f}};
static const IID IID_ISampleGrabberCB = {0x0579154a, 0x2b53, 0x4994, {0xb0, 0xd0, 0xe7, 0x73, 0x14, 0x8e, 0xff, 0x85}};
#endif

// {C1F400A0-3F08-11D3-9F0B-006008039E37} and {C1F400A4-...}: qedit.dll's Sample Grabber
// and Null Renderer. Older mingw-w64 headers declare neither, newer ones (and some
// SDKs) declare them as CLSID_SampleGrabber and CLSID_NullRenderer: names of this
// program's own clash with no header's.
static const GUID kSampleGrabberClass = {0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
static const GUID kNullRendererClass = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

namespace {

// Releases what it holds when it goes out of scope.
template <class T>
struct Ref {
    T *p = nullptr;
    ~Ref() { if (p) p->Release(); }
    void **Out() { return reinterpret_cast<void **>(&p); }
    T *operator->() const { return p; }
};

// The Sample Grabber's callback: called on the filter's worker thread, once per
// sample, in delivery order. It only counts; it must never stop the graph.
class Counter : public ISampleGrabberCB {
public:
    LONGLONG bytes = 0;
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB *>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // It lives on main's stack, longer than the graph that holds it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample *sample) override {
        long n = sample->GetActualDataLength();
        if (n > 0) bytes += n;
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE *, long) override { return S_OK; }
};

int Fail(const char *what, HRESULT hr) {
    std::fprintf(stderr, "grabber_host: %s (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    return 1;
}

// Adds a filter of the given class to the graph.
HRESULT AddFilter(IGraphBuilder *graph, REFCLSID clsid, const wchar_t *name, IBaseFilter **out) {
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void **>(out));
    return SUCCEEDED(hr) ? graph->AddFilter(*out, name) : hr;
}

// The first pin of the filter that has the given direction.
HRESULT FindPin(IBaseFilter *filter, PIN_DIRECTION want, IPin **out) {
    Ref<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(&pins.p);
    if (FAILED(hr)) return hr;
    IPin *pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION dir;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == want) {
            *out = pin;
            return S_OK;
        }
        pin->Release();
    }
    return VFW_E_NOT_FOUND;
}

// Connects the first output pin of one filter to the first input pin of the next.
HRESULT Connect(IGraphBuilder *graph, IBaseFilter *from, IBaseFilter *to) {
    Ref<IPin> out, in;
    HRESULT hr = FindPin(from, PINDIR_OUTPUT, &out.p);
    if (SUCCEEDED(hr)) hr = FindPin(to, PINDIR_INPUT, &in.p);
    return SUCCEEDED(hr) ? graph->Connect(out.p, in.p) : hr;
}

int Play(const wchar_t *path) {
    Ref<IGraphBuilder> graph;
    Ref<IBaseFilter> source, grabber, sink;
    Ref<IFileSourceFilter> file;
    Ref<ISampleGrabber> grab;
    Counter counter;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.Out());
    if (FAILED(hr)) return Fail("no filter graph manager", hr);
    hr = AddFilter(graph.p, CLSID_RA3Verodu, L"Sarvel MP3 Source", &source.p);
    if (FAILED(hr)) return Fail("the filter is not registered", hr);
    hr = source->QueryInterface(IID_IFileSourceFilter, file.Out());
    if (SUCCEEDED(hr)) hr = file->Load(path, nullptr);
    if (FAILED(hr)) return Fail("the file does not load", hr);

    // The grabber takes audio/PCM only, the one type the filter offers; the callback
    // gets each sample as the filter delivered it.
    hr = AddFilter(graph.p, kSampleGrabberClass, L"Sample Grabber", &grabber.p);
    if (SUCCEEDED(hr)) hr = grabber->QueryInterface(IID_ISampleGrabber, grab.Out());
    if (SUCCEEDED(hr)) {
        AM_MEDIA_TYPE mt;
        ZeroMemory(&mt, sizeof(mt));
        mt.majortype = MEDIATYPE_Audio;
        mt.subtype = MEDIASUBTYPE_PCM;
        hr = grab->SetMediaType(&mt);
    }
    if (SUCCEEDED(hr)) hr = grab->SetBufferSamples(FALSE);
    if (SUCCEEDED(hr)) hr = grab->SetCallback(&counter, 0);  // 0: SampleCB
    if (SUCCEEDED(hr)) hr = AddFilter(graph.p, kNullRendererClass, L"Null Renderer", &sink.p);
    if (SUCCEEDED(hr)) hr = Connect(graph.p, source.p, grabber.p);
    if (SUCCEEDED(hr)) hr = Connect(graph.p, grabber.p, sink.p);
    if (FAILED(hr)) return Fail("cannot build the graph", hr);
    AM_MEDIA_TYPE type;
    hr = grab->GetConnectedMediaType(&type);
    if (FAILED(hr)) return Fail("no connected type", hr);
    WORD frame = type.pbFormat ? reinterpret_cast<WAVEFORMATEX *>(type.pbFormat)->nBlockAlign : 0;
    CoTaskMemFree(type.pbFormat);
    if (type.pUnk) type.pUnk->Release();

    Ref<IMediaFilter> timing;
    hr = graph->QueryInterface(IID_IMediaFilter, timing.Out());
    if (SUCCEEDED(hr)) hr = timing->SetSyncSource(nullptr);
    if (FAILED(hr)) return Fail("cannot remove the clock", hr);

    Ref<IMediaSeeking> seeking;
    LONGLONG duration = 0;
    hr = graph->QueryInterface(IID_IMediaSeeking, seeking.Out());
    if (SUCCEEDED(hr)) hr = seeking->GetDuration(&duration);
    LONGLONG start = duration / 2;  // in 100-ns units
    if (SUCCEEDED(hr))
        hr = seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    if (FAILED(hr)) return Fail("cannot seek", hr);
    std::printf("duration: %.3f s\n", duration / 1e7);
    std::printf("start: %.3f s\n", start / 1e7);

    // The events one by one: EC_COMPLETE when the stream has been delivered to its end;
    // EC_ERRORABORT (the filter's failure, its HRESULT first), EC_USERABORT or
    // EC_STREAM_ERROR_STOPPED when it ended otherwise. Each event's parameters are freed.
    Ref<IMediaControl> control;
    Ref<IMediaEvent> events;
    hr = graph->QueryInterface(IID_IMediaControl, control.Out());
    if (SUCCEEDED(hr)) hr = graph->QueryInterface(IID_IMediaEvent, events.Out());
    if (SUCCEEDED(hr)) hr = control->Run();
    if (FAILED(hr)) return Fail("the graph does not run", hr);
    int rc = -1;
    for (int waited = 0; rc < 0 && waited < 60000; waited += 100) {
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        hr = events->GetEvent(&code, &p1, &p2, 100);
        if (hr == E_ABORT) continue;  // nothing within 100 ms
        if (FAILED(hr)) {
            rc = Fail("lost the graph's events", hr);
            break;
        }
        if (code == EC_COMPLETE) {
            rc = 0;
        } else if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED) {
            rc = Fail("the stream failed", HRESULT(p1));
        }
        events->FreeEventParams(code, p1, p2);
    }
    control->Stop();
    if (rc < 0) return Fail("the stream did not complete in 60 s", E_ABORT);
    if (rc == 0) {
        std::printf("delivered: %lld frames\n", frame ? counter.bytes / frame : 0LL);
        std::printf("complete\n");
    }
    return rc;
}

}  // namespace

// wmain: the command line as Windows holds it, in UTF-16. A narrow argv is converted
// through the ANSI code page, which loses every name it cannot spell (Cyrillic on a
// Western system, say); the filter takes any name, of any length.
int wmain(int argc, wchar_t **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: grabber_host FILE\n");
        return 2;
    }
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return Fail("COM does not start", hr);
    int rc = Play(argv[1]);
    CoUninitialize();
    return rc;
}
