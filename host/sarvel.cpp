// sarvel.exe: runs the filter in a real DirectShow graph.
//
//   sarvel info FILE
//   sarvel render FILE -o OUT.wav [--start SEC] [--stop SEC]
//   sarvel play FILE
//   sarvel --version
//
// Exit status: 0 done, 1 the input or output failed, 2 bad usage, 3 the graph failed.
#include <initguid.h>

#include <dshow.h>
#include <qedit.h>

#include <fcntl.h>
#include <io.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "IRADUZU3Zuruva.h"
#include "comptr.h"
#include "grabbercb.h"
#include "grabgraph.h"
#include "source.h"
#include "version.h"
#include "wavwriter.h"

namespace {

enum ExitCode { kOk = 0, kInputFailed = 1, kUsage = 2, kGraphFailed = 3 };

// Formats wide text and writes it as UTF-8 with plain line ends: the output is read
// by Linux terminals and tools through the launcher.
void Print(FILE *out, const wchar_t *fmt, ...) {
    wchar_t wide[4096];
    va_list ap;
    va_start(ap, fmt);
    int n = vswprintf(wide, 4095, fmt, ap);
    va_end(ap);
    if (n < 0) n = 4095;
    wide[n] = 0;
    char utf8[4096 * 3];
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, n, utf8, sizeof(utf8), NULL, NULL);
    fwrite(utf8, 1, size_t(bytes), out);
}

int Fail(int code, const std::wstring &what) {
    Print(stderr, L"sarvel: %ls\n", what.c_str());
    return code;
}

std::wstring HrText(HRESULT hr) {
    wchar_t buf[32];
    swprintf(buf, 32, L"0x%08lX", static_cast<unsigned long>(hr));
    return buf;
}

int Usage() {
    Print(stderr,
             L"usage: sarvel info FILE\n"
             L"       sarvel render FILE -o OUT.wav [--start SEC] [--stop SEC]\n"
             L"       sarvel play FILE\n"
             L"       sarvel --version\n");
    return kUsage;
}

struct Options {
    std::wstring verb, file, output;
    double start = -1, stop = -1;
    bool progress = false;
};

bool ParseSeconds(const wchar_t *text, double *out) {
    wchar_t *end = NULL;
    double v = wcstod(text, &end);
    if (!end || *end || !(v >= 0) || v > 1e9) return false;
    *out = v;
    return true;
}

bool ParseArgs(int argc, wchar_t **argv, Options *o) {
    if (argc < 3) return false;
    o->verb = argv[1];
    for (int i = 2; i < argc; i++) {
        std::wstring a = argv[i];
        if (a == L"-o" && i + 1 < argc) {
            o->output = argv[++i];
        } else if (a == L"--start" && i + 1 < argc) {
            if (!ParseSeconds(argv[++i], &o->start)) return false;
        } else if (a == L"--stop" && i + 1 < argc) {
            if (!ParseSeconds(argv[++i], &o->stop)) return false;
        } else if (a == L"--progress") {
            o->progress = true;
        } else if (o->file.empty() && (a.empty() || a[0] != L'-')) {
            o->file = a;
        } else {
            return false;
        }
    }
    if (o->file.empty()) return false;
    if (o->verb == L"render") return !o->output.empty();
    return (o->verb == L"info" || o->verb == L"play") && o->output.empty() && o->start < 0 && o->stop < 0;
}

// Creates the filter and loads the file; prints why when it cannot.
int OpenSource(const Options &o, ComPtr<IBaseFilter> *source, ComPtr<IPin> *pin, WAVEFORMATEX *wfx) {
    std::wstring error;
    HRESULT hr = CreateSourceFilter(source, &error);
    if (FAILED(hr)) return Fail(kGraphFailed, error + L" (" + HrText(hr) + L")");
    hr = LoadSourceFile(source->Get(), o.file.c_str(), &error);
    if (FAILED(hr)) return Fail(kInputFailed, o.file + L": " + error);
    hr = GetOutputPin(source->Get(), PINDIR_OUTPUT, pin);
    if (SUCCEEDED(hr)) hr = GetOfferedFormat(pin->Get(), wfx);
    if (FAILED(hr)) return Fail(kGraphFailed, L"the filter offers no output format (" + HrText(hr) + L")");
    return kOk;
}

int Info(const Options &o) {
    ComPtr<IBaseFilter> source;
    ComPtr<IPin> pin;
    WAVEFORMATEX wfx;
    int rc = OpenSource(o, &source, &pin, &wfx);
    if (rc != kOk) return rc;

    ComPtr<IRADUZU3Zuruva> custom;
    double seconds = 0;
    HRESULT hr = source.As(IID_IRADUZU3Zuruva, &custom);
    if (SUCCEEDED(hr)) hr = custom->GetDurationSeconds(&seconds);
    ComPtr<IMediaSeeking> seeking;
    LONGLONG duration = 0;
    if (SUCCEEDED(hr)) hr = pin.As(IID_IMediaSeeking, &seeking);
    if (SUCCEEDED(hr)) hr = seeking->GetDuration(&duration);
    if (FAILED(hr)) return Fail(kGraphFailed, L"the filter gives no duration (" + HrText(hr) + L")");

    Print(stdout, L"file: %ls\n", o.file.c_str());
    Print(stdout, L"channels: %u\n", unsigned(wfx.nChannels));
    Print(stdout, L"rate: %lu\n", static_cast<unsigned long>(wfx.nSamplesPerSec));
    Print(stdout, L"bits: %u\n", unsigned(wfx.wBitsPerSample));
    Print(stdout, L"duration: %.6f\n", seconds);
    Print(stdout, L"duration-100ns: %lld\n", static_cast<long long>(duration));
    return kOk;
}

// Writes every sample the grabber passes on, in delivery order.
class SampleWriter : public StackGrabberCallback {
public:
    explicit SampleWriter(WavWriter *wav) : m_wav(wav) {}
    STDMETHODIMP SampleCB(double, IMediaSample *sample) override {
        BYTE *data = NULL;
        if (FAILED(sample->GetPointer(&data))) return S_OK;
        long bytes = sample->GetActualDataLength();
        if (bytes > 0 && !m_wav->Write(data, DWORD(bytes))) m_writeFailed = true;
        return S_OK;
    }
    bool WriteFailed() const { return m_writeFailed; }

private:
    WavWriter *m_wav;
    volatile bool m_writeFailed = false;
};

void ShowProgress(IMediaSeeking *seeking, LONGLONG from, LONGLONG to, bool done) {
    LONGLONG now = 0;
    if (!done && FAILED(seeking->GetCurrentPosition(&now))) return;
    double part = done ? 1.0 : to > from ? double(now - from) / double(to - from) : 0.0;
    if (part < 0) part = 0;
    if (part > 1) part = 1;
    const int width = 40;
    int filled = int(part * width);
    Print(stderr, L"\r[%ls%ls] %3d%%", std::wstring(size_t(filled), L'#').c_str(),
             std::wstring(size_t(width - filled), L' ').c_str(), int(part * 100));
    if (done) Print(stderr, L"\n");
    fflush(stderr);
}

// Runs the graph until the stream ends or fails.
int RunToCompletion(IGraphBuilder *graph, IMediaSeeking *seeking, LONGLONG from, LONGLONG to, bool progress) {
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    HRESULT hr = graph->QueryInterface(IID_IMediaControl, control.OutVoid());
    if (SUCCEEDED(hr)) hr = graph->QueryInterface(IID_IMediaEvent, events.OutVoid());
    if (SUCCEEDED(hr)) hr = control->Run();
    if (FAILED(hr)) return Fail(kGraphFailed, L"the graph does not run (" + HrText(hr) + L")");
    int rc = kOk;
    for (bool finished = false; !finished;) {
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        hr = events->GetEvent(&code, &p1, &p2, 200);
        if (hr == E_ABORT) {
            if (progress) ShowProgress(seeking, from, to, false);
            continue;
        }
        if (FAILED(hr)) {
            rc = Fail(kGraphFailed, L"lost the graph's events (" + HrText(hr) + L")");
            break;
        }
        if (code == EC_COMPLETE) {
            finished = true;
        } else if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED) {
            rc = Fail(kGraphFailed, L"the stream failed (" + HrText(HRESULT(p1)) + L")");
            finished = true;
        }
        events->FreeEventParams(code, p1, p2);
    }
    if (progress && rc == kOk) ShowProgress(seeking, from, to, true);
    control->Stop();
    return rc;
}

// Sets the range to play; returns it in *from and *to.
HRESULT SetRange(IMediaSeeking *seeking, const Options &o, LONGLONG *from, LONGLONG *to) {
    LONGLONG duration = 0;
    HRESULT hr = seeking->GetDuration(&duration);
    if (FAILED(hr)) return hr;
    *from = o.start >= 0 ? LONGLONG(o.start * 1e7) : 0;
    *to = o.stop >= 0 ? LONGLONG(o.stop * 1e7) : duration;
    if (*to > duration) *to = duration;
    if (o.start < 0 && o.stop < 0) return S_OK;
    return seeking->SetPositions(from, AM_SEEKING_AbsolutePositioning, to, AM_SEEKING_AbsolutePositioning);
}

int Render(const Options &o) {
    if (o.start >= 0 && o.stop >= 0 && o.stop < o.start) return Fail(kUsage, L"--stop lies before --start");
    ComPtr<IBaseFilter> source;
    ComPtr<IPin> pin;
    WAVEFORMATEX wfx;
    int rc = OpenSource(o, &source, &pin, &wfx);
    if (rc != kOk) return rc;

    WavWriter wav;
    if (!wav.Open(o.output.c_str(), wfx.nChannels, wfx.nSamplesPerSec))
        return Fail(kInputFailed, o.output + L": cannot write the output file");

    SampleWriter writer(&wav);
    GrabberGraph g;
    HRESULT hr = BuildGrabberGraph(source.Get(), &writer, &g);
    if (FAILED(hr)) return Fail(kGraphFailed, L"cannot build the graph (" + HrText(hr) + L")");

    ComPtr<IMediaSeeking> seeking;
    LONGLONG from = 0, to = 0;
    hr = pin.As(IID_IMediaSeeking, &seeking);
    if (SUCCEEDED(hr)) hr = SetRange(seeking.Get(), o, &from, &to);
    if (FAILED(hr)) return Fail(kGraphFailed, L"cannot set the range (" + HrText(hr) + L")");

    rc = RunToCompletion(g.graph.Get(), seeking.Get(), from, to, o.progress);
    g.grab->SetCallback(NULL, 0);
    bool written = wav.Close() && !writer.WriteFailed();
    if (rc != kOk) return rc;
    if (!written) return Fail(kInputFailed, o.output + L": writing the output failed (disk full?)");

    unsigned long long frames = wav.DataBytes() / wfx.nBlockAlign;
    Print(stdout, L"wrote %ls: %llu frames, %.3f s, %u channels, %lu Hz, 16-bit PCM\n", o.output.c_str(), frames,
            double(frames) / wfx.nSamplesPerSec, unsigned(wfx.nChannels),
            static_cast<unsigned long>(wfx.nSamplesPerSec));
    return kOk;
}

int Play(const Options &o) {
    ComPtr<IGraphBuilder> graph;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.OutVoid());
    if (FAILED(hr)) return Fail(kGraphFailed, L"no filter graph manager (" + HrText(hr) + L")");
    ComPtr<IBaseFilter> source, renderer;
    ComPtr<IPin> pin;
    WAVEFORMATEX wfx;
    int rc = OpenSource(o, &source, &pin, &wfx);
    if (rc != kOk) return rc;
    hr = graph->AddFilter(source.Get(), L"Source");
    if (SUCCEEDED(hr)) hr = AddFilterTo(graph.Get(), CLSID_DSoundRender, L"Audio Renderer", &renderer);
    if (SUCCEEDED(hr)) hr = ConnectFilters(graph.Get(), source.Get(), renderer.Get());
    if (FAILED(hr)) return Fail(kGraphFailed, L"no audio device to play on (" + HrText(hr) + L")");
    ComPtr<IMediaSeeking> seeking;
    LONGLONG from = 0, to = 0;
    if (SUCCEEDED(pin.As(IID_IMediaSeeking, &seeking))) SetRange(seeking.Get(), o, &from, &to);
    Print(stdout, L"playing %ls\n", o.file.c_str());
    return RunToCompletion(graph.Get(), seeking.Get(), from, to, o.progress);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    // Plain line ends: the output is read by Linux tools through the launcher.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (argc == 2 && std::wstring(argv[1]) == L"--version") {
        Print(stdout, L"sarvel %hs\n", SARVEL_VERSION_DOTTED);
        return kOk;
    }
    Options o;
    if (!ParseArgs(argc, argv, &o)) return Usage();
    HRESULT hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
    if (FAILED(hr)) return Fail(kGraphFailed, L"COM does not start (" + HrText(hr) + L")");
    int rc;
    if (o.verb == L"info")
        rc = Info(o);
    else if (o.verb == L"render")
        rc = Render(o);
    else
        rc = Play(o);
    CoUninitialize();
    fflush(stdout);
    return rc;
}
