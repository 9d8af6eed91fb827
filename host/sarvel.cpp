// sarvel.exe: runs the filter in a real DirectShow graph.
//
//   sarvel info FILE
//   sarvel render FILE -o OUT.wav [--start SEC] [--stop SEC]
//   sarvel play FILE [--start SEC] [--stop SEC]
//   sarvel --version
//
// Exit status: 0 done, 1 the input or output failed, 2 bad usage, 3 the graph failed,
// 130 stopped by Ctrl-C.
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

enum ExitCode { kOk = 0, kInputFailed = 1, kUsage = 2, kGraphFailed = 3, kInterrupted = 130 };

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

int Usage(FILE *out, int code) {
    Print(out,
             L"usage: sarvel info FILE\n"
             L"       sarvel render FILE -o OUT.wav [--start SEC] [--stop SEC]\n"
             L"       sarvel play FILE [--start SEC] [--stop SEC]\n"
             L"       sarvel --version\n");
    return code;
}

// A path to open, and the path as the user wrote it, for messages: they differ when
// the launcher has turned a Linux path into one on Wine's Z: drive.
struct PathArg {
    std::wstring open, shown;
};

struct Options {
    std::wstring verb;
    PathArg file, output;
    double start = -1, stop = -1;
    bool progress = false, help = false;
};

bool ParseSeconds(const wchar_t *text, double *out) {
    // Decimal only: wcstod would also take hexadecimal ("0x2") and words ("inf").
    if (!*text || wcsspn(text, L"0123456789.eE+-") != wcslen(text)) return false;
    wchar_t *end = NULL;
    double v = wcstod(text, &end);
    if (!end || *end || !(v >= 0) || v > 1e9) return false;
    *out = v;
    return true;
}

// Seconds to 100-ns units, to the nearest: 11.697 s is 116970000, not the 116969999
// that truncating its binary value gives.
LONGLONG ToUnits(double seconds) { return LONGLONG(std::llround(seconds * 1e7)); }

// "--as NAME" before a path gives the name to show for it (the launcher's way).
bool ParseArgs(int argc, wchar_t **argv, Options *o) {
    for (int i = 1; i < argc; i++)
        if (!wcscmp(argv[i], L"--help") || !wcscmp(argv[i], L"-h")) {
            o->help = true;
            return true;
        }
    if (argc < 3) return false;
    o->verb = argv[1];
    std::wstring shown;
    bool named = false;
    auto take = [&](PathArg *p, const wchar_t *path) {
        p->open = path;
        p->shown = named ? shown : p->open;
        named = false;
    };
    for (int i = 2; i < argc; i++) {
        std::wstring a = argv[i];
        if (a == L"--as" && i + 1 < argc) {
            shown = argv[++i];
            named = true;
        } else if (a == L"-o" && i + 1 < argc) {
            take(&o->output, argv[++i]);
        } else if (a == L"--start" && i + 1 < argc) {
            if (!ParseSeconds(argv[++i], &o->start)) return false;
        } else if (a == L"--stop" && i + 1 < argc) {
            if (!ParseSeconds(argv[++i], &o->stop)) return false;
        } else if (a == L"--progress") {
            o->progress = true;
        } else if (o->file.open.empty() && (a.empty() || a[0] != L'-')) {
            take(&o->file, argv[i]);
        } else {
            return false;
        }
    }
    if (o->file.open.empty()) return false;
    if (o->verb == L"render") return !o->output.open.empty();
    if (o->verb == L"play") return o->output.open.empty();
    return o->verb == L"info" && o->output.open.empty() && o->start < 0 && o->stop < 0;
}

// Creates the filter and loads the file, and gives its format and duration (100-ns
// units, through the pin's IMediaSeeking); prints why when it cannot.
int OpenSource(const Options &o, ComPtr<IBaseFilter> *source, ComPtr<IPin> *pin, WAVEFORMATEX *wfx,
               LONGLONG *duration) {
    std::wstring error;
    HRESULT hr = CreateSourceFilter(source, &error);
    if (FAILED(hr)) return Fail(kGraphFailed, error + L" (" + HrText(hr) + L")");
    hr = LoadSourceFile(source->Get(), o.file.open.c_str(), &error);
    if (FAILED(hr)) return Fail(kInputFailed, o.file.shown + L": " + error);
    hr = GetOutputPin(source->Get(), PINDIR_OUTPUT, pin);
    if (SUCCEEDED(hr)) hr = GetOfferedFormat(pin->Get(), wfx);
    if (FAILED(hr)) return Fail(kGraphFailed, L"the filter offers no output format (" + HrText(hr) + L")");
    ComPtr<IMediaSeeking> seeking;
    hr = pin->As(IID_IMediaSeeking, &seeking);
    if (SUCCEEDED(hr)) hr = seeking->GetDuration(duration);
    if (FAILED(hr)) return Fail(kGraphFailed, L"the filter gives no duration (" + HrText(hr) + L")");
    // A range that starts at the end or past it has nothing to give: said, rather than
    // rendered or played as nothing.
    if (o.start >= 0 && ToUnits(o.start) >= *duration) {
        wchar_t length[32];
        swprintf(length, 32, L"%.3f s", double(*duration) / 1e7);
        return Fail(kUsage, L"--start lies at or past the end of " + o.file.shown + L" (" + length + L")");
    }
    return kOk;
}

int Info(const Options &o) {
    ComPtr<IBaseFilter> source;
    ComPtr<IPin> pin;
    WAVEFORMATEX wfx;
    LONGLONG duration = 0;
    int rc = OpenSource(o, &source, &pin, &wfx, &duration);
    if (rc != kOk) return rc;

    ComPtr<IRADUZU3Zuruva> custom;
    double seconds = 0;
    HRESULT hr = source.As(IID_IRADUZU3Zuruva, &custom);
    if (SUCCEEDED(hr)) hr = custom->GetDurationSeconds(&seconds);
    if (FAILED(hr)) return Fail(kGraphFailed, L"the filter gives no duration (" + HrText(hr) + L")");

    Print(stdout, L"file: %ls\n", o.file.shown.c_str());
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

std::wstring Clock(LONGLONG units) {
    long long tenths = units / 1000000;
    wchar_t buf[32];
    swprintf(buf, 32, L"%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return buf;
}

// A bar, the position in the range and the range's length, redrawn in place.
void ShowProgress(LONGLONG now, LONGLONG from, LONGLONG to, bool done) {
    if (done) now = to;
    double part = to > from ? double(now - from) / double(to - from) : 1.0;
    if (part < 0) part = 0;
    if (part > 1) part = 1;
    const int width = 40;
    int filled = int(part * width);
    Print(stderr, L"\r[%ls%ls] %3d%%  %ls / %ls", std::wstring(size_t(filled), L'#').c_str(),
             std::wstring(size_t(width - filled), L' ').c_str(), int(part * 100),
             Clock(now - from > 0 ? now - from : 0).c_str(), Clock(to - from).c_str());
    if (done) Print(stderr, L"\n");
    fflush(stderr);
}

// Set by Ctrl-C (and a closed console): the run stops the graph and ends.
HANDLE g_interrupt = NULL;

BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    SetEvent(g_interrupt);
    return TRUE;
}

bool Interrupted() { return g_interrupt && WaitForSingleObject(g_interrupt, 0) == WAIT_OBJECT_0; }

// Where the graph is in the range: for a graph with a clock, what its clock has played;
// for one without, how far the source has filled.
LONGLONG Position(IMediaSeeking *seeking) {
    LONGLONG now = 0;
    return SUCCEEDED(seeking->GetCurrentPosition(&now)) ? now : 0;
}

// How long a played graph runs on after its end: the renderer signals the end when its
// clock passes the last sample's stop, while the audio device still holds about 0.3 s
// of the audio (measured with Wine's DirectSound Renderer and PulseAudio). Stopping the
// graph then would drop that audio.
const LONGLONG kDeviceHoldUnits = 5000000;

// Waits until the graph's reference clock has run kDeviceHoldUnits on, or a bounded
// time of the wall clock has passed (a clock that stalls must not hold the program).
void LetTheDevicePlayOut(IGraphBuilder *graph) {
    ComPtr<IMediaFilter> filter;
    ComPtr<IReferenceClock> clock;
    REFERENCE_TIME begun = 0, now = 0;
    if (FAILED(graph->QueryInterface(IID_IMediaFilter, filter.OutVoid())) ||
        FAILED(filter->GetSyncSource(clock.Out())) || !clock || FAILED(clock->GetTime(&begun)))
        return;
    for (int waited = 0; waited < 3000 && !Interrupted(); waited += 20) {
        if (FAILED(clock->GetTime(&now)) || now - begun >= kDeviceHoldUnits) return;
        Sleep(20);
    }
}

// Runs the graph until the stream ends or fails, or Ctrl-C. A played graph is paused
// first, so that the renderer holds the first buffers when its clock starts (a clock
// started before them would find them late), and plays out after the end.
int RunToCompletion(IGraphBuilder *graph, IMediaSeeking *position, LONGLONG from, LONGLONG to, bool progress,
                    bool clocked) {
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    HRESULT hr = graph->QueryInterface(IID_IMediaControl, control.OutVoid());
    if (SUCCEEDED(hr)) hr = graph->QueryInterface(IID_IMediaEvent, events.OutVoid());
    if (SUCCEEDED(hr) && clocked) {
        hr = control->Pause();
        OAFilterState state;
        for (int waited = 0; SUCCEEDED(hr) && waited < 10000 && !Interrupted(); waited += 100) {
            hr = control->GetState(100, &state);
            if (hr != VFW_S_STATE_INTERMEDIATE) break;
        }
    }
    // Ctrl-C while the renderer filled up: nothing is played.
    if (SUCCEEDED(hr) && !Interrupted()) hr = control->Run();
    if (FAILED(hr)) return Fail(kGraphFailed, L"the graph does not run (" + HrText(hr) + L")");
    int rc = kOk;
    bool ended = false;
    while (!ended) {
        if (Interrupted()) {
            rc = kInterrupted;
            break;
        }
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Wine's graph answers a long timeout at once with E_ABORT: poll in short waits.
        hr = events->GetEvent(&code, &p1, &p2, 200);
        if (hr == E_ABORT) {
            if (progress) ShowProgress(Position(position), from, to, false);
            continue;
        }
        if (FAILED(hr)) {
            rc = Fail(kGraphFailed, L"lost the graph's events (" + HrText(hr) + L")");
            break;
        }
        if (code == EC_COMPLETE) {
            ended = true;
        } else if (code == EC_ERRORABORT || code == EC_USERABORT || code == EC_STREAM_ERROR_STOPPED) {
            if (progress) Print(stderr, L"\n");
            rc = Fail(kGraphFailed, L"the stream failed (" + HrText(HRESULT(p1)) + L")");
            ended = true;
        }
        events->FreeEventParams(code, p1, p2);
    }
    if (ended && rc == kOk && clocked) {
        LetTheDevicePlayOut(graph);
        if (Interrupted()) rc = kInterrupted;
    }
    if (progress && rc == kOk) ShowProgress(to, from, to, true);
    control->Stop();
    if (rc == kInterrupted) Print(stderr, L"%lsstopped\n", progress ? L"\n" : L"");
    return rc;
}

// Sets the range to play in a file of `duration`; returns it in *from and *to.
HRESULT SetRange(IMediaSeeking *seeking, const Options &o, LONGLONG duration, LONGLONG *from, LONGLONG *to) {
    *from = o.start >= 0 ? ToUnits(o.start) : 0;
    *to = o.stop >= 0 ? ToUnits(o.stop) : duration;
    if (*to > duration) *to = duration;
    if (o.start < 0 && o.stop < 0) return S_OK;
    return seeking->SetPositions(from, AM_SEEKING_AbsolutePositioning, to, AM_SEEKING_AbsolutePositioning);
}

int Render(const Options &o) {
    ComPtr<IBaseFilter> source;
    ComPtr<IPin> pin;
    WAVEFORMATEX wfx;
    LONGLONG duration = 0;
    int rc = OpenSource(o, &source, &pin, &wfx, &duration);
    if (rc != kOk) return rc;

    WavWriter wav;
    if (!wav.Open(o.output.open.c_str(), wfx.nChannels, wfx.nSamplesPerSec))
        return Fail(kInputFailed, o.output.shown + L": cannot write the output file");

    SampleWriter writer(&wav);
    GrabberGraph g;
    HRESULT hr = BuildGrabberGraph(source.Get(), &writer, &g);
    if (FAILED(hr)) return Fail(kGraphFailed, L"cannot build the graph (" + HrText(hr) + L")");

    ComPtr<IMediaSeeking> seeking;
    LONGLONG from = 0, to = 0;
    hr = pin.As(IID_IMediaSeeking, &seeking);
    if (SUCCEEDED(hr)) hr = SetRange(seeking.Get(), o, duration, &from, &to);
    if (FAILED(hr)) return Fail(kGraphFailed, L"cannot set the range (" + HrText(hr) + L")");

    rc = RunToCompletion(g.graph.Get(), seeking.Get(), from, to, o.progress, false);
    g.grab->SetCallback(NULL, 0);
    bool written = wav.Close() && !writer.WriteFailed();
    if (rc != kOk) return rc;
    if (!written) return Fail(kInputFailed, o.output.shown + L": writing the output failed (disk full?)");

    unsigned long long frames = wav.DataBytes() / wfx.nBlockAlign;
    Print(stdout, L"wrote %ls: %llu frames, %.3f s, %u channels, %lu Hz, 16-bit PCM\n", o.output.shown.c_str(),
            frames, double(frames) / wfx.nSamplesPerSec, unsigned(wfx.nChannels),
            static_cast<unsigned long>(wfx.nSamplesPerSec));
    return kOk;
}

int Play(const Options &o) {
    ComPtr<IBaseFilter> source;
    ComPtr<IPin> pin;
    WAVEFORMATEX wfx;
    LONGLONG duration = 0;
    int rc = OpenSource(o, &source, &pin, &wfx, &duration);
    if (rc != kOk) return rc;
    PlayGraph g;
    HRESULT hr = BuildPlayGraph(source.Get(), &g);
    if (FAILED(hr)) return Fail(kGraphFailed, L"no audio device to play on (" + HrText(hr) + L")");
    // Through the graph manager, as a player seeks: its position then follows the clock
    // from the range's start, which is what has been heard.
    ComPtr<IMediaSeeking> seeking;
    LONGLONG from = 0, to = 0;
    hr = g.graph.As(IID_IMediaSeeking, &seeking);
    if (SUCCEEDED(hr)) hr = SetRange(seeking.Get(), o, duration, &from, &to);
    if (FAILED(hr)) return Fail(kGraphFailed, L"cannot set the range (" + HrText(hr) + L")");
    Print(stdout, L"playing %ls\n", o.file.shown.c_str());
    fflush(stdout);
    return RunToCompletion(g.graph.Get(), seeking.Get(), from, to, o.progress, true);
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
    if (!ParseArgs(argc, argv, &o)) return Usage(stderr, kUsage);
    if (o.help) return Usage(stdout, kOk);
    if (o.start >= 0 && o.stop >= 0 && o.stop < o.start) return Fail(kUsage, L"--stop lies before --start");
    g_interrupt = CreateEventW(NULL, TRUE, FALSE, NULL);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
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
