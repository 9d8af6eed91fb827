/* A minimal C host of the Sarvel MP3 Source filter, COM through lpVtbl: loads a file,
 * prints its duration, plays it into the Null Renderer from the middle on, and exits 0
 * when the stream has run to its end.
 *
 *   minimal_host_c FILE
 *
 * Built from the folder of the unpacked package (win32; for win64 take x86_64-w64-mingw32
 * and /machine:x64):
 *   mingw-w64: i686-w64-mingw32-gcc -municode -static examples/minimal_host.c -Iinclude -Llib
 *                -lbass_delay -lstrmiids -luuid -lole32 -o minimal_host_c.exe
 *   MSVC:      lib /nologo /def:lib\bass.def /machine:x86 /out:lib\bass.lib
 *              cl /Iinclude examples\minimal_host.c lib\bass.lib delayimp.lib strmiids.lib
 *                ole32.lib /link /DELAYLOAD:bass.dll
 * -municode (mingw-w64) makes wmain the entry point; MSVC takes it as it is. bass.dll is
 * reached through lib/libbass_delay.a: it lives in the filter's folder, not the
 * program's, and each call goes to the bass.dll that the filter has loaded.
 */
#include <dshow.h>

#include <stdio.h>

#include "IRADUZU3Zuruva.h"
#include "decoder_api.h"

/* {C1F400A4-3F08-11D3-9F0B-006008039E37}: the Null Renderer of qedit.dll, under a name
 * of this program's own: older headers declare no CLSID for it, newer ones declare
 * CLSID_NullRenderer, and recent Windows SDKs have no qedit.h at all. */
static const GUID kNullRendererClass = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

#define RELEASE(p) do { if (p) (p)->lpVtbl->Release(p); } while (0)

/* The first pin of the filter that has the given direction. */
static HRESULT find_pin(IBaseFilter *filter, PIN_DIRECTION want, IPin **out) {
    IEnumPins *pins = NULL;
    IPin *pin = NULL;
    HRESULT hr = filter->lpVtbl->EnumPins(filter, &pins);
    if (FAILED(hr)) return hr;
    hr = VFW_E_NOT_FOUND;
    while (pins->lpVtbl->Next(pins, 1, &pin, NULL) == S_OK) {
        PIN_DIRECTION dir;
        if (SUCCEEDED(pin->lpVtbl->QueryDirection(pin, &dir)) && dir == want) {
            *out = pin;
            hr = S_OK;
            break;
        }
        pin->lpVtbl->Release(pin);
    }
    pins->lpVtbl->Release(pins);
    return hr;
}

static int play(const wchar_t *path) {
    IGraphBuilder *graph = NULL;
    IBaseFilter *source = NULL, *sink = NULL;
    IFileSourceFilter *file = NULL;
    IRADUZU3Zuruva *custom = NULL;
    IPin *out = NULL, *in = NULL;
    IMediaFilter *timing = NULL;
    IMediaSeeking *seeking = NULL;
    IMediaControl *control = NULL;
    IMediaEvent *events = NULL;
    double seconds = 0;
    LONGLONG duration = 0, start = 0;
    long code = 0;
    const char *step = "no filter graph manager";

    HRESULT hr = CoCreateInstance(&CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, &IID_IGraphBuilder, (void **)&graph);
    if (SUCCEEDED(hr) && (step = "the filter is not registered"))
        hr = CoCreateInstance(&CLSID_RA3Verodu, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter, (void **)&source);
    if (SUCCEEDED(hr) && (step = "the file does not load")) {
        hr = graph->lpVtbl->AddFilter(graph, source, L"Sarvel MP3 Source");
        if (SUCCEEDED(hr)) hr = source->lpVtbl->QueryInterface(source, &IID_IFileSourceFilter, (void **)&file);
        if (SUCCEEDED(hr)) hr = file->lpVtbl->Load(file, path, NULL);
        /* Load says E_FAIL; the decoding library, loaded by the filter into this
         * process, knows why (BASS_ERROR_* of decoder_api.h). */
        if (FAILED(hr) && file) fprintf(stderr, "minimal_host_c: library error %d\n", BASS_ErrorGetCode());
    }
    if (SUCCEEDED(hr) && (step = "no duration")) {
        hr = source->lpVtbl->QueryInterface(source, &IID_IRADUZU3Zuruva, (void **)&custom);
        if (SUCCEEDED(hr)) hr = custom->lpVtbl->GetDurationSeconds(custom, &seconds);
        if (SUCCEEDED(hr)) printf("duration: %.3f s\n", seconds);
    }
    if (SUCCEEDED(hr) && (step = "cannot connect to the Null Renderer")) {
        hr = CoCreateInstance(&kNullRendererClass, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter, (void **)&sink);
        if (SUCCEEDED(hr)) hr = graph->lpVtbl->AddFilter(graph, sink, L"Null Renderer");
        if (SUCCEEDED(hr)) hr = find_pin(source, PINDIR_OUTPUT, &out);
        if (SUCCEEDED(hr)) hr = find_pin(sink, PINDIR_INPUT, &in);
        if (SUCCEEDED(hr)) hr = graph->lpVtbl->Connect(graph, out, in);
    }
    /* No reference clock: the graph runs as fast as the filter delivers. */
    if (SUCCEEDED(hr) && (step = "cannot remove the clock")) {
        hr = graph->lpVtbl->QueryInterface(graph, &IID_IMediaFilter, (void **)&timing);
        if (SUCCEEDED(hr)) hr = timing->lpVtbl->SetSyncSource(timing, NULL);
    }
    /* Seeking goes through the graph manager, in 100-ns units. */
    if (SUCCEEDED(hr) && (step = "cannot seek")) {
        hr = graph->lpVtbl->QueryInterface(graph, &IID_IMediaSeeking, (void **)&seeking);
        if (SUCCEEDED(hr)) hr = seeking->lpVtbl->GetDuration(seeking, &duration);
        start = duration / 2;
        if (SUCCEEDED(hr))
            hr = seeking->lpVtbl->SetPositions(seeking, &start, AM_SEEKING_AbsolutePositioning, NULL,
                                               AM_SEEKING_NoPositioning);
        if (SUCCEEDED(hr)) printf("start: %.3f s\n", start / 1e7);
    }
    if (SUCCEEDED(hr) && (step = "the stream did not complete")) {
        hr = graph->lpVtbl->QueryInterface(graph, &IID_IMediaControl, (void **)&control);
        if (SUCCEEDED(hr)) hr = graph->lpVtbl->QueryInterface(graph, &IID_IMediaEvent, (void **)&events);
        if (SUCCEEDED(hr)) hr = control->lpVtbl->Run(control);
        if (SUCCEEDED(hr)) hr = events->lpVtbl->WaitForCompletion(events, 60000, &code);
        if (control) control->lpVtbl->Stop(control);
        if (SUCCEEDED(hr) && code != EC_COMPLETE) hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        printf("complete\n");
    } else {
        fprintf(stderr, "minimal_host_c: %s (0x%08lX)\n", step, (unsigned long)hr);
    }

    RELEASE(events); RELEASE(control); RELEASE(seeking); RELEASE(timing); RELEASE(in); RELEASE(out);
    RELEASE(custom); RELEASE(file); RELEASE(sink); RELEASE(source); RELEASE(graph);
    return SUCCEEDED(hr) ? 0 : 1;
}

/* wmain: the command line as Windows holds it, in UTF-16. A narrow argv is converted
 * through the ANSI code page, which loses every name it cannot spell (Cyrillic on a
 * Western system, say); the filter takes any name, of any length. */
int wmain(int argc, wchar_t **argv) {
    HRESULT hr;
    int rc;
    if (argc != 2) {
        fprintf(stderr, "usage: minimal_host_c FILE\n");
        return 2;
    }
    hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
        fprintf(stderr, "minimal_host_c: COM does not start (0x%08lX)\n", (unsigned long)hr);
        return 1;
    }
    rc = play(argv[1]);
    CoUninitialize();
    return rc;
}
