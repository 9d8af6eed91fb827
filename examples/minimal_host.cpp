// A minimal C++ host of the Sarvel MP3 Source filter: loads a file, prints its
// duration, plays it into the Null Renderer from the middle on, and exits 0 when the
// stream has run to its end.
//
//   minimal_host FILE
//
// Built from the folder of the unpacked package (win32; for win64 take x86_64-w64-mingw32
// and /machine:x64):
//   mingw-w64: i686-w64-mingw32-g++ -municode -static examples/minimal_host.cpp -Iinclude -Llib
//                -lbass_delay -lstrmiids -luuid -lole32 -loleaut32 -o minimal_host.exe
//   MSVC:      lib /nologo /def:lib\bass.def /machine:x86 /out:lib\bass.lib
//              cl /EHsc /Iinclude examples\minimal_host.cpp lib\bass.lib delayimp.lib strmiids.lib
//                ole32.lib oleaut32.lib /link /DELAYLOAD:bass.dll
// -municode (mingw-w64) makes wmain the entry point; MSVC takes it as it is. bass.dll is
// reached through lib/libbass_delay.a: it lives in the filter's folder, not the
// program's, and each call goes to the bass.dll that the filter has loaded.
#include <dshow.h>
// IAMMediaContent, for the tags, is declared in qnetwork.h, and its IID is defined by no
// mingw-w64 library: <initguid.h> before it makes this file define it (as selectany
// data, which MSVC's strmiids.lib may hold as well).
#include <initguid.h>
#include <qnetwork.h>

#include <cstdio>

#include "IRADUZU3Zuruva.h"
#include "decoder_api.h"

// {C1F400A4-3F08-11D3-9F0B-006008039E37}: the Null Renderer of qedit.dll, under a name
// of this program's own: older headers declare no CLSID for it, newer ones declare
// CLSID_NullRenderer, and recent Windows SDKs have no qedit.h at all.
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

int Fail(const char *what, HRESULT hr) {
    std::fprintf(stderr, "minimal_host: %s (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    return 1;
}

int Play(const wchar_t *path) {
    Ref<IGraphBuilder> graph;
    Ref<IBaseFilter> source, sink;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.Out());
    if (FAILED(hr)) return Fail("no filter graph manager", hr);
    hr = CoCreateInstance(CLSID_RA3Verodu, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, source.Out());
    if (FAILED(hr)) return Fail("the filter is not registered", hr);
    hr = graph->AddFilter(source.p, L"Sarvel MP3 Source");
    if (FAILED(hr)) return Fail("cannot add the filter", hr);

    Ref<IFileSourceFilter> file;
    hr = source->QueryInterface(IID_IFileSourceFilter, file.Out());
    if (SUCCEEDED(hr)) hr = file->Load(path, nullptr);
    if (FAILED(hr)) {
        // Load says E_FAIL; the decoding library, loaded by the filter into this
        // process, knows why (BASS_ERROR_* of decoder_api.h).
        std::fprintf(stderr, "minimal_host: library error %d\n", BASS_ErrorGetCode());
        return Fail("the file does not load", hr);
    }

    Ref<IRADUZU3Zuruva> custom;
    double seconds = 0;
    hr = source->QueryInterface(IID_IRADUZU3Zuruva, custom.Out());
    if (SUCCEEDED(hr)) hr = custom->GetDurationSeconds(&seconds);
    if (FAILED(hr)) return Fail("no duration", hr);
    std::printf("duration: %.3f s\n", seconds);

    // The title, when the file has one (VFW_E_NOT_FOUND when not). The BSTR is the
    // caller's: SysFreeString, from oleaut32.
    Ref<IAMMediaContent> content;
    BSTR title = nullptr;
    if (SUCCEEDED(source->QueryInterface(IID_IAMMediaContent, content.Out())) && content->get_Title(&title) == S_OK) {
        char utf8[1024];
        if (WideCharToMultiByte(CP_UTF8, 0, title, -1, utf8, sizeof(utf8), nullptr, nullptr))
            std::printf("title: %s\n", utf8);
        SysFreeString(title);
    }

    Ref<IPin> out, in;
    hr = CoCreateInstance(kNullRendererClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, sink.Out());
    if (SUCCEEDED(hr)) hr = graph->AddFilter(sink.p, L"Null Renderer");
    if (SUCCEEDED(hr)) hr = FindPin(source.p, PINDIR_OUTPUT, &out.p);
    if (SUCCEEDED(hr)) hr = FindPin(sink.p, PINDIR_INPUT, &in.p);
    if (SUCCEEDED(hr)) hr = graph->Connect(out.p, in.p);
    if (FAILED(hr)) return Fail("cannot connect to the Null Renderer", hr);

    // No reference clock: the graph runs as fast as the filter delivers.
    Ref<IMediaFilter> timing;
    hr = graph->QueryInterface(IID_IMediaFilter, timing.Out());
    if (SUCCEEDED(hr)) hr = timing->SetSyncSource(nullptr);
    if (FAILED(hr)) return Fail("cannot remove the clock", hr);

    // Seeking goes through the graph manager, which passes it on to the filter.
    Ref<IMediaSeeking> seeking;
    LONGLONG duration = 0;
    hr = graph->QueryInterface(IID_IMediaSeeking, seeking.Out());
    if (SUCCEEDED(hr)) hr = seeking->GetDuration(&duration);
    LONGLONG start = duration / 2;  // in 100-ns units
    if (SUCCEEDED(hr))
        hr = seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    if (FAILED(hr)) return Fail("cannot seek", hr);
    std::printf("start: %.3f s\n", start / 1e7);

    Ref<IMediaControl> control;
    Ref<IMediaEvent> events;
    hr = graph->QueryInterface(IID_IMediaControl, control.Out());
    if (SUCCEEDED(hr)) hr = graph->QueryInterface(IID_IMediaEvent, events.Out());
    if (SUCCEEDED(hr)) hr = control->Run();
    if (FAILED(hr)) return Fail("the graph does not run", hr);
    long code = 0;
    hr = events->WaitForCompletion(60000, &code);
    control->Stop();
    if (FAILED(hr) || code != EC_COMPLETE) return Fail("the stream did not complete", FAILED(hr) ? hr : code);

    std::printf("complete\n");
    return 0;
}

}  // namespace

// wmain: the command line as Windows holds it, in UTF-16. A narrow argv is converted
// through the ANSI code page, which loses every name it cannot spell (Cyrillic on a
// Western system, say); the filter takes any name, of any length.
int wmain(int argc, wchar_t **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: minimal_host FILE\n");
        return 2;
    }
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return Fail("COM does not start", hr);
    int rc = Play(argv[1]);
    CoUninitialize();
    return rc;
}
