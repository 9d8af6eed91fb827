// Renders one file through a DirectShow graph with no reference clock, as fast as the
// graph runs, into a Sample Grabber (which only counts bytes) and a Null Renderer, and
// prints how fast that was: seconds of audio per second of wall time, and CPU seconds
// of this process (all its threads; not Wine's server) per hour of audio.
//
//   graph_render.exe sarvel FILE MODULE   the project's filter, loaded from MODULE
//   graph_render.exe wine FILE            Wine's File Source (Async.) and whatever the
//                                         graph manager connects after it (the WAVE
//                                         Parser for a WAV file, MPEG filters for MP3)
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

int Fail(const wchar_t *what, HRESULT hr) {
    wprintf(L"  not measured: %ls (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    return 1;
}

class Counter : public StackGrabberCallback {
public:
    STDMETHODIMP SampleCB(double, IMediaSample *s) override {
        long n = s->GetActualDataLength();
        if (n > 0) bytes += ULONGLONG(n);
        return S_OK;
    }
    volatile ULONGLONG bytes = 0;
};

HRESULT FirstPin(IBaseFilter *f, PIN_DIRECTION dir, IPin **out) {
    ComPtr<IEnumPins> pins;
    HRESULT hr = f->EnumPins(pins.Out());
    if (FAILED(hr)) return hr;
    IPin *pin = NULL;
    while (pins->Next(1, &pin, NULL) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) {
            *out = pin;
            return S_OK;
        }
        pin->Release();
    }
    return VFW_E_NOT_FOUND;
}

double CpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto s = [](const FILETIME &t) {
        return double((ULONGLONG(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return s(kernel) + s(user);
}

double WallSeconds() {
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(f.QuadPart);
}

int Run(const std::wstring &kind, const std::wstring &file, const std::wstring &module) {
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

    Counter counter;
    ComPtr<IBaseFilter> grabber, sink;
    ComPtr<ISampleGrabber> grab;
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

    ComPtr<IPin> out, grabIn, grabOut, sinkIn;
    FirstPin(source.Get(), PINDIR_OUTPUT, out.Out());
    FirstPin(grabber.Get(), PINDIR_INPUT, grabIn.Out());
    FirstPin(grabber.Get(), PINDIR_OUTPUT, grabOut.Out());
    FirstPin(sink.Get(), PINDIR_INPUT, sinkIn.Out());
    if (!out || !grabIn || !grabOut || !sinkIn) return Fail(L"a filter lacks a pin", VFW_E_NOT_FOUND);
    // Our filter connects directly; after Wine's file source the graph manager inserts
    // the parser (and decoder) that the file needs.
    hr = kind == L"sarvel" ? graph->ConnectDirect(out.Get(), grabIn.Get(), NULL) : graph->Connect(out.Get(), grabIn.Get());
    if (FAILED(hr))
        return Fail(kind == L"sarvel" ? L"the source does not connect to the grabber"
                                      : L"no parser for the file (Wine's need the 32-bit GStreamer base and good plugins)",
                    hr);
    hr = graph->ConnectDirect(grabOut.Get(), sinkIn.Get(), NULL);
    if (FAILED(hr)) return Fail(L"the grabber does not connect to the renderer", hr);

    AM_MEDIA_TYPE mt;
    ZeroMemory(&mt, sizeof(mt));
    WAVEFORMATEX wfx;
    ZeroMemory(&wfx, sizeof(wfx));
    if (SUCCEEDED(grab->GetConnectedMediaType(&mt)) && mt.cbFormat >= 16 && mt.pbFormat)
        memcpy(&wfx, mt.pbFormat, 16);
    CoTaskMemFree(mt.pbFormat);
    if (!wfx.nBlockAlign || !wfx.nSamplesPerSec) return Fail(L"no PCM format on the grabber", E_UNEXPECTED);

    ComPtr<IMediaFilter> mediaFilter;
    graph->QueryInterface(IID_IMediaFilter, mediaFilter.OutVoid());
    if (mediaFilter) mediaFilter->SetSyncSource(NULL);
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    graph->QueryInterface(IID_IMediaControl, control.OutVoid());
    graph->QueryInterface(IID_IMediaEvent, events.OutVoid());
    if (!control || !events) return Fail(L"no IMediaControl or IMediaEvent", E_NOINTERFACE);

    double cpu0 = CpuSeconds(), wall0 = WallSeconds();
    hr = control->Run();
    if (FAILED(hr)) return Fail(L"the graph does not run", hr);
    for (bool done = false; !done;) {
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        hr = events->GetEvent(&code, &p1, &p2, 100);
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
    control->Stop();
    grab->SetCallback(NULL, 0);

    double audio = double(counter.bytes) / wfx.nBlockAlign / wfx.nSamplesPerSec;
    wprintf(L"  %-7ls %9.1f s of audio (%u ch, %lu Hz) in %7.2f s: %7.1f x realtime, %6.2f CPU s, "
            L"%6.2f CPU s per hour of audio\n",
            kind.c_str(), audio, unsigned(wfx.nChannels), static_cast<unsigned long>(wfx.nSamplesPerSec), wall,
            wall > 0 ? audio / wall : 0.0, cpu, audio > 0 ? cpu * 3600.0 / audio : 0.0);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc < 3 || (std::wstring(argv[1]) == L"sarvel" && argc < 4)) {
        fwprintf(stderr, L"usage: graph_render sarvel FILE MODULE | graph_render wine FILE\n");
        return 2;
    }
    CoInitializeEx(NULL, COINIT_MULTITHREADED);
    int rc = Run(argv[1], argv[2], argc > 3 ? argv[3] : L"");
    CoUninitialize();
    fflush(stdout);
    return rc;
}
