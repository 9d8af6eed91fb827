// The filter playing through Wine's DirectSound Renderer into a real audio device: a
// private PulseAudio server's null sink, whose monitor device_test.sh records. What the
// device heard is compared, frame for frame, with the file's decode: a whole file, seeks
// while playing, pause and resume, a stop set while playing. The fixtures are noise, so
// a few frames tell their place in the file.
//
// The renderer is clock-driven and now and then drops, repeats or pads what it plays,
// with Wine's own sources as with ours. So each test also plays, in the same run and on
// the same device, the same file through Wine's own WAV path (File Source (Async), WAVE
// Parser) with the same actions: the control. Ours may show no more of each such thing
// than the control plus the margin the test states, and none of a kind the control
// never shows. Between the filter and the renderer a tap keeps what the renderer was
// given: every sample's stamps and audio are checked against the file as well.
#include <initguid.h>

#include <dshow.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "IRADUZU3Zuruva.h"
#include "comptr.h"
#include "grabgraph.h"
#include "heard_audio.h"
#include "recording_pin.h"
#include "source.h"

namespace {

using heard::Fragment;

const size_t kRate = 44100;
// Longer than the audio the device and the renderer hold, so that what was played
// before a check has reached the recording.
const DWORD kSettleMs = 700;
// PulseAudio's null sink takes the renderer's audio in periods of 10 ms.
const size_t kDevicePeriodFrames = 441;
// Our buffers hold up to 1152 frames: a step forward of that much is a lost buffer, not
// the renderer skipping what it could not write in time (2 to ~200 frames seen).
const size_t kDropLimit = 1152;
// What ours may show beyond the control's count of a kind: the renderer's misses come
// and go with the machine's load, which the two plays of a test share but not to the
// event. Skips (a step forward shorter than one of our buffers, the device's silence)
// are the renderer's everyday drops, seen in the controls of every test over a few
// runs though not in every run: ours may show kMargin more than the control, none of
// them larger than the control's largest plus one device period (10 ms). Every other
// kind (holes of silence in place of audio, unknown audio, replays, a last fragment
// heard twice, a seek heard elsewhere, audio from no seek's target) is the signature
// of a fault of the source as much as of the renderer: ours may show one only when the
// control showed that kind in the same run.
const int kMargin = 2;

// ---------------------------------------------------------------------------------
// The tap: a pass-through filter between the filter and the renderer that keeps what
// the renderer was given (the segments, flushes, ends of stream, each sample's stamps
// and audio) and the quality messages the renderer sent back, and hands all of it on
// unchanged. Its output pin answers IMediaSeeking with the source pin's own, so that
// the renderer's seeking goes through to the filter as without it.

struct TapEvent {
    enum Kind { kSegment, kBeginFlush, kEndFlush, kSample, kEndOfStream, kLate } kind;
    REFERENCE_TIME start = 0, stop = 0;  // segment, sample stamps; kLate: Late
    HRESULT timeHr = S_OK;
    std::vector<short> audio;            // kSample
};

class Tap;

class TapPin : public IPin {
public:
    TapPin(Tap *filter, PIN_DIRECTION dir) : m_filter(filter), m_dir(dir) {}
    virtual ~TapPin() { Disconnect(); }
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP Disconnect() override {
        m_peer.Reset();
        return S_OK;
    }
    STDMETHODIMP ConnectedTo(IPin **pin) override {
        if (!pin) return E_POINTER;
        *pin = m_peer.Get();
        if (!*pin) return VFW_E_NOT_CONNECTED;
        (*pin)->AddRef();
        return S_OK;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *mt) override {
        if (!mt) return E_POINTER;
        if (!m_peer) return VFW_E_NOT_CONNECTED;
        *mt = m_type;
        mt->pUnk = NULL;
        mt->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(m_format.size()));
        if (!mt->pbFormat) return E_OUTOFMEMORY;
        memcpy(mt->pbFormat, m_format.data(), m_format.size());
        return S_OK;
    }
    STDMETHODIMP QueryPinInfo(PIN_INFO *info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION *dir) override {
        if (!dir) return E_POINTER;
        *dir = m_dir;
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR *id) override {
        if (!id) return E_POINTER;
        const wchar_t *name = m_dir == PINDIR_INPUT ? L"In" : L"Out";
        *id = static_cast<LPWSTR>(CoTaskMemAlloc((wcslen(name) + 1) * sizeof(wchar_t)));
        if (!*id) return E_OUTOFMEMORY;
        wcscpy(*id, name);
        return S_OK;
    }
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *) override { return S_OK; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin **, ULONG *) override { return E_NOTIMPL; }

protected:
    void Keep(const AM_MEDIA_TYPE *mt) {
        m_type = *mt;
        m_format.assign(mt->pbFormat, mt->pbFormat + mt->cbFormat);
    }
    Tap *m_filter;
    PIN_DIRECTION m_dir;
    ComPtr<IPin> m_peer;
    AM_MEDIA_TYPE m_type = {};
    std::vector<BYTE> m_format;
};

class TapOut : public TapPin, public IQualityControl {
public:
    explicit TapOut(Tap *filter) : TapPin(filter, PINDIR_OUTPUT) {}
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return TapPin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return TapPin::Release(); }
    STDMETHODIMP Connect(IPin *pin, const AM_MEDIA_TYPE *mt) override {
        if (!pin || !mt) return E_POINTER;
        HRESULT hr = pin->ReceiveConnection(this, mt);
        if (FAILED(hr)) return hr;
        pin->AddRef();
        *m_peer.Out() = pin;
        Keep(mt);
        hr = m_peer.As(IID_IMemInputPin, &m_input);
        if (FAILED(hr)) Disconnect();
        return hr;
    }
    STDMETHODIMP ReceiveConnection(IPin *, const AM_MEDIA_TYPE *) override { return E_UNEXPECTED; }
    STDMETHODIMP Disconnect() override {
        m_input.Reset();
        return TapPin::Disconnect();
    }
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_UNEXPECTED; }
    // IQualityControl: the renderer's messages, for the source.
    STDMETHODIMP Notify(IBaseFilter *sender, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl *) override { return S_OK; }

    IPin *Peer() { return m_peer.Get(); }
    IMemInputPin *Input() { return m_input.Get(); }

private:
    ComPtr<IMemInputPin> m_input;
};

class TapIn : public TapPin, public IMemInputPin {
public:
    explicit TapIn(Tap *filter) : TapPin(filter, PINDIR_INPUT) {}
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return TapPin::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return TapPin::Release(); }
    STDMETHODIMP Connect(IPin *, const AM_MEDIA_TYPE *) override { return E_UNEXPECTED; }
    STDMETHODIMP ReceiveConnection(IPin *pin, const AM_MEDIA_TYPE *mt) override {
        if (!pin || !mt) return E_POINTER;
        if (m_peer) return VFW_E_ALREADY_CONNECTED;
        pin->AddRef();
        *m_peer.Out() = pin;
        Keep(mt);
        return S_OK;
    }
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    // IMemInputPin: the renderer's allocator, as in a direct connection.
    STDMETHODIMP GetAllocator(IMemAllocator **a) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator *a, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *p) override;
    STDMETHODIMP Receive(IMediaSample *sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample **samples, long n, long *done) override {
        HRESULT hr = S_OK;
        *done = 0;
        for (long i = 0; i < n && hr == S_OK; i++, ++*done) hr = Receive(samples[i]);
        return hr;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
    IPin *Peer() { return m_peer.Get(); }
};

class Tap : public IBaseFilter {
public:
    Tap() : m_in(this), m_out(this) {}
    IPin *In() { return &m_in; }
    IPin *Out() { return &m_out; }
    std::vector<TapEvent> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    void Keep(TapEvent e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(e));
    }
    IPin *Downstream() { return m_out.Peer(); }
    IMemInputPin *DownstreamInput() { return m_out.Input(); }
    IPin *Upstream() { return m_in.Peer(); }
    std::string allocator = "none";  // the module of the allocator the filter chose

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter) {
            *ppv = static_cast<IBaseFilter *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&m_cRef);
        if (n == 0) delete this;
        return n;
    }
    STDMETHODIMP GetClassID(CLSID *id) override {
        if (!id) return E_POINTER;
        ZeroMemory(id, sizeof(*id));
        return S_OK;
    }
    STDMETHODIMP Stop() override { return SetState(State_Stopped); }
    STDMETHODIMP Pause() override { return SetState(State_Paused); }
    STDMETHODIMP Run(REFERENCE_TIME) override { return SetState(State_Running); }
    STDMETHODIMP GetState(DWORD, FILTER_STATE *state) override {
        if (!state) return E_POINTER;
        *state = m_state;
        return S_OK;
    }
    STDMETHODIMP SetSyncSource(IReferenceClock *) override { return S_OK; }
    STDMETHODIMP GetSyncSource(IReferenceClock **clock) override {
        if (!clock) return E_POINTER;
        *clock = NULL;
        return S_OK;
    }
    STDMETHODIMP EnumPins(IEnumPins **out) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin **pin) override {
        if (!id || !pin) return E_POINTER;
        *pin = !wcscmp(id, L"In") ? In() : !wcscmp(id, L"Out") ? Out() : NULL;
        if (!*pin) return VFW_E_NOT_FOUND;
        (*pin)->AddRef();
        return S_OK;
    }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *info) override {
        if (!info) return E_POINTER;
        wcscpy(info->achName, L"Tap");
        info->pGraph = m_graph;
        if (m_graph) m_graph->AddRef();
        return S_OK;
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph *graph, LPCWSTR) override {
        m_graph = graph;  // not referenced: the graph owns the filter
        return S_OK;
    }
    STDMETHODIMP QueryVendorInfo(LPWSTR *) override { return E_NOTIMPL; }

private:
    virtual ~Tap() = default;
    HRESULT SetState(FILTER_STATE s) {
        m_state = s;
        return S_OK;
    }
    volatile LONG m_cRef = 1;
    TapIn m_in;
    TapOut m_out;
    IFilterGraph *m_graph = nullptr;
    FILTER_STATE m_state = State_Stopped;
    std::mutex m_mutex;
    std::vector<TapEvent> m_events;
};

ULONG TapPin::AddRef() { return m_filter->AddRef(); }
ULONG TapPin::Release() { return m_filter->Release(); }

HRESULT TapPin::QueryPinInfo(PIN_INFO *info) {
    if (!info) return E_POINTER;
    info->pFilter = m_filter;
    m_filter->AddRef();
    info->dir = m_dir;
    wcscpy(info->achName, m_dir == PINDIR_INPUT ? L"In" : L"Out");
    return S_OK;
}

HRESULT TapOut::QueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = NULL;
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *ppv = static_cast<IPin *>(this);
    } else if (riid == IID_IQualityControl) {
        *ppv = static_cast<IQualityControl *>(this);
    } else if ((riid == IID_IMediaSeeking || riid == IID_IMediaPosition) && m_filter->Upstream()) {
        return m_filter->Upstream()->QueryInterface(riid, ppv);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT TapOut::Notify(IBaseFilter *sender, Quality q) {
    TapEvent e{TapEvent::kLate};
    e.start = q.Late;
    m_filter->Keep(std::move(e));
    ComPtr<IQualityControl> qc;
    if (!m_filter->Upstream() || FAILED(m_filter->Upstream()->QueryInterface(IID_IQualityControl, qc.OutVoid())))
        return E_FAIL;
    return qc->Notify(sender, q);
}

HRESULT TapIn::QueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    *ppv = NULL;
    if (riid == IID_IUnknown || riid == IID_IPin)
        *ppv = static_cast<IPin *>(this);
    else if (riid == IID_IMemInputPin)
        *ppv = static_cast<IMemInputPin *>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

HRESULT TapIn::EndOfStream() {
    m_filter->Keep(TapEvent{TapEvent::kEndOfStream});
    return m_filter->Downstream()->EndOfStream();
}
HRESULT TapIn::BeginFlush() {
    m_filter->Keep(TapEvent{TapEvent::kBeginFlush});
    return m_filter->Downstream()->BeginFlush();
}
HRESULT TapIn::EndFlush() {
    m_filter->Keep(TapEvent{TapEvent::kEndFlush});
    return m_filter->Downstream()->EndFlush();
}
HRESULT TapIn::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    TapEvent e{TapEvent::kSegment};
    e.start = start;
    e.stop = stop;
    m_filter->Keep(std::move(e));
    return m_filter->Downstream()->NewSegment(start, stop, rate);
}
HRESULT TapIn::GetAllocator(IMemAllocator **a) { return m_filter->DownstreamInput()->GetAllocator(a); }
HRESULT TapIn::NotifyAllocator(IMemAllocator *a, BOOL readOnly) {
    HRESULT hr = m_filter->DownstreamInput()->NotifyAllocator(a, readOnly);
    // Which allocator the connection ended up with: told apart by the module of its code.
    HMODULE m = NULL;
    char path[MAX_PATH] = "?";
    if (SUCCEEDED(hr) && a &&
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           *reinterpret_cast<LPCSTR *>(a), &m))
        GetModuleFileNameA(m, path, MAX_PATH);
    const char *name = strrchr(path, '\\');
    m_filter->allocator = name ? name + 1 : path;
    return hr;
}
HRESULT TapIn::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *p) {
    return m_filter->DownstreamInput()->GetAllocatorRequirements(p);
}
HRESULT TapIn::Receive(IMediaSample *sample) {
    TapEvent e{TapEvent::kSample};
    e.timeHr = sample->GetTime(&e.start, &e.stop);
    BYTE *data = NULL;
    if (SUCCEEDED(sample->GetPointer(&data)) && data) {
        const short *p = reinterpret_cast<const short *>(data);
        e.audio.assign(p, p + sample->GetActualDataLength() / sizeof(short));
    }
    m_filter->Keep(std::move(e));
    return m_filter->DownstreamInput()->Receive(sample);
}

HRESULT Tap::EnumPins(IEnumPins **out) {
    if (!out) return E_POINTER;
    *out = rec::NewPinEnum({In(), Out()});
    return S_OK;
}

// An absolute Linux path from the environment, on Wine's Z: drive.
std::wstring WinePath(const char *variable) {
    const char *dir = getenv(variable);
    std::wstring s = L"Z:";
    for (const char *p = dir ? dir : ""; *p; p++) s += *p == '/' ? L'\\' : wchar_t(*p);
    return s;
}
std::wstring Work(const wchar_t *name) { return WinePath("SARVEL_DEVICE_WORK") + L"\\" + name; }
std::wstring Recording() { return WinePath("SARVEL_RECORDING"); }

// What a fixture should sound like, made by device_test.sh: FILE.raw the file's decode
// by the native library, FILE.pcm a WAV file's samples as they are.
const heard::Reference &ReferenceOf(const std::wstring &name) {
    static std::map<std::wstring, heard::Reference> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        std::vector<short> samples;
        EXPECT_TRUE(heard::ReadRaw(Work(name.c_str()), 0, &samples)) << "no reference file";
        it = cache.emplace(name, heard::Reference(std::move(samples))).first;
    }
    return it->second;
}

// The frame of a time in whole milliseconds at 44100 Hz: whole for multiples of 10 ms.
size_t FrameOfMs(long long ms) { return size_t(ms * 441 / 10); }
// The stamp of a frame count, rounded to the nearest 100 ns as the filter stamps.
REFERENCE_TIME TimeOfFrames(long long frames) { return (frames * 10000000 + (long long)(kRate / 2)) / (long long)(kRate); }

size_t End(const Fragment &f) { return f.sourceAt + f.frames; }
// The device's silence between two fragments of the recording.
size_t SilenceBefore(const std::vector<Fragment> &got, size_t i) {
    return got[i].heardAt - (got[i - 1].heardAt + got[i - 1].frames);
}
bool GoesOn(size_t end, const Fragment &after, size_t limit = kDropLimit) {
    return after.sourceAt != heard::kUnknown && after.sourceAt >= end && after.sourceAt - end < limit;
}

// What a play's recording shows besides the audio due, in order, kind by kind.
struct Heard {
    int plays = 0, exact = 0;    // plays, and those heard as one fragment
    // Joins where the renderer lost time: a step forward shorter than one of our
    // buffers, the device's silence inside the audio, or both (a drop, an underrun).
    int skips = 0;
    size_t skipFrames = 0, maxSkip = 0, silentFrames = 0;
    // Steps forward longer than one of our buffers but under 200 ms, with no pause
    // heard: Wine 10's renderer loses that much at a resume (a graph manager pauses and
    // runs the graph around a change of positions), with its own WAV path as well.
    int longSkips = 0;
    size_t maxLongSkip = 0;
    int holes = 0;               // silence standing in for exactly as many frames
    int unknownRuns = 0;         // audio found nowhere in the file
    size_t unknownFrames = 0;
    int replays = 0;             // older audio in place of the audio due
    size_t maxReplay = 0, minReplayAge = SIZE_MAX;
    int tails = 0;               // the play's last frames heard once more at its end
    size_t maxTail = 0;
    int resumes = 0;             // pause test: the silence of a pause, and what was lost around it
    size_t maxResumeSkip = 0;
    // Plays heard in order that stop short of their end: the renderer dropped what it
    // still held when the end of stream came (Wine 10's does, with Wine's own sources).
    int cuts = 0;
    size_t maxCut = 0;
    int failures = 0;            // plays not heard in order from their first frame to their end

    void Add(const Heard &o) {
        plays += o.plays, exact += o.exact;
        skips += o.skips, skipFrames += o.skipFrames, silentFrames += o.silentFrames;
        longSkips += o.longSkips, maxLongSkip = std::max(maxLongSkip, o.maxLongSkip);
        maxSkip = std::max(maxSkip, o.maxSkip);
        holes += o.holes, unknownRuns += o.unknownRuns, unknownFrames += o.unknownFrames;
        replays += o.replays, maxReplay = std::max(maxReplay, o.maxReplay);
        minReplayAge = std::min(minReplayAge, o.minReplayAge);
        tails += o.tails, maxTail = std::max(maxTail, o.maxTail);
        resumes += o.resumes, maxResumeSkip = std::max(maxResumeSkip, o.maxResumeSkip);
        cuts += o.cuts, maxCut = std::max(maxCut, o.maxCut);
        failures += o.failures;
    }
    std::string Figures() const {
        char buf[640];
        snprintf(buf, sizeof(buf),
                 "%d of %d plays in one piece; %d skips (%zu frames lost, largest %zu; %zu frames of silence), %d "
                 "longer skips (largest %zu), %d "
                 "holes, %d unknown runs (%zu frames), %d replays (largest %zu, youngest %zu frames old), %d tails "
                 "heard twice (largest %zu), %d resumes (largest loss %zu), %d ends cut short (largest %zu), %d plays "
                 "out of order",
                 exact, plays, skips, skipFrames, maxSkip, silentFrames, longSkips, maxLongSkip, holes, unknownRuns,
                 unknownFrames, replays,
                 maxReplay, replays ? minReplayAge : 0, tails, maxTail, resumes, maxResumeSkip, cuts, maxCut, failures);
        return buf;
    }
};

// A play from `first` to the frame before `end`, as heard. A fragment that does not go
// on from the last fails the play unless it is one of the renderer's doings that the
// control shows too: a skip (a step forward shorter than one of our buffers, or the
// device's silence, or both), a replay (older audio shorter than a buffer, after which
// the audio due goes on as if it had played; seen once in several runs of pauses, audio
// of ~1.5 s before from the device's previous lap), its last fragment once more at the
// end, audio found nowhere (a frame or two at the edge of a pause). Silence exactly as
// long as the frames skipped is a hole, where audio should have been.
// With `pauses`, silence of more than 50 ms is a pause; what is lost from 50 ms heard
// before it to 250 ms after it (less than half a second) is its resume's, and only
// there: the renderer, resumed, skips what it held when paused and, ~150 ms later, the
// rest of the sample it is playing, to start the next one on time.
Heard Judge(const std::vector<Fragment> &got, size_t first, size_t end, std::string *why, bool pauses = false) {
    Heard h;
    h.plays = 1;
    h.exact = got.size() == 1 && got[0].sourceAt == first && got[0].frames == end - first;
    // The resume each join belongs to, if any.
    std::vector<int> resumeOf(got.size(), -1);
    std::vector<size_t> lost;
    if (pauses) {
        for (size_t r = 1; r < got.size(); r++) {
            if (SilenceBefore(got, r) <= kRate / 20) continue;
            const size_t from = got[r - 1].heardAt + got[r - 1].frames, to = got[r].heardAt;
            for (size_t i = 1; i < got.size(); i++)
                if (got[i].heardAt + kRate / 20 >= from && got[i].heardAt <= to + kRate / 4) resumeOf[i] = int(lost.size());
            lost.push_back(0);
        }
        h.resumes = int(lost.size());
    }
    bool ok = !got.empty() && got[0].sourceAt == first;
    size_t at = ok ? End(got[0]) : 0, standIn = 0;
    for (size_t i = 1; i < got.size() && ok; i++) {
        const Fragment &f = got[i];
        const size_t silence = SilenceBefore(got, i);
        const int resume = resumeOf[i];
        if (f.sourceAt == heard::kUnknown) {
            h.unknownRuns++;
            h.unknownFrames += f.frames;
            standIn += f.frames;
        } else if (GoesOn(at, f, resume >= 0 ? kRate / 2 : kDropLimit) || (standIn && GoesOn(at + standIn, f))) {
            // Unknown frames where the audio due was, then the audio after them: they
            // stood in for it, counted above.
            const size_t step = f.sourceAt - at >= standIn ? f.sourceAt - at - standIn : f.sourceAt - at;
            if (resume >= 0) {
                lost[resume] += step;
            } else if (silence && step == silence) {
                h.holes++;
            } else {
                h.skips++;
                h.skipFrames += step, h.silentFrames += silence, h.maxSkip = std::max(h.maxSkip, step);
            }
            at = End(f);
            standIn = 0;
        } else if (resume < 0 && f.sourceAt > at && f.sourceAt - at < kRate / 5) {
            h.longSkips++;
            h.maxLongSkip = std::max(h.maxLongSkip, f.sourceAt - at);
            at = End(f);
            standIn = 0;
        } else if (f.sourceAt < at && f.frames < kDropLimit && i + 1 < got.size() &&
                   GoesOn(at + f.frames, got[i + 1])) {
            h.replays++;
            h.maxReplay = std::max(h.maxReplay, f.frames);
            h.minReplayAge = std::min(h.minReplayAge, at - f.sourceAt);
            at += f.frames;
        } else if (i + 1 == got.size() && End(f) == at) {
            h.tails++;
            h.maxTail = std::max(h.maxTail, f.frames);
        } else {
            ok = false;
        }
    }
    for (size_t l : lost) h.maxResumeSkip = std::max(h.maxResumeSkip, l);
    if (ok && at < end) {
        h.cuts = 1;
        h.maxCut = end - at;
    } else if (!ok || at != end) {
        h.failures = 1;
        *why = "want frames " + std::to_string(first) + " to " + std::to_string(end) + ", heard " + heard::Describe(got);
    }
    return h;
}

// Ours against the control of the same run: no more of a kind than the control plus
// kMargin, none of a kind the control never shows; sizes no larger than the control's
// (one device period more for a skip or a resume's loss, which the device rounds to
// its periods).
void ExpectWithin(const char *what, const Heard &ours, const Heard &control) {
    auto count = [&](const char *kind, int o, int c) {
        if (c == 0)
            EXPECT_EQ(o, 0) << what << ": " << kind << ", which the control never showed";
        else
            EXPECT_LE(o, c + kMargin) << what << ": " << kind << ", the control showed " << c;
    };
    EXPECT_EQ(ours.failures, 0) << what << ": plays not heard in order";
    EXPECT_LE(ours.skips, control.skips + kMargin) << what << ": skips, the control showed " << control.skips;
    count("holes of silence where audio was due", ours.holes, control.holes);
    count("skips longer than one of our buffers", ours.longSkips, control.longSkips);
    if (ours.longSkips)
        EXPECT_LE(ours.maxLongSkip, control.maxLongSkip + kDevicePeriodFrames) << what << ": a longer skip than the control's";
    count("runs of unknown audio", ours.unknownRuns, control.unknownRuns);
    count("replays of older audio", ours.replays, control.replays);
    // The device's last frames heard again as it stops are the renderer's, like its
    // skips: a few plays in a dozen show them, the control's and ours alike, so a
    // control that showed none in its run does not rule them out. A buffer of ours
    // delivered twice is the tap's to catch (it counts every frame delivered).
    EXPECT_LE(ours.tails, control.tails + kMargin) << what << ": last frames heard twice, the control showed " << control.tails;
    if (ours.skips) EXPECT_LE(ours.maxSkip, control.maxSkip + kDevicePeriodFrames) << what << ": a skip larger than the control's";
    if (ours.replays) {
        EXPECT_LE(ours.maxReplay, control.maxReplay) << what << ": a replay longer than the control's";
        EXPECT_GE(ours.minReplayAge, control.minReplayAge / 2) << what << ": a replay of audio younger than the control's";
    }
    if (ours.tails)
        EXPECT_LE(ours.maxTail, std::max(control.maxTail, kDevicePeriodFrames)) << what << ": a last fragment heard twice, longer than the control's and than one device period";
    if (ours.resumes)
        EXPECT_LE(ours.maxResumeSkip, control.maxResumeSkip + kDevicePeriodFrames) << what << ": a resume that lost more than the control's";
    // An end cut short is the renderer's only where the control's was cut too, and by no
    // more than the control's and one of our buffers.
    count("ends cut short", ours.cuts, control.cuts);
    if (ours.cuts) EXPECT_LE(ours.maxCut, control.maxCut + kDropLimit) << what << ": an end cut by more than the control's and one buffer";
}

// One run of the filter's stream as the tap saw it: from a segment to the next segment,
// flush or end of stream.
struct DeliveredRun {
    size_t startFrame = 0;  // the segment's start, as a frame of the file
    size_t frames = 0;      // the frames delivered in it
    bool ended = false;     // closed by an end of stream
};

// The runs the renderer was given. Within a run every sample's audio is the file's from
// the run's start frame on, without a frame lost or repeated, and its stamps are its
// frames' times from the run's start, moved on by no more than the renderer's quality
// messages asked (Late, which the filter adds to the stamps), never back. A sample
// between a flush and the next segment would belong to no run: that is a fault too, as
// is a sample before the first segment.
std::vector<DeliveredRun> Delivered(const std::vector<TapEvent> &events, const heard::Reference &ref, std::string *faults) {
    std::vector<DeliveredRun> runs;
    bool inRun = false, flushing = false;
    REFERENCE_TIME late = 0, offset = 0;
    int reported = 0;
    auto fault = [&](const std::string &s) {
        if (reported++ < 5) *faults += s + "\n";
    };
    for (const TapEvent &e : events) {
        switch (e.kind) {
        case TapEvent::kLate:
            if (e.start > 0) late += e.start;
            break;
        case TapEvent::kSegment:
            runs.push_back(DeliveredRun{size_t((e.start / 10000 * 441 + 5) / 10), 0, false});
            inRun = true;
            offset = 0;
            break;
        case TapEvent::kBeginFlush:
            flushing = true;
            break;
        case TapEvent::kEndFlush:
            flushing = false;
            inRun = false;
            late = 0;
            break;
        case TapEvent::kEndOfStream:
            if (inRun && !flushing) runs.back().ended = true;
            inRun = false;
            break;
        case TapEvent::kSample: {
            if (flushing) break;  // refused by the renderer, as it flushes
            if (!inRun) {
                fault("a sample outside a run (after a flush or an end of stream, before the next segment)");
                break;
            }
            DeliveredRun &r = runs.back();
            const size_t n = e.audio.size() / heard::kChannels;
            const char *at = "";
            char buf[200];
            if (e.timeHr != S_OK) {
                at = "no time stamps";
            } else {
                REFERENCE_TIME off = e.start - TimeOfFrames((long long)(r.frames));
                if (off < offset || off > late)
                    at = "stamps moved by more than the renderer's Late";
                else if (e.stop - e.start != TimeOfFrames((long long)(r.frames + n)) - TimeOfFrames((long long)(r.frames)))
                    at = "stamps that do not span the sample's frames";
                offset = off;
            }
            if (!*at && (r.startFrame + r.frames + n > ref.Frames() ||
                         memcmp(e.audio.data(), ref.At(r.startFrame + r.frames), n * heard::kChannels * sizeof(short))))
                at = "audio other than the file's";
            if (*at) {
                snprintf(buf, sizeof(buf), "run from frame %zu, sample at its frame %zu (%zu frames, stamped %lld..%lld): %s",
                         r.startFrame, r.frames, n, (long long)e.start, (long long)e.stop, at);
                fault(buf);
            }
            r.frames += n;
            break;
        }
        }
    }
    if (reported > 5) *faults += std::to_string(reported - 5) + " more\n";
    return runs;
}

// Deterministic choices, the same on every run.
class Dice {
public:
    unsigned Next(unsigned n) {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return unsigned((m_state >> 33) % n);
    }

private:
    unsigned long long m_state = 88172645463325252ull;
};

// The filter, or Wine's own WAV path as the control.
enum class Path { kFilter, kWine };
const wchar_t *PathName(Path p) { return p == Path::kWine ? L"Wine's WAV path" : L"the filter"; }

class Device : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CoInitializeEx(NULL, COINIT_MULTITHREADED), S_OK); }
    void TearDown() override {
        Release();
        CoUninitialize();
    }
    void Release() {
        if (control_) control_->Stop();
        position_.Reset();
        seeking_.Reset();
        events_.Reset();
        control_.Reset();
        g_ = PlayGraph();
        source_.Reset();
        if (tap_) tap_->Release();
        tap_ = nullptr;
    }

    void Build(Path path, const wchar_t *file) {
        Release();
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   g_.graph.OutVoid()),
                  S_OK);
        if (path == Path::kFilter) {
            // The filter, the tap and the DirectSound Renderer, the tap connected to the
            // renderer first in the type the filter offers, so that the filter's
            // connection to the tap is its connection to the renderer.
            std::wstring error;
            ASSERT_EQ(CreateSourceFilter(&source_, &error), S_OK);
            ASSERT_EQ(LoadSourceFile(source_.Get(), Work(file).c_str(), &error), S_OK);
            tap_ = new Tap;
            ASSERT_EQ(g_.graph->AddFilter(source_.Get(), L"Source"), S_OK);
            ASSERT_EQ(g_.graph->AddFilter(tap_, L"Tap"), S_OK);
            ASSERT_EQ(AddFilterTo(g_.graph.Get(), CLSID_DSoundRender, L"Audio Renderer", &g_.renderer), S_OK);
            ComPtr<IPin> out, in;
            ASSERT_EQ(GetOutputPin(source_.Get(), PINDIR_OUTPUT, &out), S_OK);
            ASSERT_EQ(GetOutputPin(g_.renderer.Get(), PINDIR_INPUT, &in), S_OK);
            ComPtr<IEnumMediaTypes> types;
            ASSERT_EQ(out->EnumMediaTypes(types.Out()), S_OK);
            AM_MEDIA_TYPE *mt = NULL;
            ASSERT_EQ(types->Next(1, &mt, NULL), S_OK);
            HRESULT toRenderer = g_.graph->ConnectDirect(tap_->Out(), in.Get(), mt);
            HRESULT toTap = SUCCEEDED(toRenderer) ? g_.graph->ConnectDirect(out.Get(), tap_->In(), mt) : E_FAIL;
            CoTaskMemFree(mt->pbFormat);
            CoTaskMemFree(mt);
            ASSERT_EQ(toRenderer, S_OK) << "no audio device";
            ASSERT_EQ(toTap, S_OK);
        } else {
            // File Source (Async) and what the graph manager connects after it: the
            // WAVE Parser and the default audio renderer.
            ASSERT_EQ(g_.graph->RenderFile(Work(file).c_str(), NULL), S_OK)
                << "Wine's WAVE Parser comes from GStreamer: its wavparse plugin for this "
                   "architecture (gstreamer1.0-plugins-good) must be installed";
        }
        ASSERT_EQ(g_.graph.As(IID_IMediaControl, &control_), S_OK);
        ASSERT_EQ(g_.graph.As(IID_IMediaEvent, &events_), S_OK);
        ASSERT_EQ(g_.graph.As(IID_IMediaSeeking, &seeking_), S_OK);
        ASSERT_EQ(g_.graph.As(IID_IMediaPosition, &position_), S_OK);
    }

    // What the tap saw since the graph was built; no runs for the control.
    std::vector<DeliveredRun> Runs(const heard::Reference &ref, std::string *faults) {
        return tap_ ? Delivered(tap_->Events(), ref, faults) : std::vector<DeliveredRun>();
    }

    // Frames recorded so far: what is heard from now on starts at or after this one.
    size_t Mark() { return heard::FramesIn(Recording()); }

    // What the device heard since `mark`, once the audio played until now has arrived.
    std::vector<Fragment> HeardSince(size_t mark, const heard::Reference &ref) {
        Sleep(kSettleMs);
        std::vector<short> rec;
        EXPECT_TRUE(heard::ReadRaw(Recording(), mark, &rec));
        return heard::Fragments(ref, rec);
    }

    // Waits for EC_COMPLETE; false on an error event or when it does not come in time.
    bool WaitComplete(DWORD timeoutMs) {
        DWORD begun = GetTickCount();
        while (GetTickCount() - begun < timeoutMs) {
            long code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            // Wine's graph answers a long timeout at once with E_ABORT: poll in short waits.
            HRESULT hr = events_->GetEvent(&code, &p1, &p2, 100);
            if (hr == E_ABORT) continue;
            if (FAILED(hr)) return false;
            events_->FreeEventParams(code, p1, p2);
            if (code == EC_COMPLETE) return true;
            if (code == EC_ERRORABORT || code == EC_USERABORT) {
                ADD_FAILURE() << "error event " << code << ", 0x" << std::hex << p1;
                return false;
            }
        }
        ADD_FAILURE() << "no EC_COMPLETE within " << timeoutMs << " ms";
        return false;
    }

    ComPtr<IBaseFilter> source_;
    Tap *tap_ = nullptr;
    PlayGraph g_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEvent> events_;
    ComPtr<IMediaSeeking> seeking_;
    ComPtr<IMediaPosition> position_;
};

// Checks that the filter's last run (the one the play ended with) began at `first`,
// delivered every frame to the one before `end` and ended the stream.
void ExpectLastRun(const std::vector<DeliveredRun> &runs, const std::string &faults, size_t first, size_t end, int round) {
    EXPECT_EQ(faults, "") << "round " << round << ": what the renderer was given";
    ASSERT_FALSE(runs.empty()) << "round " << round << ": no segment delivered";
    EXPECT_EQ(runs.back().startFrame, first) << "round " << round;
    EXPECT_EQ(runs.back().frames, end - first) << "round " << round << ": frames delivered in the last run";
    EXPECT_TRUE(runs.back().ended) << "round " << round << ": no end of stream";
}

// Whole plays, each in a fresh graph, the control's and ours taking turns: a start that
// loses its first milliseconds now and then, or an end that loses the last ones, cannot
// pass all of them. The files are of one length, 57331 frames. Wine 10's renderer drops
// the samples still queued when the end of stream arrives (its own WAV path's last 883
// frames): the filter's play may end short only where the control's did, by no more
// than one of our buffers beyond it.
const int kWholeRounds = 12;

TEST_F(Device, WholeFileIsHeardFromItsFirstFrameToItsLast) {
    struct Play {
        const wchar_t *file, *reference;
        Path path;
        Heard heard;
    } plays[] = {{L"noise57331.wav", L"noise57331.wav.pcm", Path::kWine, {}},
                 {L"noise57331.wav", L"noise57331.wav.raw", Path::kFilter, {}},
                 {L"noise.mp3", L"noise.mp3.raw", Path::kFilter, {}}};
    for (Play &p : plays) ASSERT_EQ(ReferenceOf(p.reference).Frames(), 57331u) << p.reference;
    for (int round = 0; round < kWholeRounds; round++) {
        for (Play &p : plays) {
            const heard::Reference &ref = ReferenceOf(p.reference);
            Build(p.path, p.file);
            if (HasFatalFailure()) return;
            if (round == 0) EXPECT_NE(GetModuleHandleW(L"winepulse.drv"), nullptr) << "Wine plays through PulseAudio";
            if (round == 0 && tap_) printf("the filter's samples into the renderer come from the allocator of %s\n", tap_->allocator.c_str());
            size_t mark = Mark();
            ASSERT_TRUE(SUCCEEDED(control_->Run()));
            ASSERT_TRUE(WaitComplete(DWORD(ref.Frames() * 1000 / kRate) + 10000));
            std::vector<Fragment> got = HeardSince(mark, ref);
            std::string why, faults;
            p.heard.Add(Judge(got, 0, ref.Frames(), &why));
            EXPECT_EQ(why, "") << p.file << " through " << PathName(p.path) << ", round " << round;
            if (p.path == Path::kFilter) {
                std::vector<DeliveredRun> runs = Runs(ref, &faults);
                ExpectLastRun(runs, faults, 0, ref.Frames(), round);
            }
        }
    }
    for (const Play &p : plays)
        printf("whole file %ls through %ls: %s\n", p.file, PathName(p.path), p.heard.Figures().c_str());
    ExpectWithin("noise57331.wav through the filter", plays[1].heard, plays[0].heard);
    ExpectWithin("noise.mp3 through the filter", plays[2].heard, plays[0].heard);
}

// Where each seek's audio began, against its target: one entry per seek, kUnknown when
// no fragment began within a second after it. Fragments that begin elsewhere (audio
// skipped or repeated) and do not go on from the one before go to *strays; those that
// go on from it after a step forward or the device's silence count in *steps, or in
// *holes when the silence is exactly as long as the audio skipped.
std::vector<long long> Landings(const std::vector<Fragment> &got, const std::vector<size_t> &targets,
                                std::vector<Fragment> *strays, int *steps, int *holes) {
    std::vector<long long> offsets;
    size_t k = 0;
    for (size_t target : targets) {
        long long found = (long long)heard::kUnknown;
        for (; k < got.size(); k++) {
            const Fragment &f = got[k];
            if (f.sourceAt != heard::kUnknown && f.sourceAt >= target && f.sourceAt < target + kRate) {
                found = (long long)(f.sourceAt - target);
                k++;
                break;
            }
            if (!k || !GoesOn(End(got[k - 1]), f))
                strays->push_back(f);
            else if (f.sourceAt - End(got[k - 1]) == SilenceBefore(got, k))
                ++*holes;  // silence exactly where audio was due
            else
                ++*steps;
        }
        offsets.push_back(found);
    }
    return offsets;
}

enum class SeekBy { kMediaSeeking, kMediaPosition };

struct SeekCase {
    SeekBy by;
    int seeks;
    long long stepMs;  // targets are multiples of this
};

// What a play with seeks showed: landings exactly on the target, a drop later (less
// than one of our buffers), elsewhere or never, and fragments from no seek's target.
struct Landed {
    int exact = 0, dropped = 0, missed = 0;
    long long maxDrop = 0;
    size_t strays = 0;
    int steps = 0;  // between landings: drops, or silence, with the audio going on
    int holes = 0;  // between landings: silence in place of as many frames
    std::string Figures(int seeks) const {
        char buf[320];
        snprintf(buf, sizeof(buf),
                 "%d seeks: %d landed exactly on their target frame, %d a drop later (largest %lld), %d elsewhere or "
                 "not heard; %zu fragments from elsewhere, %d steps or gaps and %d holes between landings",
                 seeks, exact, dropped, maxDrop, missed, strays, steps, holes);
        return buf;
    }
};

class SeekWhilePlaying : public Device, public ::testing::WithParamInterface<SeekCase> {
protected:
    // Seeks at random moments of the play to random places of the file, the same for
    // each path; *targets gets the play's start and every target as frames.
    Landed Play(Path path, const heard::Reference &ref, std::vector<size_t> *targets, std::string *described) {
        const SeekCase &c = GetParam();
        Landed l;
        Build(path, L"noise20.wav");
        if (HasFatalFailure()) return l;
        Dice dice;
        *targets = {0};
        size_t mark = Mark();
        EXPECT_TRUE(SUCCEEDED(control_->Run()));
        for (int i = 0; i < c.seeks; i++) {
            // Past the device's latency, so that each target's audio is heard before the next.
            Sleep(250 + dice.Next(250));
            long long ms = c.stepMs * dice.Next(unsigned(18000 / c.stepMs));  // room for the dwell
            if (c.by == SeekBy::kMediaSeeking) {
                LONGLONG start = ms * 10000;
                EXPECT_EQ(seeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, NULL, AM_SEEKING_NoPositioning),
                          S_OK);
            } else {
                EXPECT_EQ(position_->put_CurrentPosition(double(ms) / 1000.0), S_OK);
            }
            targets->push_back(FrameOfMs(ms));
        }
        Sleep(300);
        control_->Stop();
        std::vector<Fragment> got = HeardSince(mark, ref);
        std::vector<Fragment> strays;
        std::vector<long long> offsets = Landings(got, *targets, &strays, &l.steps, &l.holes);
        EXPECT_EQ(offsets[0], 0) << PathName(path) << ": the play starts at the first frame";
        for (size_t i = 1; i < offsets.size(); i++) {
            if (offsets[i] == 0) {
                l.exact++;
            } else if (offsets[i] > 0 && offsets[i] < (long long)kDropLimit) {
                l.dropped++;
                l.maxDrop = std::max(l.maxDrop, offsets[i]);
            } else {
                l.missed++;
            }
        }
        l.strays = strays.size();
        *described = heard::Describe(got);
        return l;
    }
};

// The audio after each seek begins exactly at its target, but for what the control
// shows of the renderer: a drop at a landing, audio heard out of place (on a loaded
// machine the 64-bit renderer has, once in a hundred seeks in some runs, played a
// target's audio only after a while of the previous one's). (Wine 10's renderer, after a
// seek, plays some buffers from before the flush, with its own WAV path alike: strays.)
TEST_P(SeekWhilePlaying, ResumesExactlyAtTheTarget) {
    const SeekCase &c = GetParam();
    std::vector<size_t> targets;
    std::string heardControl, heardOurs;
    Landed control = Play(Path::kWine, ReferenceOf(L"noise20.wav.pcm"), &targets, &heardControl);
    if (HasFatalFailure()) return;
    const heard::Reference &ref = ReferenceOf(L"noise20.wav.raw");
    Landed ours = Play(Path::kFilter, ref, &targets, &heardOurs);
    if (HasFatalFailure()) return;
    printf("through Wine's WAV path: %s\n", control.Figures(c.seeks).c_str());
    printf("through the filter: %s\n", ours.Figures(c.seeks).c_str());
    auto within = [](const char *kind, long long o, long long ctl, const std::string &heard) {
        if (ctl == 0)
            EXPECT_EQ(o, 0) << kind << ", which the control never showed; heard " << heard;
        else
            EXPECT_LE(o, ctl + kMargin) << kind << ", the control showed " << ctl << "; heard " << heard;
    };
    // A landing a drop late and a step between landings are skips (see kMargin).
    EXPECT_LE(ours.dropped + ours.steps, control.dropped + control.steps + kMargin)
        << "landings a drop late and steps or gaps between landings, the control showed "
        << control.dropped + control.steps << "; heard " << heardOurs;
    within("landings elsewhere or not heard", ours.missed, control.missed, heardOurs);
    within("fragments from elsewhere", (long long)ours.strays, (long long)control.strays, heardOurs);
    within("holes of silence where audio was due", ours.holes, control.holes, heardOurs);
    if (ours.dropped) EXPECT_LE(ours.maxDrop, control.maxDrop + (long long)kDevicePeriodFrames) << heardOurs;

    // What the renderer was given: each run the file's audio from its segment's start,
    // and the runs' starts the targets in order (a seek may restart twice, Wine's graph
    // seeking the renderer and the source both: the same start again).
    std::string faults;
    std::vector<DeliveredRun> runs = Runs(ref, &faults);
    EXPECT_EQ(faults, "");
    size_t next = 0;
    for (const DeliveredRun &r : runs)
        if (next < targets.size() && r.startFrame == targets[next])
            next++;
        else if (!next || r.startFrame != targets[next - 1])
            ADD_FAILURE() << "a run from frame " << r.startFrame << ", which is no seek's target";
    EXPECT_EQ(next, targets.size()) << "runs for the targets in order";
}

// Through IMediaPosition the graph manager takes seconds as a double and truncates them
// to 100-ns units: quarter seconds are the targets that survive that exactly.
INSTANTIATE_TEST_SUITE_P(Interfaces, SeekWhilePlaying,
                         ::testing::Values(SeekCase{SeekBy::kMediaSeeking, 100, 10},
                                           SeekCase{SeekBy::kMediaPosition, 30, 250}),
                         [](const ::testing::TestParamInfo<SeekCase> &i) {
                             return i.param.by == SeekBy::kMediaSeeking ? "MediaSeeking" : "MediaPosition";
                         });

const int kPauseCycles = 30;

// Pauses at random moments and resumes, the control's play and then ours: each resume
// continues at the frame after the pause but for what the renderer held when paused
// (up to 1191 frames seen on wine64, its own WAV path as well; Wine 10's renderer skips
// 120-170 ms at each resume, its own WAV path alike), nothing is repeated, and the file
// plays to its end. A pause and a resume leave the filter's stream alone: one run.
TEST_F(Device, PauseResumeContinuesWhereThePauseWas) {
    Heard heard[2];
    for (Path path : {Path::kWine, Path::kFilter}) {
        const heard::Reference &ref = ReferenceOf(path == Path::kWine ? L"noise20.wav.pcm" : L"noise20.wav.raw");
        Build(path, L"noise20.wav");
        if (HasFatalFailure()) return;
        Dice dice;
        size_t mark = Mark();
        ASSERT_TRUE(SUCCEEDED(control_->Run()));
        for (int i = 0; i < kPauseCycles; i++) {
            Sleep(150 + dice.Next(250));
            ASSERT_TRUE(SUCCEEDED(control_->Pause()));
            Sleep(100 + dice.Next(200));
            ASSERT_TRUE(SUCCEEDED(control_->Run()));
        }
        ASSERT_TRUE(WaitComplete(30000));
        std::string why, faults;
        Heard &h = heard[path == Path::kFilter];
        std::vector<Fragment> got = HeardSince(mark, ref);
        h = Judge(got, 0, ref.Frames(), &why, true);
        EXPECT_EQ(why, "") << PathName(path);
        EXPECT_LE(h.resumes, kPauseCycles) << PathName(path);
        printf("%d pauses and resumes through %ls: %s\n", kPauseCycles, PathName(path), h.Figures().c_str());
        if (path == Path::kFilter) {
            std::vector<DeliveredRun> runs = Runs(ref, &faults);
            EXPECT_EQ(runs.size(), 1u);
            ExpectLastRun(runs, faults, 0, ref.Frames(), 0);
        }
    }
    ExpectWithin("pauses through the filter", heard[1], heard[0]);
}

// A stop set while playing, through the graph manager as a player sets it: the play
// ends with the frame before the stop, and the graph completes. Wine's graph manager
// pauses a running graph around a change of positions and runs it again, and the
// renderer's resume skips part of what it held, as after a pause. Wine's own WAV path
// cannot be the control of the stop itself: at a stop change its parser flushes and
// starts again where it had come to, after a gap of ~0.3 s of silence. So the control
// is Wine's WAV path given the same stop before it runs and paused and run again at the
// moment ours gets its stop: the renderer's doings, without the source's.
enum class StopBy { kMediaSeeking, kMediaPosition };

class StopWhilePlaying : public Device, public ::testing::WithParamInterface<StopBy> {};

TEST_P(StopWhilePlaying, EndsThePlayAtTheStop) {
    const int kRounds = 3;
    Heard heard[2];
    std::string heardOurs;
    for (int round = 0; round < kRounds; round++) {
        for (Path path : {Path::kWine, Path::kFilter}) {
            const heard::Reference &ref = ReferenceOf(path == Path::kWine ? L"noise20.wav.pcm" : L"noise20.wav.raw");
            Build(path, L"noise20.wav");
            if (HasFatalFailure()) return;
            long long stopMs = 1000 + 130 * round;
            LONGLONG stop = stopMs * 10000;
            if (path == Path::kWine)
                ASSERT_EQ(seeking_->SetPositions(NULL, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning),
                          S_OK);
            size_t mark = Mark();
            ASSERT_TRUE(SUCCEEDED(control_->Run()));
            Sleep(300);
            if (path == Path::kWine) {
                ASSERT_TRUE(SUCCEEDED(control_->Pause()));
                ASSERT_TRUE(SUCCEEDED(control_->Run()));
            } else if (GetParam() == StopBy::kMediaSeeking) {
                ASSERT_EQ(seeking_->SetPositions(NULL, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning),
                          S_OK);
            } else {
                ASSERT_EQ(position_->put_StopTime(double(stopMs) / 1000.0), S_OK);
            }
            ASSERT_TRUE(WaitComplete(10000));
            std::string why, faults;
            std::vector<Fragment> got = HeardSince(mark, ref);
            heard[path == Path::kFilter].Add(Judge(got, 0, FrameOfMs(stopMs), &why));
            EXPECT_EQ(why, "") << PathName(path) << ", round " << round;
            if (path == Path::kFilter) {
                heardOurs += heard::Describe(got) + "\n";
                ExpectLastRun(Runs(ref, &faults), faults, 0, FrameOfMs(stopMs), round);
            }
        }
    }
    printf("stops through Wine's WAV path (paused and run again instead): %s\n", heard[0].Figures().c_str());
    printf("stops through the filter: %s\n%s", heard[1].Figures().c_str(), heardOurs.c_str());
    ExpectWithin("stops through the filter", heard[1], heard[0]);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, StopWhilePlaying,
                         ::testing::Values(StopBy::kMediaSeeking, StopBy::kMediaPosition),
                         [](const ::testing::TestParamInfo<StopBy> &i) {
                             return i.param == StopBy::kMediaSeeking ? "MediaSeeking" : "MediaPosition";
                         });

}  // namespace
