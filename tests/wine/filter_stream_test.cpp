// The filter with the real decoding library in Wine's filter graph manager, rendered
// through the Sample Grabber into the Null Renderer with no clock: every byte delivered
// is the file's audio converted to 16 bits, the stamps follow it, the graph completes
// once, and a seek while running gives the audio of the file from the new start.
#include <initguid.h>

#include <dshow.h>
#include <gtest/gtest.h>
#include <qedit.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IRADUZU3Zuruva.h"
#include "comptr.h"
#include "grabbercb.h"
#include "grabgraph.h"
#include "recording_pin.h"
#include "source.h"

// In strmiids, but not declared by the headers.

namespace {

std::wstring Fixture(const wchar_t *name) { return std::wstring(L"" SARVEL_FIXTURES "\\") + name; }

// A 16-bit PCM WAV file's format and samples, read here without the decoding library.
struct Wav {
    WORD channels = 0;
    DWORD rate = 0;
    std::vector<short> samples;  // interleaved
    size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

bool ReadWav(const std::wstring &path, Wav *wav) {
    FILE *f = _wfopen(path.c_str(), L"rb");
    if (!f) return false;
    std::vector<BYTE> b;
    BYTE buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f);
    if (b.size() < 12 || memcmp(b.data(), "RIFF", 4) || memcmp(b.data() + 8, "WAVE", 4)) return false;
    bool fmt = false;
    for (size_t pos = 12; pos + 8 <= b.size();) {
        DWORD size;
        memcpy(&size, &b[pos + 4], 4);
        const BYTE *body = &b[pos + 8];
        if (size > b.size() - pos - 8) size = DWORD(b.size() - pos - 8);
        if (!memcmp(&b[pos], "fmt ", 4) && size >= 16) {
            WORD tag, bits;
            memcpy(&tag, body, 2);
            memcpy(&wav->channels, body + 2, 2);
            memcpy(&wav->rate, body + 4, 4);
            memcpy(&bits, body + 14, 2);
            if ((tag != 1 && tag != 0xFFFE) || bits != 16) return false;  // PCM, also as EXTENSIBLE
            fmt = true;
        } else if (!memcmp(&b[pos], "data", 4) && fmt) {
            wav->samples.resize(size / 2);
            memcpy(wav->samples.data(), body, wav->samples.size() * 2);
            return true;
        }
        pos += 8 + size + (size & 1);
    }
    return false;
}

// The decoded float of a 16-bit sample s is s / 32768; the output is that times 32767,
// truncated toward zero: (s * 32767) / 32768 in integer arithmetic.
short Converted(short s) { return short((long(s) * 32767) / 32768); }

struct Grabbed {
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT timeHr = E_FAIL;
    bool sync = false, discontinuity = false;
    std::vector<BYTE> data;
};

// Takes every sample the grabber passes on. It can hold the worker inside one delivery
// (the gate) until the test lets it go.
class Collector : public StackGrabberCallback {
public:
    Collector() : m_blocked(CreateEventW(NULL, TRUE, FALSE, NULL)), m_release(CreateEventW(NULL, TRUE, FALSE, NULL)) {}
    ~Collector() {
        CloseHandle(m_blocked);
        CloseHandle(m_release);
    }
    STDMETHODIMP SampleCB(double, IMediaSample *s) override {
        Grabbed g;
        g.timeHr = s->GetTime(&g.start, &g.stop);
        g.sync = s->IsSyncPoint() == S_OK;
        g.discontinuity = s->IsDiscontinuity() == S_OK;
        BYTE *p = NULL;
        long n = s->GetActualDataLength();
        if (SUCCEEDED(s->GetPointer(&p)) && p && n > 0) g.data.assign(p, p + n);
        size_t count;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_samples.push_back(std::move(g));
            count = m_samples.size();
        }
        if (count == m_gateAt) {
            SetEvent(m_blocked);
            WaitForSingleObject(m_release, rec::kWaitMs);
        }
        return S_OK;
    }

    void GateAt(size_t n) { m_gateAt = n; }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_samples.clear();
    }
    bool WaitBlocked() { return WaitForSingleObject(m_blocked, rec::kWaitMs) == WAIT_OBJECT_0; }
    void Open() { SetEvent(m_release); }
    std::vector<Grabbed> Samples() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples;
    }

private:
    std::mutex m_mutex;
    std::vector<Grabbed> m_samples;
    size_t m_gateAt = 0;
    HANDLE m_blocked, m_release;
};

class Render : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CoInitializeEx(NULL, COINIT_MULTITHREADED), S_OK); }
    void TearDown() override {
        if (control_) control_->Stop();
        if (grab_) grab_->SetCallback(NULL, 0);
        events_.Reset();
        control_.Reset();
        seeking_.Reset();
        graphSeeking_.Reset();
        grab_.Reset();
        out_.Reset();
        sink_.Reset();
        grabber_.Reset();
        source_.Reset();
        graph_.Reset();
        CoUninitialize();
    }

    // Source -> Sample Grabber (audio, PCM) -> Null Renderer, no reference clock; the
    // grabber calls `callback`, or the collector.
    void Build(const std::wstring &file, StackGrabberCallback *callback = nullptr) {
        std::wstring error;
        ASSERT_EQ(CreateSourceFilter(&source_, &error), S_OK);
        ASSERT_EQ(LoadSourceFile(source_.Get(), file.c_str(), &error), S_OK) << std::string(error.begin(), error.end());
        GrabberGraph g;
        ASSERT_EQ(BuildGrabberGraph(source_.Get(), callback ? callback : &collector_, &g), S_OK);
        graph_ = g.graph;
        grabber_ = g.grabber;
        sink_ = g.sink;
        grab_ = g.grab;
        ASSERT_EQ(GetOutputPin(source_.Get(), PINDIR_OUTPUT, &out_), S_OK);
        ASSERT_EQ(out_.As(IID_IMediaSeeking, &seeking_), S_OK);
        ASSERT_EQ(graph_.As(IID_IMediaControl, &control_), S_OK);
        ASSERT_EQ(graph_.As(IID_IMediaEvent, &events_), S_OK);
    }

    // Build() of a WAV fixture, which is also read into *wav; with the graph manager's
    // IMediaSeeking, as a player seeks.
    void BuildFixture(const wchar_t *name, Wav *wav) {
        ASSERT_TRUE(ReadWav(Fixture(name), wav));
        Build(Fixture(name));
        if (HasFatalFailure()) return;
        ASSERT_EQ(graph_.As(IID_IMediaSeeking, &graphSeeking_), S_OK);
    }

public:
    // Waits for the graph to complete, then for any further event until the graph has
    // been quiet for half a second; returns how many EC_COMPLETE came.
    int Complete() {
        int completes = 0;
        DWORD begun = GetTickCount(), quietSince = 0;
        for (;;) {
            long code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            // Wine's graph answers a long timeout at once with E_ABORT: poll in short waits.
            HRESULT hr = events_->GetEvent(&code, &p1, &p2, 100);
            if (hr == E_ABORT) {
                if (completes && GetTickCount() - quietSince > 500) return completes;
                if (GetTickCount() - begun > rec::kWaitMs) {
                    ADD_FAILURE() << "the graph did not complete: it hangs";
                    return completes;
                }
                continue;
            }
            EXPECT_EQ(hr, S_OK);
            if (FAILED(hr)) return completes;
            EXPECT_NE(code, EC_ERRORABORT) << std::hex << HRESULT(p1);
            if (code == EC_COMPLETE) {
                completes++;
                quietSince = GetTickCount();
            }
            events_->FreeEventParams(code, p1, p2);
        }
    }

protected:
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IBaseFilter> source_, grabber_, sink_;
    ComPtr<ISampleGrabber> grab_;
    ComPtr<IPin> out_;
    ComPtr<IMediaSeeking> seeking_, graphSeeking_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEvent> events_;
    Collector collector_;
};

// The stamp of the frame `frames` after the segment's start: rounded 100-ns units.
REFERENCE_TIME Stamp(long long frames, DWORD rate) { return REFERENCE_TIME((frames * 10000000LL + rate / 2) / rate); }

// The samples' data, concatenated, against the file's converted samples from frame
// `first` on (to the end of the file, or `frames` of them when given); and their
// stamps: from 0, each the frames delivered before it at the file's rate.
void ExpectAudio(const std::vector<Grabbed> &samples, const Wav &wav, size_t first, size_t frames = 0) {
    std::vector<short> got;
    for (const Grabbed &g : samples) {
        size_t at = got.size();
        got.resize(at + g.data.size() / 2);
        memcpy(got.data() + at, g.data.data(), g.data.size() / 2 * 2);
    }
    size_t want = (frames ? frames : wav.Frames() - first) * wav.channels;
    ASSERT_EQ(got.size(), want) << "values delivered";
    for (size_t i = 0; i < want; i++) {
        short expected = Converted(wav.samples[first * wav.channels + i]);
        ASSERT_EQ(got[i], expected) << "value " << i << " (frame " << first + i / wav.channels << ")";
    }
    long long before = 0;
    for (size_t i = 0; i < samples.size(); i++) {
        const Grabbed &g = samples[i];
        ASSERT_EQ(g.timeHr, S_OK);
        EXPECT_TRUE(g.sync) << i;
        EXPECT_EQ(g.discontinuity, i == 0) << i;
        EXPECT_EQ(g.start, Stamp(before, wav.rate)) << "sample " << i;
        before += (long long)(g.data.size() / (2 * wav.channels));
        EXPECT_EQ(g.stop, Stamp(before, wav.rate)) << "sample " << i;
    }
}

class WholeFile : public Render, public ::testing::WithParamInterface<const wchar_t *> {};

TEST_P(WholeFile, IsEveryValueOfTheFileConverted) {
    Wav wav;
    ASSERT_TRUE(ReadWav(Fixture(GetParam()), &wav));
    ASSERT_GT(wav.Frames(), 0u);
    Build(Fixture(GetParam()));
    if (HasFatalFailure()) return;
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_EQ(Complete(), 1) << "exactly one EC_COMPLETE";
    ASSERT_TRUE(SUCCEEDED(control_->Stop()));
    std::vector<Grabbed> samples = collector_.Samples();
    ASSERT_FALSE(samples.empty());
    EXPECT_EQ(samples[0].start, 0);
    ExpectAudio(samples, wav, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WholeFile,
                         ::testing::Values(L"stereo44100.wav", L"mono22050.wav", L"six48000.wav", L"fullscale.wav",
                                           L"odd48000.wav", L"odd96000.wav", L"odd22050.wav", L"odd11025.wav",
                                           L"six48001.wav"));

TEST_F(Render, FullScaleFixtureReachesBothLimits) {
    // Keeps the whole-file case above honest: the file has both extremes.
    Wav wav;
    ASSERT_TRUE(ReadWav(Fixture(L"fullscale.wav"), &wav));
    bool low = false, high = false;
    for (short s : wav.samples) {
        low |= s == -32768;
        high |= s == 32767;
    }
    EXPECT_TRUE(low && high);
    EXPECT_EQ(Converted(-32768), -32767);
    EXPECT_EQ(Converted(32767), 32766);
}

// Seek to 60 s while the worker waits inside the third delivery, through `seeking`.
// Until the new run, every sample is the old run's, in order from the file's start: the
// grabber still calls back with the buffers that the worker filled before it saw the
// stop, which the flushing renderer then refuses. There is exactly one restart; its
// first sample is a discontinuity stamped 0 and the audio from there on is the file's
// from 60 s to its end.
void SeekTo60sWhileRunning(Render *t, const Wav &wav, Collector *collector, IMediaControl *control,
                           IMediaSeeking *seeking, int *completes) {
    collector->GateAt(3);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(collector->WaitBlocked());
    HRESULT seekHr = E_FAIL;
    std::thread seek([&] {
        CoInitializeEx(NULL, COINIT_MULTITHREADED);
        LONGLONG start = 600000000, stop = 0;
        seekHr = seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
        CoUninitialize();
    });
    collector->Open();
    seek.join();
    ASSERT_EQ(seekHr, S_OK);
    *completes = t->Complete();
    ASSERT_TRUE(SUCCEEDED(control->Stop()));

    std::vector<Grabbed> samples = collector->Samples();
    size_t run = 0, restarts = 0;
    for (size_t i = 1; i < samples.size(); i++)
        if (samples[i].discontinuity) {
            run = i;
            restarts++;
        }
    ASSERT_EQ(restarts, 1u) << "one restart for one seek";
    ASSERT_GE(run, 3u) << "a second run";
    std::vector<Grabbed> old(samples.begin(), samples.begin() + long(run));
    size_t oldFrames = 0;
    for (const Grabbed &g : old) oldFrames += g.data.size() / (2 * wav.channels);
    ExpectAudio(old, wav, 0, oldFrames);
    ExpectAudio(std::vector<Grabbed>(samples.begin() + long(run), samples.end()), wav, 60 * 44100);
}

TEST_F(Render, SeekTo60sWhileRunningGivesTheFileFrom60s) {
    Wav wav;
    ASSERT_TRUE(ReadWav(Fixture(L"sweep75.wav"), &wav));
    ASSERT_EQ(wav.rate, 44100u);
    Build(Fixture(L"sweep75.wav"));
    if (HasFatalFailure()) return;
    int completes = 0;
    SeekTo60sWhileRunning(this, wav, &collector_, control_.Get(), seeking_.Get(), &completes);
    EXPECT_EQ(completes, 1) << "exactly one EC_COMPLETE";
}

// The same through the graph manager's IMediaSeeking, as a player seeks: the graph
// passes the request upstream through the renderer and the grabber to the pin.
TEST_F(Render, SeekThroughTheGraphManagerReachesThePin) {
    Wav wav;
    BuildFixture(L"sweep75.wav", &wav);
    if (HasFatalFailure()) return;
    IMediaSeeking *graphSeeking = graphSeeking_.Get();
    LONGLONG duration = 0;
    ASSERT_EQ(graphSeeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 750000000);
    int completes = 0;
    SeekTo60sWhileRunning(this, wav, &collector_, control_.Get(), graphSeeking, &completes);
    EXPECT_EQ(completes, 1) << "exactly one EC_COMPLETE";
}

struct RangeCase {
    const wchar_t *file;
    long long startMs, stopMs;  // stopMs 0: to the end
};

// A range in whole milliseconds, set through the graph manager before the run, gives
// exactly the frames from round(start x rate) to round(stop x rate); one that starts in
// the last buffer gives that audio to the end; one that starts past the end, which the
// library cannot position to, gives no audio and completes without an error.
TEST_F(Render, RangeGivesExactlyItsFrames) {
    const RangeCase cases[] = {
        {L"sweep300.wav", 10000, 110000},    // 4410000 frames
        {L"seven48000.wav", 3700, 9100},     // 259200 frames of 7 channels
        {L"odd22050.wav", 1, 999},           // frames 22 to 22028: 22.05 and 22027.95
        {L"odd11025.wav", 2, 999},           // frames 22 to 11014: 22.05 and 11013.975
        {L"sweep75.wav", 74990, 0},          // the last 441 frames
        {L"odd48000.wav", 1000, 0},          // the one frame after 1 s
        {L"sweep75.wav", 80000, 0},          // 5 s past the end
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.file, c.file + wcslen(c.file)) << " " << c.startMs << " to "
                                        << c.stopMs << " ms");
        TearDown();
        SetUp();
        collector_.Clear();
        Wav wav;
        BuildFixture(c.file, &wav);
        if (HasFatalFailure()) return;
        LONGLONG start = c.startMs * 10000, stop = c.stopMs * 10000;
        ASSERT_EQ(graphSeeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                             c.stopMs ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning),
                  S_OK);
        ASSERT_TRUE(SUCCEEDED(control_->Run()));
        EXPECT_EQ(Complete(), 1);
        ASSERT_TRUE(SUCCEEDED(control_->Stop()));
        size_t first = size_t((c.startMs * wav.rate + 500) / 1000);
        size_t last = c.stopMs ? size_t((c.stopMs * wav.rate + 500) / 1000) : wav.Frames();
        if (first >= last)
            EXPECT_TRUE(collector_.Samples().empty()) << "audio from a range past the end";
        else
            ExpectAudio(collector_.Samples(), wav, first, last - first);
    }
}

// A stop-only seek through the graph manager while running ends playback at the stop.
TEST_F(Render, StopOnlySeekWhileRunningEndsAtTheStop) {
    Wav wav;
    BuildFixture(L"sweep75.wav", &wav);
    if (HasFatalFailure()) return;
    IMediaSeeking *graphSeeking = graphSeeking_.Get();
    collector_.GateAt(3);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    ASSERT_TRUE(collector_.WaitBlocked());
    HRESULT seekHr = E_FAIL;
    std::thread seek([&] {
        CoInitializeEx(NULL, COINIT_MULTITHREADED);
        LONGLONG stop = 20000000;
        seekHr = graphSeeking->SetPositions(NULL, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning);
        CoUninitialize();
    });
    seek.join();
    collector_.Open();
    ASSERT_EQ(seekHr, S_OK);
    EXPECT_EQ(Complete(), 1);
    ASSERT_TRUE(SUCCEEDED(control_->Stop()));
    ExpectAudio(collector_.Samples(), wav, 0, 2 * 44100);
}

// Keeps, of each run, its first sample: the stamp and the first frames, and which
// seek was the last one made when it came. Every delivery waits a little, so that the
// worker is often in one when a seek begins to flush.
class FirstOfRun : public StackGrabberCallback {
public:
    struct First {
        long seek;
        REFERENCE_TIME start;
        short head[16];
    };
    STDMETHODIMP SampleCB(double, IMediaSample *s) override {
        if (s->IsDiscontinuity() == S_OK) {
            First f = {m_seek.load(), -1, {0}};
            REFERENCE_TIME stop;
            s->GetTime(&f.start, &stop);
            BYTE *p = NULL;
            if (SUCCEEDED(s->GetPointer(&p)) && p && s->GetActualDataLength() >= long(sizeof(f.head)))
                memcpy(f.head, p, sizeof(f.head));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_firsts.push_back(f);
        }
        Sleep(1);
        return S_OK;
    }
    void Seeking(long n) { m_seek = n; }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_firsts.size();
    }
    std::vector<First> Firsts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_firsts;
    }

private:
    std::atomic<long> m_seek{-1};
    std::mutex m_mutex;
    std::vector<First> m_firsts;
};

// A thousand seeks while running, through the graph manager, each waited on until its
// run has delivered the audio at its target: the graph manager passes each seek to the
// pin once, so there is exactly one run per seek, and every run begins with the audio
// at its own target, stamped 0 (a start change returns only once its run has begun,
// with the positions of its own seek).
TEST_F(Render, SeekStormEverySeekLandsOnItsTarget) {
    Wav wav;
    ASSERT_TRUE(ReadWav(Fixture(L"sweep75.wav"), &wav));
    FirstOfRun runs;
    Build(Fixture(L"sweep75.wav"), &runs);
    if (HasFatalFailure()) return;
    ComPtr<IMediaSeeking> graphSeeking;
    ASSERT_EQ(graph_.As(IID_IMediaSeeking, &graphSeeking), S_OK);
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    // The first run's first sample, before any seek can claim it.
    for (DWORD begun = GetTickCount(); runs.Count() == 0; Sleep(1))
        ASSERT_LT(GetTickCount() - begun, rec::kWaitMs) << "the run never began";

    // The audio at the frame nearest the target's whole millisecond, stamped 0.
    auto landsOn = [&](const FirstOfRun::First &f, LONGLONG target) {
        size_t frame = size_t((target / 10000 * 441 + 5) / 10);
        for (size_t i = 0; i < 16; i++)
            if (f.head[i] != Converted(wav.samples[frame * 2 + i])) return false;
        return f.start == 0;
    };
    const long kSeeks = 1000;
    std::vector<LONGLONG> targets;
    long landed = 0;
    for (long k = 0; k < kSeeks; k++) {
        // Spread over the file, between milliseconds as often as on them, and now and
        // then into its last buffer.
        LONGLONG t = k % 50 == 7 ? 749950000 + k % 3 * 1000 : LONGLONG(k) * 7368787 % 740000000 + (k % 2) * 4321;
        targets.push_back(t);
        runs.Seeking(k);
        ASSERT_EQ(graphSeeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, NULL, AM_SEEKING_NoPositioning), S_OK);
        DWORD begun = GetTickCount();
        for (bool found = false; !found;) {
            for (const FirstOfRun::First &f : runs.Firsts()) found |= f.seek == k && landsOn(f, t);
            if (found) break;
            ASSERT_LT(GetTickCount() - begun, rec::kWaitMs) << "seek " << k << " to " << t << " never gave its audio";
            Sleep(1);
        }
        landed++;
    }
    ASSERT_TRUE(SUCCEEDED(control_->Stop()));
    grab_->SetCallback(NULL, 0);

    size_t firsts = 0, exact = 0;
    for (const FirstOfRun::First &f : runs.Firsts()) {
        if (f.seek < 0) continue;  // the run before the first seek
        SCOPED_TRACE(testing::Message() << "a run's first sample after seek " << f.seek);
        firsts++;
        EXPECT_EQ(f.start, 0);
        bool ok = landsOn(f, targets[size_t(f.seek)]);
        EXPECT_TRUE(ok) << "not the audio at the target";
        exact += ok;
    }
    EXPECT_EQ(firsts, size_t(kSeeks)) << "one run for each seek";
    std::printf("[ storm ] %ld of %ld seeks gave their target's audio; %zu of %zu restarts began exactly there\n",
                landed, kSeeks, exact, firsts);
}

// Keeps every core of the machine but two spinning while it lives, so that the threads
// of a graph are preempted at any point, as on a loaded machine.
class BusyCores {
public:
    BusyCores() {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        unsigned n = si.dwNumberOfProcessors > 2 ? unsigned(si.dwNumberOfProcessors) - 2 : 1;
        for (unsigned i = 0; i < n; i++)
            m_threads.emplace_back([this] {
                volatile unsigned long x = 0;
                while (!m_stop.load(std::memory_order_relaxed)) x++;
            });
    }
    ~BusyCores() {
        m_stop = true;
        for (std::thread &t : m_threads) t.join();
    }
    size_t Count() const { return m_threads.size(); }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// Held by one storm at a time across the Wine session: two storms side by side (CTest
// runs the two files at once) would spin twice as many threads as the machine has
// cores, a load beyond the "every other core busy" that the storm is about.
class OneStormAtATime {
public:
    OneStormAtATime() : m_mutex(CreateMutexW(NULL, FALSE, L"Local\\SarvelEmptyRangeStorm")) {
        if (m_mutex) WaitForSingleObject(m_mutex, INFINITE);
    }
    ~OneStormAtATime() {
        if (!m_mutex) return;
        ReleaseMutex(m_mutex);
        CloseHandle(m_mutex);
    }

private:
    HANDLE m_mutex;
};

class Discard : public StackGrabberCallback {
public:
    STDMETHODIMP SampleCB(double, IMediaSample *) override { return S_OK; }
};

// The number of empty-range seeks per file in the storm below: SARVEL_EMPTY_SEEKS when
// set (a long run by hand), else the default.
long EmptySeeks(long fallback) {
    char buf[32];
    DWORD n = GetEnvironmentVariableA("SARVEL_EMPTY_SEEKS", buf, sizeof(buf));
    long v = n && n < sizeof(buf) ? atol(buf) : 0;
    return v > 0 ? v : fallback;
}

// Seeks into ranges that hold no audio (a start at the stop, a stop before the start, a
// start past the end) through the graph manager while it runs, each waited on: every
// one ends the stream, and the renderer reports EC_COMPLETE, exactly once. Before each
// one the stream has just ended, has only just been restarted by a seek into the file,
// or has been delivering for a few milliseconds since such a seek. The other
// cores are kept busy, as the race that lost an end of stream needs: about one such
// seek in 2000 went without EC_COMPLETE. With 5000 seeks on each of two files a fault
// of that rate passes unseen with a chance of (1 - 1/2000)^10000 = e^-5, below 1 %.
class EmptyRangeStorm : public Render, public ::testing::WithParamInterface<const wchar_t *> {};

TEST_P(EmptyRangeStorm, EverySeekEndsWithOneComplete) {
    OneStormAtATime alone;
    Discard discard;
    Build(Fixture(GetParam()), &discard);
    if (HasFatalFailure()) return;
    ComPtr<IMediaSeeking> graphSeeking;
    ASSERT_EQ(graph_.As(IID_IMediaSeeking, &graphSeeking), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(graphSeeking->GetDuration(&duration), S_OK);
    ASSERT_GT(duration, 20000000);
    OAEVENT handle = 0;
    ASSERT_EQ(events_->GetEventHandle(&handle), S_OK);
    HANDLE ready = reinterpret_cast<HANDLE>(handle);
    // Takes every event now queued; counts the EC_COMPLETEs and fails on an error.
    auto drain = [&] {
        int completes = 0;
        long code;
        LONG_PTR p1, p2;
        while (events_->GetEvent(&code, &p1, &p2, 0) == S_OK) {
            EXPECT_NE(code, EC_ERRORABORT) << std::hex << HRESULT(p1);
            completes += code == EC_COMPLETE;
            events_->FreeEventParams(code, p1, p2);
        }
        return completes;
    };
    const DWORD abs = AM_SEEKING_AbsolutePositioning;
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_EQ(Complete(), 1);

    const long kSeeks = EmptySeeks(5000);
    long missed = 0, extra = 0;
    BusyCores busy;
    DWORD begun = GetTickCount();
    for (long k = 0; k < kSeeks; k++) {
        // The state before the seek.
        if (k % 3) {
            LONGLONG start = duration / 2, stop = duration;
            ASSERT_EQ(graphSeeking->SetPositions(&start, abs, &stop, abs), S_OK);
            if (k % 3 == 2) Sleep(2);
        }
        LONGLONG start, stop;
        switch (k % 4) {
        case 0: start = stop = duration / 3 + k; break;                // at the stop
        case 1: start = duration / 2; stop = duration / 4; break;      // a stop before the start
        case 2: start = duration + 10000 * (k % 7); stop = duration; break;  // at or past the end
        default: start = duration + 50000000; stop = duration + 60000000; break;  // past the end, stop too
        }
        ASSERT_EQ(graphSeeking->SetPositions(&start, abs, &stop, abs), S_OK);
        int completes = 0;
        DWORD waited = GetTickCount();
        while (!completes && GetTickCount() - waited < 10000) {
            WaitForSingleObject(ready, 100);
            completes += drain();
        }
        if (!completes) {
            missed++;
            std::printf("[ storm ] seek %ld (%lld to %lld) gave no EC_COMPLETE in 10 s\n", k, start, stop);
        }
        extra += completes > 1 ? completes - 1 : 0;
    }
    DWORD took = GetTickCount() - begun;
    // A late EC_COMPLETE of the last seek would show here.
    Sleep(200);
    extra += drain();
    ASSERT_TRUE(SUCCEEDED(control_->Stop()));
    std::printf("[ storm ] %ld empty-range seeks with %zu busy threads in %lu ms: %ld without EC_COMPLETE, %ld extra\n",
                kSeeks, busy.Count(), (unsigned long)took, missed, extra);
    EXPECT_EQ(missed, 0) << "seeks whose end of stream never came";
    EXPECT_EQ(extra, 0) << "EC_COMPLETEs more than one per seek";
}

INSTANTIATE_TEST_SUITE_P(Files, EmptyRangeStorm, ::testing::Values(L"sweep3.mp3", L"sweep75.wav"));

// While connected, a file in another format is refused and the open one stays; a file
// of the connection's format replaces it and plays.
TEST_F(Render, LoadWhileConnectedKeepsTheConnectionsFormat) {
    Build(Fixture(L"stereo44100.wav"));
    if (HasFatalFailure()) return;
    ComPtr<IFileSourceFilter> file;
    ASSERT_EQ(source_.As(IID_IFileSourceFilter, &file), S_OK);
    auto current = [&] {
        LPOLESTR name = NULL;
        EXPECT_EQ(file->GetCurFile(&name, NULL), S_OK);
        std::wstring s = name ? name : L"";
        CoTaskMemFree(name);
        return s;
    };
    for (const wchar_t *other : {L"mono22050.wav", L"stereo48000.wav", L"six48000.wav"}) {
        EXPECT_EQ(file->Load(Fixture(other).c_str(), NULL), VFW_E_TYPE_NOT_ACCEPTED);
        EXPECT_EQ(current(), Fixture(L"stereo44100.wav"));
    }
    Wav wav;
    ASSERT_TRUE(ReadWav(Fixture(L"stereo44100.wav"), &wav));
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_EQ(Complete(), 1);
    ASSERT_TRUE(SUCCEEDED(control_->Stop()));
    ExpectAudio(collector_.Samples(), wav, 0);

    collector_.Clear();
    ASSERT_EQ(file->Load(Fixture(L"fullscale.wav").c_str(), NULL), S_OK);
    EXPECT_EQ(current(), Fixture(L"fullscale.wav"));
    ASSERT_TRUE(ReadWav(Fixture(L"fullscale.wav"), &wav));
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    EXPECT_EQ(Complete(), 1);
    ASSERT_TRUE(SUCCEEDED(control_->Stop()));
    ExpectAudio(collector_.Samples(), wav, 0);
}

}  // namespace
