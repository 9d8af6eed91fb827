// Sample production over the recording stand-in of the decoding library, seen from a
// recording input pin: frames per buffer, time stamps, flags, the conversion of every
// value, the end of the stream, quality messages, and the error path in a real graph.
#include <initguid.h>

#include <dshow.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "graph_stub.h"

namespace {

using graphstub::Calls;
using graphstub::RampValue;
using graphstub::Rig;
using graphstub::Stamp;
using graphstub::Stream;
using graphstub::StubTest;
using graphstub::Within;
using rec::Ev;
using rec::Event;

class Fill : public StubTest {};

// The library's error codes for a position outside the stream and a read error.
const int kErrorPosition = 7, kErrorRead = 46;

std::vector<short> Values(const Event &e) {
    std::vector<short> v(e.data.size() / 2);
    if (!v.empty()) memcpy(v.data(), e.data.data(), v.size() * 2);
    return v;
}

// Events after the connection (ReceiveConnection, NotifyAllocator).
std::vector<Event> Streaming(rec::RecordingFilter *sink) {
    std::vector<Event> all = sink->Events(), out;
    for (const Event &e : all)
        if (e.kind != Ev::ReceiveConnection && e.kind != Ev::NotifyAllocator) out.push_back(e);
    return out;
}

// Every value of the sample is the stand-in's ramp, from frame `first` on.
::testing::AssertionResult CarriesRamp(const Event &e, unsigned long long first, int chans) {
    std::vector<short> v = Values(e);
    if (v.size() != size_t(e.length / 2)) return ::testing::AssertionFailure() << "data not recorded";
    for (size_t i = 0; i < v.size(); i++) {
        short want = RampValue(first + i / chans);
        if (v[i] != want)
            return ::testing::AssertionFailure() << "value " << i << " is " << v[i] << ", want " << want
                                                 << " (frame " << first + i / chans << ")";
    }
    return ::testing::AssertionSuccess();
}

rec::SinkConfig Recording(long credits = -1) {
    rec::SinkConfig s;
    s.recordData = true;
    s.credits = credits;
    return s;
}

struct SteadyCase {
    DWORD chans, freq;
    long frames;                  // per 4608-byte buffer
    REFERENCE_TIME first, second; // the first two stops, rounded 100-ns units
};

// Stamps follow the frame count: each stop is rounded on its own, so the durations
// alternate instead of falling behind.
TEST_F(Fill, SteadyStateFillsWholeBuffersWithContiguousStamps) {
    const SteadyCase cases[] = {
        {2, 44100, 1152, 261224, 522449},   // 261224.49..., 522448.97...
        {1, 44100, 2304, 522449, 1044898},  // 522448.97...
        {6, 48000, 384, 80000, 160000},
    };
    for (const SteadyCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.chans << " channels at " << c.freq);
        Rig rig(Stream(c.chans, c.freq, 10.0), Recording(5));
        ASSERT_TRUE(rig.Ready());
        ASSERT_EQ(rig.Connect(), S_OK);
        ASSERT_EQ(rig.Run(), S_OK);
        ASSERT_TRUE(rig.sink->WaitForReceives(5));
        ASSERT_TRUE(rig.sink->WaitForBlockedReceive());
        EXPECT_EQ(rig.Current(), Stamp(6 * c.frames, c.freq)) << "six fills made: five delivered, one in hand";
        ASSERT_EQ(rig.Stop(), S_OK);

        std::vector<Event> got = Streaming(rig.sink);
        EXPECT_EQ(rec::Sequence(got), "NewSegment Receive Receive Receive Receive Receive Receive(rejected)");
        ASSERT_GE(got.size(), 6u);
        EXPECT_EQ(got[0].start, 0);
        EXPECT_EQ(got[0].stop, 100000000);
        EXPECT_EQ(got[0].rate, 1.0);
        for (int i = 0; i < 5; i++) {
            const Event &s = got[1 + i];
            SCOPED_TRACE(s.Describe());
            EXPECT_EQ(s.timeHr, S_OK);
            EXPECT_EQ(s.start, Stamp(i * c.frames, c.freq));
            EXPECT_EQ(s.stop, Stamp((i + 1) * c.frames, c.freq));
            if (i < 2) EXPECT_EQ(s.stop, i ? c.second : c.first);
            EXPECT_EQ(s.length, c.frames * 2 * long(c.chans));
            EXPECT_EQ(s.size, 4608);
            EXPECT_TRUE(s.sync);
            EXPECT_EQ(s.discontinuity, i == 0);
            EXPECT_FALSE(s.preroll);
            EXPECT_FALSE(s.mediaTimeSet);
            EXPECT_TRUE(CarriesRamp(s, (unsigned long long)(i * c.frames), int(c.chans)));
        }

        std::string log = rig.TakeLog();
        EXPECT_EQ(Calls(log, "ChannelSeconds2Bytes"), std::vector<std::string>{"0.000000"});
        EXPECT_EQ(Calls(log, "ChannelSetPosition"), std::vector<std::string>{"0 0"}) << "positioned once per run";
        std::string read = std::to_string(c.frames * long(c.chans) * 4) + " 0x40000000";
        EXPECT_EQ(Calls(log, "ChannelGetData"), std::vector<std::string>(6, read));
    }
}

// Connects the rig, runs it to the end of the stream and stops it; *samples gets what
// the sink accepted.
void PlayToEnd(Rig &rig, std::vector<Event> *samples) {
    ASSERT_TRUE(rig.Ready());
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.sink->WaitForEndOfStream());
    ASSERT_EQ(rig.Stop(), S_OK);
    *samples = rec::Accepted(rig.sink->Events());
}

// An hour of mono at 11025 Hz in buffers of the 100 ms chunk, 1102 frames or 999546.5
// units each: the stamps end at exactly one hour, where durations truncated one by one
// fell 18 ms behind.
TEST_F(Fill, AnHoursStampsMatchItsFrames) {
    rec::SinkConfig sink;
    sink.credits = -1;
    Rig rig(Stream(1, 11025, 3600.0), sink);
    std::vector<Event> samples;
    PlayToEnd(rig, &samples);
    if (HasFatalFailure()) return;
    ASSERT_EQ(samples.size(), 36017u);  // 3600 x 11025 / 1102 = 36016.3
    long long frames = 0;
    for (size_t i = 0; i < samples.size(); i++) {
        ASSERT_EQ(samples[i].start, Stamp(frames, 11025)) << i;
        frames += samples[i].length / 2;
        ASSERT_EQ(samples[i].stop, Stamp(frames, 11025)) << i;
    }
    EXPECT_EQ(frames, 3600LL * 11025);
    EXPECT_EQ(samples.back().stop, 36000000000LL);
}

// At 8 Hz the 100 ms chunk is less than a frame: each buffer still takes one, and the
// stream plays all of its frames instead of ending before its first.
TEST_F(Fill, AStreamOfAFewHertzPlaysEveryFrame) {
    Rig rig(Stream(1, 8, 10.0), Recording());
    std::vector<Event> samples;
    PlayToEnd(rig, &samples);
    if (HasFatalFailure()) return;
    ASSERT_EQ(samples.size(), 80u);
    for (size_t i = 0; i < samples.size(); i++) {
        EXPECT_EQ(samples[i].length, 2);
        EXPECT_EQ(samples[i].start, REFERENCE_TIME(i) * 1250000);
        EXPECT_TRUE(CarriesRamp(samples[i], i, 1));
    }
    EXPECT_EQ(samples.back().stop, 100000000);
}

TEST_F(Fill, EveryValueIsConvertedAndOutOfRangeValuesSaturate) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        short out;
    } cases[] = {
        {1.0f, 32767},       {-1.0f, -32767},      {0.5f, 16383},        {-0.5f, -16383},
        {0.99999f, 32766},   {1.0f / 40000, 0},    {-1.0f / 40000, 0},   {1.5f, 32767},
        {-1.5f, -32768},     {1e30f, 32767},       {-1e30f, -32768},     {inf, 32767},
        {-inf, -32768},      {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "decoded " << c.in);
        StubConfig lib = Stream(2, 44100, 0.05);
        lib.constant_value = c.in;
        Rig rig(lib, Recording());
        std::vector<Event> samples;
        PlayToEnd(rig, &samples);
        if (HasFatalFailure()) return;
        size_t values = 0;
        for (const Event &s : samples)
            for (short v : Values(s)) {
                ASSERT_EQ(v, c.out);
                values++;
            }
        EXPECT_EQ(values, 2205u * 2);
    }
}

struct ReadCase {
    const char *what;
    DWORD shortRead;
    DWORD result;             // the stand-in's forced result of every read, 0 for none
    DWORD extra;              // bytes every read claims beyond what it wrote
    unsigned long long data;  // frames the stand-in serves
    size_t samples;           // samples delivered before the end (or at least, when !ends)
    long frames;              // in each of them
    bool ends;
};

TEST_F(Fill, ShortAndFailedReadsCountWholeFramesOnly) {
    const ReadCase cases[] = {
        {"reads of 125.5 frames", 1004, 0, 0, 441000, 3, 125, false},
        {"a read of less than one frame", 4, 0, 0, 441000, 0, 0, true},
        {"data that ends after 1000 frames", 0, 0, 0, 1000, 1, 1000, true},
        {"a read that fails (-1)", 0, 0xFFFFFFFFu, 0, 441000, 0, 0, true},
        {"a read that returns a negative count", 0, 0x80000000u, 0, 441000, 0, 0, true},
        // Only what was asked for is taken: the buffer is filled, never overrun.
        {"reads that claim 4096 bytes more than asked", 0, 0, 4096, 441000, 3, 1152, false},
        {"reads that claim 1 MB more than asked", 0, 0, 1u << 20, 441000, 3, 1152, false},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.what);
        StubConfig lib = Stream(2, 44100, 10.0);
        lib.short_read_bytes = c.shortRead;
        lib.data_result_override = c.result;
        lib.data_extra_bytes = c.extra;
        lib.data_frames = c.data;
        Rig rig(lib, Recording(long(c.samples)));
        ASSERT_TRUE(rig.Ready());
        ASSERT_EQ(rig.Connect(), S_OK);
        ASSERT_EQ(rig.Run(), S_OK);
        if (c.ends)
            ASSERT_TRUE(rig.sink->WaitForEndOfStream());
        else
            ASSERT_TRUE(rig.sink->WaitForReceives(c.samples));
        ASSERT_EQ(rig.Stop(), S_OK);
        std::vector<Event> got = Streaming(rig.sink);
        std::vector<Event> samples = rec::Accepted(got);
        ASSERT_EQ(samples.size(), c.samples) << rec::Sequence(got);
        for (size_t i = 0; i < samples.size(); i++) {
            EXPECT_EQ(samples[i].length, c.frames * 4);
            EXPECT_LE(samples[i].length, samples[i].size);
            EXPECT_EQ(samples[i].start, Stamp(long(i) * c.frames, 44100));
            EXPECT_EQ(samples[i].stop, Stamp(long(i + 1) * c.frames, 44100));
            EXPECT_TRUE(samples[i].tailZero) << "the buffer beyond the data is zero";
        }
        // A read of part of a frame moves the decoder on by that part, so only whole-frame
        // reads keep the ramp in step after the first sample.
        for (size_t i = 0; i < samples.size() && (i == 0 || c.shortRead % 8 == 0); i++)
            EXPECT_TRUE(CarriesRamp(samples[i], (unsigned long long)(long(i) * c.frames), 2)) << "sample " << i;
        EXPECT_EQ(rig.sink->Count(Ev::EndOfStream), c.ends ? 1u : 0u);
        if (c.ends) EXPECT_EQ(got.back().kind, Ev::EndOfStream) << "nothing after the end: " << rec::Sequence(got);
    }
}

TEST_F(Fill, PartlyFilledBufferIsZeroBeyondItsData) {
    // Twelve full buffers pass through the ten of the allocator first, so the short
    // last one reuses a buffer that held data.
    StubConfig lib = Stream(2, 44100, 10.0);
    lib.data_frames = 12 * 1152 + 500;
    Rig rig(lib, Recording());
    std::vector<Event> samples;
    PlayToEnd(rig, &samples);
    if (HasFatalFailure()) return;
    ASSERT_EQ(samples.size(), 13u);
    EXPECT_EQ(samples[12].length, 2000);
    EXPECT_TRUE(samples[12].tailZero);
    EXPECT_TRUE(CarriesRamp(samples[12], 12 * 1152, 2));
    EXPECT_EQ(samples[12].start, 3134694);  // 13824 frames: 3134693.87...
    EXPECT_EQ(samples[12].stop, 3248073);   // 14324 frames: 3248072.56...
}

// The stop becomes a frame count by rounding: 5 ms at 44100 Hz is 220.5 frames, 221.
TEST_F(Fill, TimeLeftBoundsTheLastFillThenOneEndOfStream) {
    Rig rig(Stream(2, 44100, 10.0), Recording());
    ASSERT_TRUE(rig.Ready());
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.SetStop(50000), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.sink->WaitForEndOfStream());
    EXPECT_EQ(rig.Current(), 50113) << "221 frames: 50113.37...";
    ASSERT_EQ(rig.Stop(), S_OK);
    std::vector<Event> got = Streaming(rig.sink);
    ASSERT_EQ(rec::Sequence(got), "NewSegment Receive EndOfStream");
    EXPECT_EQ(got[0].stop, 50000);
    EXPECT_EQ(got[1].length, 221 * 4);
    EXPECT_EQ(got[1].start, 0);
    EXPECT_EQ(got[1].stop, 50113);
    EXPECT_TRUE(got[1].discontinuity);
    EXPECT_TRUE(CarriesRamp(got[1], 0, 2));
    EXPECT_EQ(Calls(rig.TakeLog(), "ChannelGetData"), std::vector<std::string>{"1768 0x40000000"})
        << "the fill with nothing left does not read";
}

TEST_F(Fill, StartOffsetPositionsTheDecoderToTheMillisecond) {
    Rig rig(Stream(2, 44100, 10.0), Recording(1));
    ASSERT_TRUE(rig.Ready());
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.SetStart(12345678), S_OK);
    EXPECT_EQ(rig.Current(), 12345678);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.sink->WaitForReceives(1));
    ASSERT_EQ(rig.Stop(), S_OK);
    std::vector<Event> got = Streaming(rig.sink);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].kind, Ev::NewSegment);
    EXPECT_EQ(got[0].start, 12345678);
    EXPECT_EQ(got[0].stop, 100000000);
    EXPECT_EQ(got[1].kind, Ev::Receive);
    EXPECT_EQ(got[1].start, 0);
    EXPECT_EQ(got[1].stop, 261224);
    EXPECT_TRUE(got[1].discontinuity);
    EXPECT_TRUE(got[1].sync);
    std::string log = rig.TakeLog();
    // 1.234 s is frame 54419.4 of the stand-in: the decoder goes to frame 54419, 8 bytes each.
    EXPECT_EQ(Calls(log, "ChannelSeconds2Bytes")[0], "1.233991");
    EXPECT_EQ(Calls(log, "ChannelSetPosition")[0], "435352 0");
    EXPECT_TRUE(CarriesRamp(got[1], 54419, 2));
}

TEST_F(Fill, NextSampleAtOrPastTheStopEndsAtOnceAfterTheResync) {
    Rig rig(Stream(2, 44100, 10.0), Recording());
    ASSERT_TRUE(rig.Ready());
    ASSERT_EQ(rig.Connect(), S_OK);
    LONGLONG start = 100000000, stop = 50000000;
    ASSERT_EQ(rig.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
              S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.sink->WaitForEndOfStream());
    ASSERT_EQ(rig.Stop(), S_OK);
    EXPECT_EQ(rec::Sequence(Streaming(rig.sink)), "NewSegment EndOfStream");
    std::string log = rig.TakeLog();
    EXPECT_EQ(Calls(log, "ChannelSeconds2Bytes"), std::vector<std::string>{"10.000000"});
    EXPECT_EQ(Calls(log, "ChannelSetPosition"), std::vector<std::string>{"3528000 0"});
    EXPECT_TRUE(Calls(log, "ChannelGetData").empty());
}

struct NotifyCase {
    const char *what;
    DWORD chans, freq;
    std::vector<long> proportions;  // sent in order, Late 0
    long frames;                    // in the first sample filled after them
    REFERENCE_TIME duration;
};

// Quality messages change the longest time one buffer may cover. At 8000 Hz mono a
// 4608-byte buffer holds 288 ms, so chunks below that show in the sample lengths.
TEST_F(Fill, ProportionScalesTheChunkWithinTenToThousandMs) {
    const NotifyCase cases[] = {
        {"1000 keeps 100 ms", 1, 8000, {1000}, 800, 1000000},
        {"500 gives 200 ms", 1, 8000, {500}, 1600, 2000000},
        {"2000 gives 50 ms", 1, 8000, {2000}, 400, 500000},
        {"3000 gives 33 ms", 1, 8000, {3000}, 264, 330000},
        {"20000 gives 5 ms, raised to 10", 1, 8000, {20000}, 80, 100000},
        {"1 gives 100000 ms, lowered to 1000", 1, 8000, {1}, 2304, 2880000},
        {"0 gives 1000 ms", 1, 8000, {0}, 2304, 2880000},
        {"negative gives 1000 ms", 1, 8000, {-1000}, 2304, 2880000},
        {"2000 twice gives 25 ms", 1, 8000, {2000, 2000}, 200, 250000},
        {"0 then 4000: 1000 ms, then 250 ms", 1, 8000, {0, 4000}, 2000, 2500000},
        {"20000 then 500: 10 ms, then 20 ms", 1, 8000, {20000, 500}, 160, 200000},
        {"10 ms at 44100 Hz stereo", 2, 44100, {10000}, 441, 100000},
    };
    for (const NotifyCase &c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(Stream(c.chans, c.freq, 10.0), Recording(1));
        ASSERT_TRUE(rig.Ready());
        ASSERT_EQ(rig.Connect(), S_OK);
        ASSERT_EQ(rig.Run(), S_OK);
        ASSERT_TRUE(rig.sink->WaitForBlockedReceive());  // the second sample is in hand
        REFERENCE_TIME before = rig.Current();
        for (long p : c.proportions) EXPECT_EQ(rig.Notify(p, 0), S_OK);
        EXPECT_EQ(rig.Current(), before) << "Late 0 leaves the position";
        rig.sink->AddCredits(2);
        ASSERT_TRUE(rig.sink->WaitForReceives(3));
        ASSERT_EQ(rig.Stop(), S_OK);
        std::vector<Event> samples = rec::Accepted(rig.sink->Events());
        ASSERT_GE(samples.size(), 3u);
        long initial = c.freq == 8000 ? 800 : 1152;
        EXPECT_EQ(samples[1].length, initial * 2 * long(c.chans)) << "filled before the message";
        EXPECT_EQ(samples[2].length, c.frames * 2 * long(c.chans));
        EXPECT_EQ(samples[2].start, samples[1].stop);
        EXPECT_EQ(samples[2].stop - samples[2].start, c.duration);
        EXPECT_FALSE(samples[2].discontinuity);
        EXPECT_TRUE(CarriesRamp(samples[2], (unsigned long long)(2 * initial), int(c.chans)));
    }
}

TEST_F(Fill, RestartBeginsAgainAtTheStartWithTheInitialChunk) {
    Rig rig(Stream(2, 44100, 10.0), Recording(1));
    ASSERT_TRUE(rig.Ready());
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.sink->WaitForBlockedReceive());
    EXPECT_EQ(rig.Notify(10000, 30000000), S_OK);
    ASSERT_EQ(rig.Stop(), S_OK);
    EXPECT_EQ(rig.Current(), 522449 + 30000000) << "stopping keeps the position";
    rig.sink->ClearEvents();
    rig.sink->SetCredits(1);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.sink->WaitForReceives(1));
    ASSERT_EQ(rig.Stop(), S_OK);
    std::vector<Event> got = Streaming(rig.sink);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].Describe(), "NewSegment(0, 100000000, 1)");
    EXPECT_EQ(got[1].length, 4608) << "the chunk is 100 ms again";
    EXPECT_EQ(got[1].start, 0);
    EXPECT_TRUE(got[1].discontinuity);
    EXPECT_TRUE(CarriesRamp(got[1], 0, 2)) << "the decoder is positioned at the start again";
}

struct LateCase {
    const char *what;
    REFERENCE_TIME late;
    REFERENCE_TIME position;     // GetCurrentPosition right after the message
    REFERENCE_TIME start, stop;  // the stamps of the next sample filled
};

// Late moves the stamps on and the audio goes on where it was, to the same stop: a
// message lets no audio go unplayed, however far it says the stream is behind.
TEST_F(Fill, LateMovesTheStampsOnButNotTheAudio) {
    const REFERENCE_TIME two = 522449, three = 783673;  // two fills made: one delivered, one in hand
    const LateCase cases[] = {
        {"Late 0", 0, two, two, three},
        {"negative Late", -1000000, two, two, three},
        {"Late 5 s", 50000000, two + 50000000, two + 50000000, three + 50000000},
        {"Late past the stop", 200000000, two + 200000000, two + 200000000, three + 200000000},
        {"Late that would overflow", LLONG_MAX - 100, LLONG_MAX, LLONG_MAX, LLONG_MAX},
        {"the largest Late", LLONG_MAX, LLONG_MAX, LLONG_MAX, LLONG_MAX},
    };
    for (const LateCase &c : cases) {
        SCOPED_TRACE(c.what);
        StubConfig lib = Stream(2, 44100, 10.0);
        lib.data_frames = 5 * 1152;
        Rig rig(lib, Recording(1));
        ASSERT_TRUE(rig.Ready());
        ASSERT_EQ(rig.Connect(), S_OK);
        ASSERT_EQ(rig.Run(), S_OK);
        ASSERT_TRUE(rig.sink->WaitForBlockedReceive());
        ASSERT_EQ(rig.Notify(1000, c.late), S_OK);
        EXPECT_EQ(rig.Current(), c.position);
        rig.sink->SetCredits(-1);
        ASSERT_TRUE(rig.sink->WaitForEndOfStream());
        ASSERT_EQ(rig.Stop(), S_OK);
        std::vector<Event> samples = rec::Accepted(Streaming(rig.sink));
        ASSERT_EQ(samples.size(), 5u) << "every frame is delivered";
        EXPECT_EQ(samples[2].start, c.start) << "the stamps lie Late further on";
        EXPECT_EQ(samples[2].stop, c.stop);
        EXPECT_FALSE(samples[2].discontinuity);
        for (size_t i = 0; i < samples.size(); i++) EXPECT_TRUE(CarriesRamp(samples[i], i * 1152, 2));
        EXPECT_EQ(Calls(rig.TakeLog(), "ChannelSetPosition").size(), 1u) << "no repositioning";
    }
}

// In a real graph manager: a fill with no decoder stream fails the stream with
// EC_ERRORABORT and still ends it downstream; a stream with no data ends normally. A
// start that the decoder cannot reach has no audio: the run ends at once, without a read
// from wherever the decoder stood. A read error while the decoder is positioned fails
// the stream with the read fault.
TEST_F(Fill, FailedOrEmptyStreamEndsAndTheGraphStops) {
    const struct {
        const char *what;
        bool load;
        int positionError;  // ChannelSetPosition fails with this; 0: it succeeds
        long event;
        HRESULT param;
    } cases[] = {
        {"no file loaded", false, 0, EC_ERRORABORT, E_FAIL},
        {"a stream with no data", true, 0, EC_COMPLETE, S_OK},
        {"a start the decoder cannot reach", true, kErrorPosition, EC_COMPLETE, S_OK},
        {"a read error while positioning", true, kErrorRead, EC_ERRORABORT, HRESULT_FROM_WIN32(ERROR_READ_FAULT)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StubConfig lib = Stream(2, 44100, 10.0);
        // Data to read, when positioning fails: a read from where the decoder stood
        // would deliver it.
        if (!c.positionError) lib.data_frames = 0;
        lib.set_position_error = c.positionError;
        Rig rig(lib, Recording(), c.load);
        ASSERT_TRUE(rig.Ready());
        ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.OutVoid()),
                  S_OK);
        ASSERT_EQ(graph->AddFilter(rig.source.Get(), L"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(rig.sink, L"Sink"), S_OK);
        ASSERT_EQ(graph->ConnectDirect(rig.out.Get(), rig.sink->Pin(), NULL), S_OK);
        ComPtr<IMediaFilter> mediaFilter;
        ASSERT_EQ(graph.As(IID_IMediaFilter, &mediaFilter), S_OK);
        mediaFilter->SetSyncSource(NULL);
        ComPtr<IMediaControl> control;
        ComPtr<IMediaEvent> events;
        ASSERT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
        ASSERT_EQ(graph.As(IID_IMediaEvent, &events), S_OK);
        ASSERT_TRUE(SUCCEEDED(control->Run()));

        std::vector<std::pair<long, LONG_PTR>> seen;
        bool found = false;
        DWORD begun = GetTickCount();
        while (!found) {
            long code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            // Wine's graph answers a long timeout at once with E_ABORT: poll in short waits.
            HRESULT hr = events->GetEvent(&code, &p1, &p2, 100);
            if (hr == E_ABORT) {
                ASSERT_LT(GetTickCount() - begun, rec::kWaitMs) << "no event from the graph: it hangs";
                continue;
            }
            ASSERT_EQ(hr, S_OK);
            seen.push_back({code, p1});
            found = code == c.event;
            if (found) EXPECT_EQ(HRESULT(p1), c.param);
            events->FreeEventParams(code, p1, p2);
        }
        Within("IMediaControl::Stop after the end", [&] { EXPECT_TRUE(SUCCEEDED(control->Stop())); });
        std::vector<Event> got = Streaming(rig.sink);
        EXPECT_EQ(rec::Sequence(got), "NewSegment EndOfStream");
        std::string log = rig.TakeLog();
        if (c.positionError) {
            EXPECT_EQ(Calls(log, "ChannelSetPosition").size(), 1u);
            EXPECT_TRUE(Calls(log, "ChannelGetData").empty()) << "no read after a failed positioning";
        }
        for (const auto &e : seen)
            if (c.event == EC_COMPLETE) EXPECT_NE(e.first, EC_ERRORABORT) << "an empty stream is not an error";
    }
}

// A channel count whose 16-bit frame size wraps to 0 bytes (32768 channels) cannot be
// played: it is refused at open like a count of 0, instead of dividing by zero on the
// worker thread.
TEST_F(Fill, ChannelCountWhoseFrameSizeWrapsIsRefused) {
    for (DWORD chans : {32768u, 65536u + 32768u}) {
        SCOPED_TRACE(chans);
        StubConfig lib = Stream(2, 44100, 1.0);
        lib.chans = chans;
        Rig rig(lib, Recording(), false);
        ASSERT_TRUE(rig.Ready());
        EXPECT_EQ(rig.file->Load(L"C:\\stub\\wide.mp3", NULL), E_FAIL);
        EXPECT_EQ(Calls(rig.TakeLog(), "StreamFree").size(), 1u) << "the unusable stream is freed";
    }
}

}  // namespace
