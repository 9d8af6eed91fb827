// sarvel.exe: runs the filter in a real DirectShow graph.
//
//   sarvel info FILE
//   sarvel render FILE -o OUT.wav [--start SEC] [--stop SEC]    (-o - for standard output)
//   sarvel play FILE [--start SEC] [--stop SEC]
//   sarvel --version
//
// A FILE that begins with a dash goes after "--". Text goes out as UTF-16 to a console
// and as UTF-8 to a file or a pipe.
//
// Exit status: 0 done, 1 the input or output failed, 2 bad usage, 3 the graph failed,
// 130 stopped by Ctrl-C.
#include <initguid.h>

#include <dshow.h>
#include <qedit.h>

#include <cmath>
#include <cwchar>
#include <string>

#include "IRADUZU3Zuruva.h"
#include "args.h"
#include "comptr.h"
#include "console.h"
#include "grabbercb.h"
#include "grabgraph.h"
#include "source.h"
#include "version.h"
#include "wavwriter.h"

namespace {

enum ExitCode { kOk = 0, kInputFailed = 1, kUsage = 2, kGraphFailed = 3, kInterrupted = 130 };

int Fail(int code, const std::wstring &what) {
    Write(Stream::kErr, L"sarvel: " + what + L"\n");
    return code;
}

std::wstring HrText(HRESULT hr) {
    wchar_t buf[32];
    swprintf(buf, 32, L"0x%08lX", static_cast<unsigned long>(hr));
    return buf;
}

const wchar_t kUsageText[] =
    L"usage: sarvel info FILE\n"
    L"       sarvel render FILE -o OUT.wav [--start SEC] [--stop SEC]   (-o - for standard output)\n"
    L"       sarvel play FILE [--start SEC] [--stop SEC]\n"
    L"       sarvel --version\n"
    L"A FILE that begins with '-' goes after --: sarvel info -- -name.mp3\n";

// A usage error: what was wrong and how to write it, then the usage.
int UsageError(const std::wstring &what) {
    Fail(kUsage, what);
    Write(Stream::kErr, kUsageText);
    return kUsage;
}

// Seconds to 100-ns units, to the nearest: 11.697 s is 116970000, not the 116969999
// that truncating its binary value gives.
LONGLONG ToUnits(double seconds) { return LONGLONG(std::llround(seconds * 1e7)); }

// The name the filter says it opened.
std::wstring CurrentFile(IBaseFilter *source) {
    ComPtr<IFileSourceFilter> file;
    LPOLESTR name = NULL;
    if (FAILED(source->QueryInterface(IID_IFileSourceFilter, file.OutVoid())) ||
        FAILED(file->GetCurFile(&name, NULL)) || !name)
        return L"";
    std::wstring s = name;
    CoTaskMemFree(name);
    return s;
}

// Names that Windows takes as one: equal but for case, or for a long-path prefix.
bool SameName(std::wstring a, std::wstring b) {
    for (std::wstring *s : {&a, &b})
        if (s->compare(0, 4, L"\\\\?\\") == 0) s->erase(0, 4);
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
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
    // A filter that takes the name through a narrower character set could open another
    // file, one whose name is a look-alike ("Lodz" for "Łódź"): it says which name it took.
    std::wstring taken = CurrentFile(source->Get());
    if (!SameName(taken, o.file.open)) {
        size_t slash = taken.find_last_of(L"\\/");
        std::wstring leaf = slash == std::wstring::npos ? taken : taken.substr(slash + 1);
        return Fail(kInputFailed, o.file.shown + L": the filter took this name as '" + leaf +
                                      L"', which may name another file; refused");
    }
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
        return UsageError(L"--start lies at or past the end of " + o.file.shown + L" (" + length + L")");
    }
    return kOk;
}

// The names a player asks the filter's property bag for, in the order printed.
const wchar_t *const kTagNames[] = {L"title", L"artist", L"album", L"track", L"date", L"genre", L"comment",
                                    L"replaygain_track_gain", L"replaygain_track_peak",
                                    L"replaygain_album_gain", L"replaygain_album_peak"};

// A property's value as one line of text: numbers the same in every locale (0.5,
// never 0,5), several values joined by "; ", a line break inside a value (a comment of
// several lines) shown as \n. Empty when it has none.
std::wstring ValueText(VARIANT *v) {
    std::wstring text;
    if (v->vt == (VT_ARRAY | VT_BSTR) && v->parray && SafeArrayGetDim(v->parray) == 1) {
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(v->parray, 1, &lo);
        SafeArrayGetUBound(v->parray, 1, &hi);
        for (LONG i = lo; i <= hi; i++) {
            BSTR item = NULL;
            if (FAILED(SafeArrayGetElement(v->parray, &i, &item)) || !item) continue;
            if (SysStringLen(item) > 0) text += (text.empty() ? L"" : L"; ") + std::wstring(item, SysStringLen(item));
            SysFreeString(item);
        }
    } else if (SUCCEEDED(VariantChangeTypeEx(v, v, LOCALE_INVARIANT, 0, VT_BSTR)) && v->bstrVal) {
        text.assign(v->bstrVal, SysStringLen(v->bstrVal));
    }
    std::wstring line;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
        if (text[i] == L'\r' || text[i] == L'\n')
            line += L"\\n";
        else
            line += text[i];
    }
    return line;
}

// One "key: value" line for each tag the file has. A filter without the property bag
// has none to give; a name the file lacks answers a failure.
void PrintTags(IBaseFilter *source) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(source->QueryInterface(IID_IPropertyBag, bag.OutVoid())) || !bag) return;
    for (const wchar_t *name : kTagNames) {
        VARIANT v;
        VariantInit(&v);
        if (SUCCEEDED(bag->Read(name, &v, NULL))) {
            std::wstring value = ValueText(&v);
            if (!value.empty()) Write(Stream::kOut, std::wstring(name) + L": " + value + L"\n");
        }
        VariantClear(&v);
    }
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

    Print(Stream::kOut, L"file: %ls\n", o.file.shown.c_str());
    Print(Stream::kOut, L"channels: %u\n", unsigned(wfx.nChannels));
    Print(Stream::kOut, L"rate: %lu\n", static_cast<unsigned long>(wfx.nSamplesPerSec));
    Print(Stream::kOut, L"bits: %u\n", unsigned(wfx.wBitsPerSample));
    Print(Stream::kOut, L"duration: %.6f\n", seconds);
    Print(Stream::kOut, L"duration-100ns: %lld\n", static_cast<long long>(duration));
    PrintTags(source.Get());
    return kOk;
}

// Writes every sample the grabber passes on, in delivery order.
class SampleWriter : public StackGrabberCallback {
public:
    explicit SampleWriter(WavWriter *wav) : m_wav(wav) {}
    // Set before the graph runs; samples before it (none come) would be dropped.
    void SetWav(WavWriter *wav) { m_wav = wav; }
    STDMETHODIMP SampleCB(double, IMediaSample *sample) override {
        if (!m_wav) return S_OK;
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
    Print(Stream::kErr, L"\r[%ls%ls] %3d%%  %ls / %ls", std::wstring(size_t(filled), L'#').c_str(),
             std::wstring(size_t(width - filled), L' ').c_str(), int(part * 100),
             Clock(now - from > 0 ? now - from : 0).c_str(), Clock(to - from).c_str());
    if (done) Print(Stream::kErr, L"\n");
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
            if (progress) Print(Stream::kErr, L"\n");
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
    if (rc == kInterrupted) Print(Stream::kErr, L"%lsstopped\n", progress ? L"\n" : L"");
    return rc;
}

// Sets the range to play in a file of `duration`; returns it in *from and *to. A stop
// past the end is taken as the end, with a word, once.
HRESULT SetRange(IMediaSeeking *seeking, const Options &o, LONGLONG duration, LONGLONG *from, LONGLONG *to) {
    *from = o.start >= 0 ? ToUnits(o.start) : 0;
    *to = o.stop >= 0 ? ToUnits(o.stop) : duration;
    if (*to > duration) {
        *to = duration;
        wchar_t length[32];
        swprintf(length, 32, L"%.3f s", double(duration) / 1e7);
        Fail(kOk, L"warning: --stop " + o.stopText + L" lies past the end of " + o.file.shown + L" (" + length +
                      L"); " + (o.verb == L"play" ? L"playing" : L"rendering") + L" to the end");
    }
    if (o.start < 0 && o.stop < 0) return S_OK;
    return seeking->SetPositions(from, AM_SEEKING_AbsolutePositioning, to, AM_SEEKING_AbsolutePositioning);
}

// Rounded to the nearest frame, as the filter counts.
LONGLONG TimeToFrames(LONGLONG t, DWORD rate) {
    const LONGLONG seconds = t / 10000000, rest = t % 10000000;
    return seconds * rate + (rest * rate + 5000000) / 10000000;
}

// The frames a render of [from, to) gives: the filter starts at the frame nearest the
// start's whole millisecond and ends at the frame nearest the stop, or at the file's
// last frame for a stop at its end.
unsigned long long FramesInRange(LONGLONG from, LONGLONG to, DWORD rate) {
    LONGLONG first = TimeToFrames(from / 10000 * 10000, rate), end = TimeToFrames(to, rate);
    return end > first ? (unsigned long long)(end - first) : 0;
}

// Why the output cannot be created, for a person.
std::wstring WhyNotWritable(const std::wstring &path, DWORD err) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return L"cannot write the output file: it is a folder; name a file in it, as in -o FOLDER/out.wav";
    if (err == ERROR_PATH_NOT_FOUND) return L"cannot write the output file: its folder does not exist";
    if (err == ERROR_ACCESS_DENIED) return L"cannot write the output file: permission denied";
    return L"cannot write the output file (" + SystemMessage(err) + L")";
}

int Render(const Options &o) {
    ComPtr<IBaseFilter> source;
    ComPtr<IPin> pin;
    WAVEFORMATEX wfx;
    LONGLONG duration = 0;
    int rc = OpenSource(o, &source, &pin, &wfx, &duration);
    if (rc != kOk) return rc;

    SampleWriter writer(nullptr);
    GrabberGraph g;
    HRESULT hr = BuildGrabberGraph(source.Get(), &writer, &g);
    if (FAILED(hr)) return Fail(kGraphFailed, L"cannot build the graph (" + HrText(hr) + L")");

    ComPtr<IMediaSeeking> seeking;
    LONGLONG from = 0, to = 0;
    hr = pin.As(IID_IMediaSeeking, &seeking);
    if (SUCCEEDED(hr)) hr = SetRange(seeking.Get(), o, duration, &from, &to);
    if (FAILED(hr)) return Fail(kGraphFailed, L"cannot set the range (" + HrText(hr) + L")");

    // The output is made once all else has worked: a refused render leaves no file.
    WavWriter wav;
    if (o.toStdout) {
        // A pipe cannot go back to the header: it says the length the range has.
        wav.OpenStream(GetStdHandle(STD_OUTPUT_HANDLE), wfx.nChannels, wfx.nSamplesPerSec,
                       FramesInRange(from, to, wfx.nSamplesPerSec));
    } else {
        std::wstring path = sarvel::long_path_form(o.output.open.c_str());
        if (!wav.Open(path.c_str(), wfx.nChannels, wfx.nSamplesPerSec))
            return Fail(kInputFailed, o.output.shown + L": " + WhyNotWritable(path, GetLastError()));
    }
    writer.SetWav(&wav);

    rc = RunToCompletion(g.graph.Get(), seeking.Get(), from, to, o.progress, false);
    g.grab->SetCallback(NULL, 0);
    bool written = wav.Close() && !writer.WriteFailed();
    if (rc != kOk) return rc;
    if (!written)
        return Fail(kInputFailed, o.output.shown + (o.toStdout ? L": writing failed (a closed pipe?)"
                                                               : L": writing the output failed (disk full?)"));
    unsigned long long frames = wav.DataBytes() / wfx.nBlockAlign;
    if (wav.HeaderWrong())
        Fail(kOk, L"warning: the stream gave " + std::to_wstring(frames) + L" frames, not the " +
                      std::to_wstring(FramesInRange(from, to, wfx.nSamplesPerSec)) +
                      L" its header says; a reader may stop early or read past the audio");
    // On standard output the report goes with the messages, apart from the audio.
    Print(o.toStdout ? Stream::kErr : Stream::kOut, L"wrote %ls: %llu frames, %.3f s, %u channels, %lu Hz, 16-bit PCM\n",
          o.output.shown.c_str(), frames, double(frames) / wfx.nSamplesPerSec, unsigned(wfx.nChannels),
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
    Write(Stream::kOut, L"playing " + o.file.shown + L"\n");
    return RunToCompletion(g.graph.Get(), seeking.Get(), from, to, o.progress, true);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc == 2 && std::wstring(argv[1]) == L"--version") {
        Print(Stream::kOut, L"sarvel %hs\n", SARVEL_VERSION_DOTTED);
        return kOk;
    }
    Options o;
    std::wstring error = ParseArgs(argc, argv, &o);
    if (o.help) {
        Write(Stream::kOut, kUsageText);
        return kOk;
    }
    if (!error.empty()) return UsageError(error);
    // The audio is binary: on a terminal it would be noise, and a console takes text.
    if (o.toStdout && IsConsole(Stream::kOut))
        return UsageError(L"-o - writes the audio to standard output, which is a terminal here: "
                          L"redirect it to a file or a pipe (sarvel render FILE -o - > out.wav)");
    // The progress is for a person: it goes to the terminal or nowhere.
    o.progress = o.progress && IsConsole(Stream::kErr);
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
    return rc;
}
