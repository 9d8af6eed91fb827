// The filter with the real decoding library in Wine's filter graph manager, rendered
// through the Sample Grabber into the Null Renderer with no clock: every byte delivered
// is the file's audio converted to 16 bits, the stamps follow it, the graph completes
// once, and a seek while running gives the audio of the file from the new start.
#include <initguid.h>

#include <dshow.h>
#include <gtest/gtest.h>
#include <qedit.h>

#include <cstdio>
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
        grab_.Reset();
        out_.Reset();
        sink_.Reset();
        grabber_.Reset();
        source_.Reset();
        graph_.Reset();
        CoUninitialize();
    }

    // Source -> Sample Grabber (audio, PCM) -> Null Renderer, no reference clock.
    void Build(const std::wstring &file) {
        std::wstring error;
        ASSERT_EQ(CreateSourceFilter(&source_, &error), S_OK);
        ASSERT_EQ(LoadSourceFile(source_.Get(), file.c_str(), &error), S_OK) << std::string(error.begin(), error.end());
        GrabberGraph g;
        ASSERT_EQ(BuildGrabberGraph(source_.Get(), &collector_, &g), S_OK);
        graph_ = g.graph;
        grabber_ = g.grabber;
        sink_ = g.sink;
        grab_ = g.grab;
        ASSERT_EQ(GetOutputPin(source_.Get(), PINDIR_OUTPUT, &out_), S_OK);
        ASSERT_EQ(out_.As(IID_IMediaSeeking, &seeking_), S_OK);
        ASSERT_EQ(graph_.As(IID_IMediaControl, &control_), S_OK);
        ASSERT_EQ(graph_.As(IID_IMediaEvent, &events_), S_OK);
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
    ComPtr<IMediaSeeking> seeking_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEvent> events_;
    Collector collector_;
};

// The samples' data, concatenated, against the file's converted samples from frame
// `first` on (to the end of the file, or `frames` of them when given); and their
// stamps: contiguous from the first, each lasting its frames.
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
    for (size_t i = 0; i < samples.size(); i++) {
        const Grabbed &g = samples[i];
        ASSERT_EQ(g.timeHr, S_OK);
        EXPECT_TRUE(g.sync) << i;
        EXPECT_EQ(g.discontinuity, i == 0) << i;
        if (i) EXPECT_EQ(g.start, samples[i - 1].stop) << "stamps contiguous at sample " << i;
        // The duration of n frames, truncated: one unit less when n / rate is whole and
        // the double arithmetic lands just below it.
        long long n = (long long)(g.data.size() / (2 * wav.channels));
        long long num = n * 10000000LL, q = num / wav.rate;
        REFERENCE_TIME d = g.stop - g.start;
        EXPECT_TRUE(d == q || (num % wav.rate == 0 && d == q - 1)) << "sample " << i << ": " << n
                                                                   << " frames last " << d;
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
                         ::testing::Values(L"stereo44100.wav", L"mono22050.wav", L"six48000.wav", L"fullscale.wav"));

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
// The new run's first sample is a discontinuity stamped 0, unless the worker filled one
// more buffer after the new start was set (it is refused by the flush and the new run
// resumes after it); either way the audio from there on is the file's from the
// decoder's new position.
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
    size_t run = 0;
    for (size_t i = 1; i < samples.size(); i++)
        if (samples[i].discontinuity) run = i;
    ASSERT_GE(run, 3u) << "a second run";
    ExpectAudio(std::vector<Grabbed>(samples.begin(), samples.begin() + 3), Wav{wav.channels, wav.rate,
                std::vector<short>(wav.samples.begin(), wav.samples.begin() + 3 * 1152 * 2)}, 0);
    std::vector<Grabbed> after(samples.begin() + long(run), samples.end());
    REFERENCE_TIME s0 = after[0].start;
    size_t first = 60 * 44100;
    if (s0 == 0) {
        ExpectAudio(after, wav, first);
        return;
    }
    // The later case: the decoder was positioned at the whole millisecond of 60 s + s0;
    // find that frame (within one of the exact product).
    long long ms = (600000000 + s0) / 10000;
    size_t guess = size_t(ms * 441 / 10);
    const short *got = reinterpret_cast<const short *>(after[0].data.data());
    bool found = false;
    for (size_t f = guess - 1; f <= guess + 1 && !found; f++)
        if (Converted(wav.samples[f * 2]) == got[0] && Converted(wav.samples[f * 2 + 1]) == got[1]) {
            first = f;
            found = true;
        }
    ASSERT_TRUE(found) << "no frame near " << ms << " ms starts like the new run, stamped from " << s0;
    // The stamps run s0 ahead of that whole millisecond, so the stop at the end of the
    // file comes a few frames before the file's data ends.
    size_t delivered = 0;
    for (const Grabbed &g : after) delivered += g.data.size() / 4;
    EXPECT_LE(delivered, wav.Frames() - first);
    EXPECT_GE(delivered + 10, wav.Frames() - first);
    ExpectAudio(after, wav, first, delivered);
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
    ASSERT_TRUE(ReadWav(Fixture(L"sweep75.wav"), &wav));
    Build(Fixture(L"sweep75.wav"));
    if (HasFatalFailure()) return;
    ComPtr<IMediaSeeking> graphSeeking;
    ASSERT_EQ(graph_.As(IID_IMediaSeeking, &graphSeeking), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(graphSeeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 750000000);
    int completes = 0;
    SeekTo60sWhileRunning(this, wav, &collector_, control_.Get(), graphSeeking.Get(), &completes);
    EXPECT_EQ(completes, 1) << "exactly one EC_COMPLETE";
}

}  // namespace
