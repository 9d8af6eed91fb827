// heard REFERENCE RECORDING: prints what the recording heard as places of the reference,
// one fragment a line: "FRAME_IN_RECORDING FRAME_IN_REFERENCE FRAMES" ("?" for audio
// found nowhere in the reference). Both files raw 16-bit stereo, as device_test.sh
// records; for the shell tests of the host.
// heard play FILE [START_MS STOP_MS]: plays FILE through the graph manager's own
// filters (for a WAV file, Wine's WAV path) on the default device until it completes,
// from START_MS to STOP_MS when given: the control the host's plays are held against.
#include <dshow.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "heard_audio.h"

namespace {

int Play(const wchar_t *file, const wchar_t *startMs, const wchar_t *stopMs) {
    if (FAILED(CoInitializeEx(NULL, COINIT_MULTITHREADED))) return 1;
    IGraphBuilder *graph = NULL;
    IMediaControl *control = NULL;
    IMediaEvent *events = NULL;
    IMediaSeeking *seeking = NULL;
    int status = 1;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                  reinterpret_cast<void **>(&graph));
    if (SUCCEEDED(hr)) hr = graph->RenderFile(file, NULL);
    if (SUCCEEDED(hr)) hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void **>(&control));
    if (SUCCEEDED(hr)) hr = graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void **>(&events));
    if (SUCCEEDED(hr)) hr = graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void **>(&seeking));
    if (SUCCEEDED(hr) && startMs) {
        LONGLONG start = _wtoi64(startMs) * 10000, stop = _wtoi64(stopMs) * 10000;
        hr = seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning);
    }
    if (SUCCEEDED(hr)) hr = control->Run();
    if (FAILED(hr)) fprintf(stderr, "heard play: 0x%08lx\n", (unsigned long)hr);
    for (int waited = 0; SUCCEEDED(hr) && waited < 600 && status; waited++) {
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Wine's graph answers a long timeout at once with E_ABORT: poll in short waits.
        if (events->GetEvent(&code, &p1, &p2, 100) != S_OK) continue;
        events->FreeEventParams(code, p1, p2);
        // The renderer completes once the last sample is written to the device, which
        // still holds ~0.2 s of it: a stop now would cut that off.
        if (code == EC_COMPLETE) {
            status = 0;
            Sleep(700);
        }
        if (code == EC_ERRORABORT || code == EC_USERABORT) break;
    }
    if (control) control->Stop();
    if (seeking) seeking->Release();
    if (events) events->Release();
    if (control) control->Release();
    if (graph) graph->Release();
    CoUninitialize();
    if (status) fprintf(stderr, "heard play: no EC_COMPLETE\n");
    return status;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc >= 3 && !wcscmp(argv[1], L"play") && (argc == 3 || argc == 5))
        return Play(argv[2], argc == 5 ? argv[3] : NULL, argc == 5 ? argv[4] : NULL);
    if (argc != 3) {
        fprintf(stderr, "usage: heard REFERENCE RECORDING | heard play FILE [START_MS STOP_MS]\n");
        return 2;
    }
    std::vector<short> ref, rec;
    if (!heard::ReadRaw(argv[1], 0, &ref) || !heard::ReadRaw(argv[2], 0, &rec)) {
        fprintf(stderr, "heard: cannot read the files\n");
        return 1;
    }
    heard::Reference reference(std::move(ref));
    for (const heard::Fragment &f : heard::Fragments(reference, rec)) {
        if (f.sourceAt == heard::kUnknown)
            printf("%zu ? %zu\n", f.heardAt, f.frames);
        else
            printf("%zu %zu %zu\n", f.heardAt, f.sourceAt, f.frames);
    }
    return 0;
}
