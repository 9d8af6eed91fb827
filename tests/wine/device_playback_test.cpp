// The filter playing through Wine's DirectSound Renderer into a real audio device: a
// private PulseAudio server's null sink, whose monitor device_test.sh records. What the
// device heard is compared, frame for frame, with the file's decode: a whole file, seeks
// while playing, pause and resume, a stop set while playing. The fixtures are noise, so
// a few frames tell their place in the file.
//
// The cases named Control run Wine's own WAV path (File Source (Async), WAVE Parser)
// through the same checks, to tell the renderer's behaviour from the filter's: what the
// tests allow for the renderer must hold for Wine's own source too.
#include <initguid.h>

#include <dshow.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "IRADUZU3Zuruva.h"
#include "comptr.h"
#include "grabgraph.h"
#include "heard_audio.h"
#include "source.h"

namespace {

using heard::Fragment;

const size_t kRate = 44100;
// Longer than the audio the device and the renderer hold, so that what was played
// before a check has reached the recording.
const DWORD kSettleMs = 700;

// Wine's renderer drops a few frames now and then, with its own sources as with ours:
// it skips what it could not write in time (2 to ~200 frames; thousands after an
// underrun with the rest of the suite running beside it, which is why these tests run
// alone), and a resume after a pause skips the rest of what it was playing when paused
// (whole milliseconds, 44 to ~1200 frames; the pause test allows for that). Mid-stream,
// such a drop is a step forward from where the last fragment ended of fewer frames than
// one of our buffers holds: losing a buffer is more.
const size_t kDropLimit = 1152;
// A seek that lands a drop later: less than the ~1146 frames by which a restart that
// began one buffer late missed its target.
const long long kSeekDropLimit = 1024;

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

size_t End(const Fragment &f) { return f.sourceAt + f.frames; }
// After a pause, an underrun or a drop: the fragment goes on where the play had come to,
// or a drop later.
bool GoesOn(size_t end, const Fragment &after, size_t limit = kDropLimit) {
    return after.sourceAt != heard::kUnknown && after.sourceAt >= end && after.sourceAt - end < limit;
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
    }

    void Build(Path path, const wchar_t *file) {
        Release();
        if (path == Path::kFilter) {
            // The filter connected straight to the DirectSound Renderer.
            std::wstring error;
            ASSERT_EQ(CreateSourceFilter(&source_, &error), S_OK);
            ASSERT_EQ(LoadSourceFile(source_.Get(), Work(file).c_str(), &error), S_OK);
            ASSERT_EQ(BuildPlayGraph(source_.Get(), &g_), S_OK) << "no audio device";
        } else {
            // File Source (Async) and what the graph manager connects after it: the
            // WAVE Parser and the default audio renderer.
            ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                       g_.graph.OutVoid()),
                      S_OK);
            ASSERT_EQ(g_.graph->RenderFile(Work(file).c_str(), NULL), S_OK)
                << "Wine's WAVE Parser comes from GStreamer: its wavparse plugin for this "
                   "architecture (gstreamer1.0-plugins-good) must be installed";
        }
        ASSERT_EQ(g_.graph.As(IID_IMediaControl, &control_), S_OK);
        ASSERT_EQ(g_.graph.As(IID_IMediaEvent, &events_), S_OK);
        ASSERT_EQ(g_.graph.As(IID_IMediaSeeking, &seeking_), S_OK);
        ASSERT_EQ(g_.graph.As(IID_IMediaPosition, &position_), S_OK);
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
    PlayGraph g_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEvent> events_;
    ComPtr<IMediaSeeking> seeking_;
    ComPtr<IMediaPosition> position_;
};

// A play from `first` to the frame before `end`: heard in order, from that frame to that
// one, with nothing else and no loss but the renderer's drops, which *drops counts.
// Once in several runs of pauses the device, resumed, also played a few milliseconds of
// its buffer's previous lap (audio of about 1.5 s before) in place of the audio due,
// and went on after them as if that audio had played: no source can do that, so such a
// replay, shorter than one of our buffers (a buffer delivered twice would last as long
// as one), is counted in *replays and taken as the time it stood for. So is a lone frame
// found nowhere in the file, which the device gave at the edge of a pause.
// PulseAudio's null sink takes the renderer's audio in periods of 10 ms.
const size_t kDevicePeriodFrames = 441;

::testing::AssertionResult PlayedInOrder(const std::vector<Fragment> &got, size_t first, size_t end, int *drops,
                                         int *replays, size_t limit = kDropLimit) {
    *drops = *replays = 0;
    if (got.empty()) return ::testing::AssertionFailure() << "nothing heard";
    bool ok = got[0].sourceAt == first;
    size_t at = End(got[0]);
    for (size_t i = 1; i < got.size() && ok; i++) {
        const Fragment &f = got[i];
        if (f.sourceAt == heard::kUnknown && f.frames <= 2) {
            ++*replays;
        } else if (GoesOn(at, f, limit)) {
            *drops += f.sourceAt != at;
            at = End(f);
        } else if (f.sourceAt < at && f.frames < kDropLimit && i + 1 < got.size() &&
                   GoesOn(at + f.frames, got[i + 1], limit)) {
            ++*replays;
            at += f.frames;
        } else if (i + 1 == got.size() && f.sourceAt != heard::kUnknown && End(f) == at &&
                   f.frames <= kDevicePeriodFrames) {
            // The device's last period once more as the renderer stops (seen once in
            // many runs of pauses): no more than one period, where a buffer of ours
            // delivered twice would repeat its own length.
            ++*replays;
        } else {
            ok = false;
        }
    }
    if (ok && at == end) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "want frames " << first << " to " << end << ", heard "
                                         << heard::Describe(got);
}

// Repeated, each in a fresh graph: a start that loses its first milliseconds now and
// then, or an end that loses the last ones, cannot pass all of them.
const int kWholeRounds = 12;

struct WholeCase {
    const wchar_t *file, *reference;
    Path path;
};

class WholeFile : public Device, public ::testing::WithParamInterface<WholeCase> {};

TEST_P(WholeFile, IsHeardFromItsFirstFrameToItsLast) {
    const WholeCase &c = GetParam();
    const heard::Reference &ref = ReferenceOf(c.reference);
    ASSERT_GT(ref.Frames(), kRate);
    int exact = 0, dropped = 0;
    for (int round = 0; round < kWholeRounds; round++) {
        Build(c.path, c.file);
        if (HasFatalFailure()) return;
        if (round == 0) EXPECT_NE(GetModuleHandleW(L"winepulse.drv"), nullptr) << "Wine plays through PulseAudio";
        size_t mark = Mark();
        ASSERT_TRUE(SUCCEEDED(control_->Run()));
        ASSERT_TRUE(WaitComplete(DWORD(ref.Frames() * 1000 / kRate) + 10000));
        std::vector<Fragment> got = HeardSince(mark, ref);
        int drops = 0, replays = 0;
        EXPECT_TRUE(PlayedInOrder(got, 0, ref.Frames(), &drops, &replays)) << "round " << round;
        exact += got.size() == 1 && got[0].sourceAt == 0 && got[0].frames == ref.Frames();
        dropped += drops;
    }
    printf("whole file %ls%ls: %d of %d plays bit-exact from the first frame to the last; %d drops\n", c.file,
           c.path == Path::kWine ? L" (Wine's WAV path)" : L"", exact, kWholeRounds, dropped);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, WholeFile,
                         ::testing::Values(WholeCase{L"noise57331.wav", L"noise57331.wav.raw", Path::kFilter},
                                           WholeCase{L"noise.mp3", L"noise.mp3.raw", Path::kFilter}));
INSTANTIATE_TEST_SUITE_P(Control, WholeFile,
                         ::testing::Values(WholeCase{L"noise57331.wav", L"noise57331.wav.pcm", Path::kWine}));

// Where each seek's audio began, against its target: one entry per seek, kUnknown when
// no fragment began within a second after it. Fragments that begin elsewhere (audio
// skipped or repeated) and do not go on from the one before go to *strays.
std::vector<long long> Landings(const std::vector<Fragment> &got, const std::vector<size_t> &targets,
                                std::vector<Fragment> *strays) {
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
            if (!k || !GoesOn(End(got[k - 1]), f)) strays->push_back(f);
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

class SeekWhilePlaying : public Device, public ::testing::WithParamInterface<SeekCase> {};

// Seeks at random moments of the play to random places of the file: the audio after
// each seek begins exactly at its target, and nothing else is skipped.
TEST_P(SeekWhilePlaying, ResumesExactlyAtTheTarget) {
    const SeekCase &c = GetParam();
    const heard::Reference &ref = ReferenceOf(L"noise20.wav.raw");
    Build(Path::kFilter, L"noise20.wav");
    if (HasFatalFailure()) return;
    Dice dice;
    std::vector<size_t> targets{0};
    size_t mark = Mark();
    ASSERT_TRUE(SUCCEEDED(control_->Run()));
    for (int i = 0; i < c.seeks; i++) {
        // Past the device's latency, so that each target's audio is heard before the next.
        Sleep(250 + dice.Next(250));
        long long ms = c.stepMs * dice.Next(unsigned(18000 / c.stepMs));  // room for the dwell
        if (c.by == SeekBy::kMediaSeeking) {
            LONGLONG start = ms * 10000;
            ASSERT_EQ(seeking_->SetPositions(&start, AM_SEEKING_AbsolutePositioning, NULL, AM_SEEKING_NoPositioning),
                      S_OK);
        } else {
            ASSERT_EQ(position_->put_CurrentPosition(double(ms) / 1000.0), S_OK);
        }
        targets.push_back(FrameOfMs(ms));
    }
    Sleep(300);
    control_->Stop();
    std::vector<Fragment> got = HeardSince(mark, ref);
    std::vector<Fragment> strays;
    std::vector<long long> offsets = Landings(got, targets, &strays);
    int exact = 0, dropped = 0;
    std::map<long long, int> missed;
    for (size_t i = 1; i < offsets.size(); i++) {
        if (offsets[i] == 0)
            exact++;
        else if (offsets[i] > 0 && offsets[i] < kSeekDropLimit)
            dropped++;
        else
            missed[offsets[i]]++;
    }
    printf("%d seeks while playing: %d landed exactly on their target frame, %d a renderer's drop later", c.seeks,
           exact, dropped);
    for (auto &m : missed) {
        if (m.first == (long long)heard::kUnknown)
            printf(", %d not heard", m.second);
        else
            printf(", %d landed %lld frames late", m.second, m.first);
    }
    printf("; %zu fragments from elsewhere\n", strays.size());
    EXPECT_EQ(offsets[0], 0) << "the play starts at the first frame";
    // Every seek lands on its target but for a rare drop of the renderer, which a
    // landing one of our buffers late (or late one time in three) is not. On a loaded
    // machine the 64-bit renderer has, once in a hundred seeks in some runs, played a
    // target's audio only after a while of the previous one's: one in fifty such seeks
    // (and its audio, then heard out of place) passes, a fault of one in three cannot.
    const int rare = c.seeks / 50;
    EXPECT_GE(exact + dropped, c.seeks - rare) << heard::Describe(got);
    EXPECT_LE(dropped, c.seeks / 10) << heard::Describe(got);
    EXPECT_LE(strays.size(), size_t(rare)) << "audio from places no seek went to: " << heard::Describe(strays);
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

struct PauseCase {
    const wchar_t *reference;
    Path path;
};

class PauseResume : public Device, public ::testing::WithParamInterface<PauseCase> {};

// Pauses at random moments and resumes: each resume continues at the frame after the
// pause (but for the renderer's drop of what it was playing), nothing is repeated, and
// the file plays to its end.
TEST_P(PauseResume, ContinuesWhereThePauseWas) {
    const heard::Reference &ref = ReferenceOf(GetParam().reference);
    Build(GetParam().path, L"noise20.wav");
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
    std::vector<Fragment> got = HeardSince(mark, ref);
    int drops = 0, replays = 0;
    // A pause and a resume leave the filter's stream alone: what a resume skips is what
    // the renderer held when paused (up to 1191 frames seen on wine64; its own WAV path
    // as well). Backwards, repeated or more than 100 ms is not that.
    EXPECT_TRUE(PlayedInOrder(got, 0, ref.Frames(), &drops, &replays, kRate / 10));
    std::string sizes;
    for (size_t i = 1; i < got.size(); i++)
        if (got[i].sourceAt != heard::kUnknown && got[i - 1].sourceAt != heard::kUnknown &&
            got[i].sourceAt != End(got[i - 1]))
            sizes += " " + std::to_string((long long)got[i].sourceAt - (long long)End(got[i - 1]));
    printf("%d pauses and resumes%ls: %zu fragments, %d replays of old audio or lone odd frames; frames skipped at a resume or a "
           "drop:%s\n",
           kPauseCycles, GetParam().path == Path::kWine ? L" (Wine's WAV path)" : L"", got.size(), replays,
           sizes.c_str());
}

INSTANTIATE_TEST_SUITE_P(Filter, PauseResume, ::testing::Values(PauseCase{L"noise20.wav.raw", Path::kFilter}));
INSTANTIATE_TEST_SUITE_P(Control, PauseResume, ::testing::Values(PauseCase{L"noise20.wav.pcm", Path::kWine}));

// A stop set while playing, through the graph manager as a player sets it: the play
// ends with the frame before the stop, and the graph completes.
enum class StopBy { kMediaSeeking, kMediaPosition };

class StopWhilePlaying : public Device, public ::testing::WithParamInterface<StopBy> {};

TEST_P(StopWhilePlaying, EndsThePlayAtTheStop) {
    const heard::Reference &ref = ReferenceOf(L"noise20.wav.raw");
    const int kRounds = 3;
    for (int round = 0; round < kRounds; round++) {
        Build(Path::kFilter, L"noise20.wav");
        if (HasFatalFailure()) return;
        size_t mark = Mark();
        ASSERT_TRUE(SUCCEEDED(control_->Run()));
        Sleep(300);
        long long stopMs = 1000 + 130 * round;
        if (GetParam() == StopBy::kMediaSeeking) {
            LONGLONG stop = stopMs * 10000;
            ASSERT_EQ(seeking_->SetPositions(NULL, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning),
                      S_OK);
        } else {
            ASSERT_EQ(position_->put_StopTime(double(stopMs) / 1000.0), S_OK);
        }
        ASSERT_TRUE(WaitComplete(10000));
        int drops = 0, replays = 0;
        EXPECT_TRUE(PlayedInOrder(HeardSince(mark, ref), 0, FrameOfMs(stopMs), &drops, &replays))
            << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Interfaces, StopWhilePlaying,
                         ::testing::Values(StopBy::kMediaSeeking, StopBy::kMediaPosition),
                         [](const ::testing::TestParamInfo<StopBy> &i) {
                             return i.param == StopBy::kMediaSeeking ? "MediaSeeking" : "MediaPosition";
                         });

}  // namespace
