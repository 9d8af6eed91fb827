// IMediaSeeking on the output pin over the recording stand-in of the decoding library:
// the interface's answers and arithmetic, and what a start, stop or rate change does to
// a stream in progress, seen from a recording input pin.
#include <initguid.h>

#include <dshow.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <string>
#include <thread>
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

// Media time counts in units of 100 ns, so one second is 10000000. kUnset is the value the pin
// reports as duration and as stop while nothing is loaded.
const LONGLONG kSecond = 10000000;
const LONGLONG kUnset = 0x3FFFFFFFFFFFFFFFLL;

class Seeking : public StubTest {};

// Leaves out the two events of the connection, so index 0 is the first thing the run sent. Tests
// also take the size of this list as a mark before a change and later look only at what came after
// it.
std::vector<Event> Streaming(rec::RecordingFilter *sink) {
    std::vector<Event> all = sink->Events(), out;
    for (const Event &e : all)
        if (e.kind != Ev::ReceiveConnection && e.kind != Ev::NotifyAllocator) out.push_back(e);
    return out;
}

// A mark past the end is cut to the size and gives an empty list. Without the cut the iterator
// would pass end(), which is undefined behaviour.
std::vector<Event> From(const std::vector<Event> &events, size_t first) {
    return std::vector<Event>(events.begin() + long(first < events.size() ? first : events.size()), events.end());
}

// The sink accepts this many samples and then blocks in the next Receive: with 2 credits the
// worker stands still with the third sample in hand. That gives a test a fixed point to act from.
// A count of -1 sets no limit. Recording is switched on where a test reads the samples' bytes.
rec::SinkConfig Credits(long credits, bool record = false) {
    rec::SinkConfig s;
    s.credits = credits;
    s.recordData = record;
    return s;
}

TEST_F(Seeking, QueriesOfAFreshAndOfALoadedFilter) {
    // The last argument keeps this rig from loading its stream, so the 180 s given here must not
    // show in the answers.
    Rig fresh(Stream(2, 44100, 180.0), rec::SinkConfig(), false);
    ASSERT_TRUE(fresh.Ready());
    LONGLONG duration = 0, stop = 0, start = -1, current = -1;
    EXPECT_EQ(fresh.seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(fresh.seeking->GetPositions(&start, &stop), S_OK);
    EXPECT_EQ(duration, kUnset);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(stop, kUnset);
    double rate = 0;
    EXPECT_EQ(fresh.seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);

    Rig rig(Stream(2, 44100, 180.0));
    ASSERT_TRUE(rig.Ready());
    IMediaSeeking *s = rig.seeking.Get();
    EXPECT_EQ(s->GetDuration(&duration), S_OK);
    // 180 s times 10000000 units. The stop follows the duration on loading, so both change from
    // kUnset to the same value.
    EXPECT_EQ(duration, 1800000000);
    EXPECT_EQ(s->GetStopPosition(&stop), S_OK);
    EXPECT_EQ(stop, 1800000000);
    EXPECT_EQ(s->GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, 0);
    LONGLONG earliest = -1, latest = -1;
    EXPECT_EQ(s->GetAvailable(&earliest, &latest), S_OK);
    EXPECT_EQ(earliest, 0);
    EXPECT_EQ(latest, 1800000000);
    EXPECT_EQ(s->GetAvailable(NULL, NULL), S_OK);
    EXPECT_EQ(s->GetPositions(NULL, NULL), S_OK);
    LONGLONG preroll = -1;
    EXPECT_EQ(s->GetPreroll(&preroll), S_OK);
    EXPECT_EQ(preroll, 0);

    DWORD caps = 0;
    EXPECT_EQ(s->GetCapabilities(&caps), S_OK);
    // 0x37 is 0x01 + 0x02 + 0x04 + 0x10 + 0x20: seeking absolutely, forwards and backwards, and
    // reading the stop and the duration. The bit 0x08, CanGetCurrentPos, is not claimed although
    // GetCurrentPosition answers, so the first row below expects S_FALSE.
    EXPECT_EQ(caps, 0x37u);
    // S_OK needs every asked flag to be among the 0x37. One flag outside is enough for S_FALSE, as
    // the row with CanPlayBackwards shows, and a request with no supported flag at all gets
    // S_FALSE too, not a failure code.
    const struct {
        DWORD asked;
        HRESULT hr;
    } checks[] = {
        {AM_SEEKING_CanGetCurrentPos, S_FALSE},
        {AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration, S_OK},
        {0x37, S_OK},
        {0x37 | AM_SEEKING_CanPlayBackwards, S_FALSE},
        {AM_SEEKING_CanDoSegments, S_FALSE},
        {AM_SEEKING_Source, S_FALSE},
    };
    for (const auto &c : checks) {
        // The parameter is a pointer to the caller's flags, so the call gets a copy and the row
        // keeps the original to compare with.
        DWORD asked = c.asked;
        EXPECT_EQ(s->CheckCapabilities(&asked), c.hr) << std::hex << c.asked;
        EXPECT_EQ(asked, c.asked) << "the caller's flags stay as they were";
    }

    // Media time is the one format on offer, so "supported" and "in use" have the same answer in
    // each row. TIME_FORMAT_NONE is refused like the others.
    const struct {
        const GUID *format;
        HRESULT supported, set;
    } formats[] = {
        {&TIME_FORMAT_MEDIA_TIME, S_OK, S_OK},  {&TIME_FORMAT_FRAME, S_FALSE, E_INVALIDARG},
        {&TIME_FORMAT_SAMPLE, S_FALSE, E_INVALIDARG}, {&TIME_FORMAT_BYTE, S_FALSE, E_INVALIDARG},
        {&TIME_FORMAT_FIELD, S_FALSE, E_INVALIDARG},  {&TIME_FORMAT_NONE, S_FALSE, E_INVALIDARG},
    };
    for (const auto &f : formats) {
        EXPECT_EQ(s->IsFormatSupported(f.format), f.supported);
        EXPECT_EQ(s->IsUsingTimeFormat(f.format), f.supported);
        EXPECT_EQ(s->SetTimeFormat(f.format), f.set);
    }
    GUID g = GUID_NULL;
    EXPECT_EQ(s->QueryPreferredFormat(&g), S_OK);
    EXPECT_EQ(g, TIME_FORMAT_MEDIA_TIME);
    // Asked after the loop above has tried to set five refused formats: a refusal must leave media
    // time in use. The GUID is cleared first so that the answer of the previous call cannot pass
    // for this one.
    g = GUID_NULL;
    EXPECT_EQ(s->GetTimeFormat(&g), S_OK);
    EXPECT_EQ(g, TIME_FORMAT_MEDIA_TIME);

    // A null format pointer stands for the format in use, which is media time, so the first four
    // rows are the same conversion and return the value unchanged. One unsupported side is enough
    // for a refusal, whichever side it is.
    const struct {
        const GUID *target, *source;
        HRESULT hr;
    } conversions[] = {
        {NULL, NULL, S_OK},
        {&TIME_FORMAT_MEDIA_TIME, NULL, S_OK},
        {NULL, &TIME_FORMAT_MEDIA_TIME, S_OK},
        {&TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_MEDIA_TIME, S_OK},
        {&TIME_FORMAT_FRAME, NULL, E_INVALIDARG},
        {NULL, &TIME_FORMAT_SAMPLE, E_INVALIDARG},
        {&TIME_FORMAT_BYTE, &TIME_FORMAT_MEDIA_TIME, E_INVALIDARG},
    };
    for (const auto &c : conversions) {
        // Starts at a value that no conversion here yields, so an S_OK that writes nothing is
        // noticed. After a refusal the target is not looked at.
        LONGLONG target = -7;
        EXPECT_EQ(s->ConvertTimeFormat(&target, c.target, 123456789, c.source), c.hr);
        if (c.hr == S_OK) EXPECT_EQ(target, 123456789);
    }

    // Every out-pointer is checked.
    EXPECT_EQ(s->GetCapabilities(NULL), E_POINTER);
    EXPECT_EQ(s->CheckCapabilities(NULL), E_POINTER);
    EXPECT_EQ(s->IsFormatSupported(NULL), E_POINTER);
    EXPECT_EQ(s->QueryPreferredFormat(NULL), E_POINTER);
    EXPECT_EQ(s->GetTimeFormat(NULL), E_POINTER);
    EXPECT_EQ(s->IsUsingTimeFormat(NULL), E_POINTER);
    EXPECT_EQ(s->SetTimeFormat(NULL), E_POINTER);
    EXPECT_EQ(s->GetDuration(NULL), E_POINTER);
    EXPECT_EQ(s->GetStopPosition(NULL), E_POINTER);
    EXPECT_EQ(s->GetCurrentPosition(NULL), E_POINTER);
    EXPECT_EQ(s->ConvertTimeFormat(NULL, NULL, 1, NULL), E_POINTER);
    EXPECT_EQ(s->GetRate(NULL), E_POINTER);
    EXPECT_EQ(s->GetPreroll(NULL), E_POINTER);

    // The seeking interface is the pin's.
    ComPtr<IPin> pin;
    ASSERT_EQ(s->QueryInterface(IID_IPin, pin.OutVoid()), S_OK);
    EXPECT_EQ(pin.Get(), rig.out.Get());
    // Starts as a non-null value so that the check below proves the failed query has cleared the
    // pointer, as COM requires.
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(s->QueryInterface(IID_IMediaPosition, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

// One SetPositions call and the state it must leave. The null switches pass NULL in place of the
// value, which separates "no pointer" from "a value of 0". For a refused call the last two fields
// repeat the row above, since a refusal must change neither position.
struct PositionsRow {
    const char *what;
    bool nullCurrent;
    LONGLONG current;
    DWORD currentFlags;
    bool nullStop;
    LONGLONG stop;
    DWORD stopFlags;
    HRESULT hr;
    LONGLONG start, stopAfter;  // the positions after the call
};

// Applied in order to a file of 180 s, so each row starts from the one above.
TEST_F(Seeking, SetPositionsArithmeticAndRefusals) {
    const DWORD abs = AM_SEEKING_AbsolutePositioning, rel = AM_SEEKING_RelativePositioning,
                inc = AM_SEEKING_IncrementalPositioning;
    const LONGLONG d = 1800000000;
    // The first rows by number: start 10 s, and the incremental stop counts from that new start,
    // 10 + 5 = 15 s. A relative start counts from the old start, 10 - 2 = 8 s, and leaves the stop
    // alone. A relative stop counts from the old stop, 15 + 1 = 16 s. Flags of 0 mean no change,
    // and then the pointer may be null. Modifier flags are refused on the stop but accepted on the
    // start, and no position is clipped to the range of the stream.
    const PositionsRow rows[] = {
        {"absolute 10 s, incremental stop 5 s", false, 10 * kSecond, abs, false, 5 * kSecond, inc, S_OK,
         10 * kSecond, 15 * kSecond},
        {"relative start -2 s", false, -2 * kSecond, rel, false, 0, 0, S_OK, 8 * kSecond, 15 * kSecond},
        {"relative stop +1 s", false, 0, 0, false, kSecond, rel, S_OK, 8 * kSecond, 16 * kSecond},
        {"both flags 0", true, 0, 0, true, 0, 0, S_OK, 8 * kSecond, 16 * kSecond},
        {"stop with ReturnTime", false, 0, 0, false, 20 * kSecond, abs | AM_SEEKING_ReturnTime, E_INVALIDARG,
         8 * kSecond, 16 * kSecond},
        {"stop with SeekToKeyFrame", false, 0, 0, false, 20 * kSecond, abs | AM_SEEKING_SeekToKeyFrame,
         E_INVALIDARG, 8 * kSecond, 16 * kSecond},
        {"stop flags and no stop", false, 0, 0, true, 0, abs, E_POINTER, 8 * kSecond, 16 * kSecond},
        {"incremental start", false, kSecond, inc, false, 0, 0, E_INVALIDARG, 8 * kSecond, 16 * kSecond},
        {"start flags and no start", true, 0, abs, false, 0, 0, E_POINTER, 8 * kSecond, 16 * kSecond},
        {"the stop is checked first", true, 0, abs, false, kSecond, abs | AM_SEEKING_ReturnTime, E_INVALIDARG,
         8 * kSecond, 16 * kSecond},
        {"a refused stop changes no start", false, kSecond, abs, false, 0, inc | AM_SEEKING_Segment, E_INVALIDARG,
         8 * kSecond, 16 * kSecond},
        {"start with ReturnTime, SeekToKeyFrame, Segment, NoFlush", false, 3 * kSecond,
         abs | AM_SEEKING_ReturnTime | AM_SEEKING_SeekToKeyFrame | AM_SEEKING_Segment | AM_SEEKING_NoFlush, false,
         0, 0, S_OK, 3 * kSecond, 16 * kSecond},
        {"a start before 0 is stored", false, -5 * kSecond, abs, false, 0, 0, S_OK, -5 * kSecond, 16 * kSecond},
        {"a start past the stop is stored", false, 400 * kSecond, abs, false, 0, 0, S_OK, 400 * kSecond,
         16 * kSecond},
        {"a stop before the start is stored", false, 0, 0, false, -kSecond, abs, S_OK, 400 * kSecond, -kSecond},
        {"absolute both", false, 0, abs, false, d, abs, S_OK, 0, d},
        {"incremental stop from the new start", false, 60 * kSecond, abs, false, 10 * kSecond, inc, S_OK,
         60 * kSecond, 70 * kSecond},
    };
    Rig rig(Stream(2, 44100, 180.0));
    ASSERT_TRUE(rig.Ready());
    for (const PositionsRow &r : rows) {
        SCOPED_TRACE(r.what);
        // Copies, because the call could write through the pointers. Even the accepted row with
        // ReturnTime must leave them as they were.
        LONGLONG current = r.current, stop = r.stop;
        HRESULT hr = rig.seeking->SetPositions(r.nullCurrent ? NULL : &current, r.currentFlags,
                                               r.nullStop ? NULL : &stop, r.stopFlags);
        EXPECT_EQ(hr, r.hr);
        EXPECT_EQ(current, r.current) << "nothing is written back";
        EXPECT_EQ(stop, r.stop) << "nothing is written back";
        LONGLONG start = -1, stopNow = -1;
        EXPECT_EQ(rig.seeking->GetPositions(&start, &stopNow), S_OK);
        EXPECT_EQ(start, r.start);
        EXPECT_EQ(stopNow, r.stopAfter);
        EXPECT_EQ(rig.seeking->GetStopPosition(&stopNow), S_OK);
        EXPECT_EQ(stopNow, r.stopAfter);
        // This holds for the stored starts outside the stream as well: at -5 s or 400 s the
        // current position is reported unclipped.
        EXPECT_EQ(rig.Current(), r.start) << "stopped, the next sample is at the start";
        LONGLONG duration = 0;
        rig.seeking->GetDuration(&duration);
        EXPECT_EQ(duration, d) << "the duration never moves";
    }
}

TEST_F(Seeking, RateIsStoredAndTravelsWithTheNextSegmentOnly) {
    Rig rig(Stream(2, 44100, 120.0), Credits(2));
    ASSERT_TRUE(rig.Ready());
    ASSERT_EQ(rig.Connect(), S_OK);
    // 0 and -1 are stored like any other rate. The last value, 0.5, stays and is the one the first
    // segment must carry.
    for (double r : {0.0, -1.0, 0.5}) {
        EXPECT_EQ(rig.seeking->SetRate(r), S_OK);
        double got = 99;
        EXPECT_EQ(rig.seeking->GetRate(&got), S_OK);
        EXPECT_EQ(got, r);
    }
    ASSERT_EQ(rig.Run(), S_OK);
    // The mark is taken only once the worker is blocked. While it still delivers, the count could
    // grow by itself and look like an effect of the rate change.
    ASSERT_TRUE(rig.sink->WaitForBlockedReceive());
    size_t mark = Streaming(rig.sink).size();
    EXPECT_EQ(rig.seeking->SetRate(2.0), S_OK);
    double got = 0;
    EXPECT_EQ(rig.seeking->GetRate(&got), S_OK);
    EXPECT_EQ(got, 2.0);
    EXPECT_EQ(Streaming(rig.sink).size(), mark) << "a rate change alone sends nothing downstream";
    rig.sink->AddCredits(2);
    ASSERT_TRUE(rig.sink->WaitForReceives(4));
    ASSERT_TRUE(rig.sink->WaitForBlockedReceive());
    // The start change is what makes a second segment, and with it the rate 2.0 goes downstream.
    // Four samples were accepted before it and two credits follow, hence the wait for six in all.
    ASSERT_EQ(rig.SetStart(30 * kSecond), S_OK);
    rig.sink->AddCredits(2);
    ASSERT_TRUE(rig.sink->WaitForReceives(6));
    ASSERT_EQ(rig.Stop(), S_OK);

    std::vector<Event> segments = rec::Only(Streaming(rig.sink), Ev::NewSegment);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].rate, 0.5) << "the rate set before the run";
    EXPECT_EQ(segments[1].Describe(), "NewSegment(300000000, 1200000000, 2)");
    for (const Event &s : rec::Accepted(rig.sink->Events())) {
        // 1152 frames at 44100 Hz last 261224.49 units, so whole-unit stamps lie 261224 or 261225
        // apart. If the stamps followed the rate, the distance would be about double at 0.5 and
        // half at 2.0.
        REFERENCE_TIME d = s.stop - s.start;
        EXPECT_TRUE(d == 261224 || d == 261225) << "stamps do not follow the rate: " << d;
    }
}

TEST_F(Seeking, StartChangeWhileStoppedSendsNothingAndStartsThereLater) {
    Rig rig(Stream(2, 44100, 120.0), Credits(1, true));
    ASSERT_TRUE(rig.Ready());
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.SetStart(60 * kSecond), S_OK);
    EXPECT_EQ(rig.Current(), 60 * kSecond);
    EXPECT_TRUE(Streaming(rig.sink).empty()) << "no flush while stopped";
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.sink->WaitForReceives(1));
    ASSERT_EQ(rig.Stop(), S_OK);
    std::vector<Event> got = Streaming(rig.sink);
    ASSERT_GE(got.size(), 2u);
    // The segment carries the position in the stream, 60 s to 120 s, while the stamps of the
    // samples count from the segment's start. So the first sample is stamped 0 and not 600000000.
    EXPECT_EQ(got[0].Describe(), "NewSegment(600000000, 1200000000, 1)");
    EXPECT_EQ(got[1].start, 0);
    EXPECT_TRUE(got[1].discontinuity);
    std::string log = rig.TakeLog();
    // One entry for the whole life of the rig: the start reaches the decoder once, as seconds, and
    // neither the change while stopped nor the run adds a second seek.
    EXPECT_EQ(Calls(log, "ChannelSeconds2Bytes"), std::vector<std::string>{"60.000000"});
}

// The worker waits in a delivery when the seek comes: the flush releases it, and the
// new run begins at the new start with stamp 0.
TEST_F(Seeking, StartChangeWhileBlockedInADelivery) {
    Rig rig(Stream(2, 44100, 120.0), Credits(3, true));
    ASSERT_TRUE(rig.Ready());
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.sink->WaitForReceives(3));
    // Three samples are accepted and the fourth is in hand. The sink records a Receive when it is
    // over, so the mark below does not count the fourth; it shows up after the mark as the refused
    // one.
    ASSERT_TRUE(rig.sink->WaitForBlockedReceive());
    size_t mark = Streaming(rig.sink).size();
    rig.TakeLog();
    Within("SetPositions while the worker waits in Receive", [&] { EXPECT_EQ(rig.SetStart(60 * kSecond), S_OK); });
    ASSERT_TRUE(rig.sink->WaitForBlockedReceive());  // the new run's first sample is in hand
    // The position is that of the next sample to fill. The new run has filled one buffer of 1152
    // frames, 261224 units, which now waits in Receive because the three credits are used up.
    EXPECT_EQ(rig.Current(), 60 * kSecond + 261224);
    rig.sink->AddCredits(2);
    ASSERT_TRUE(rig.sink->WaitForReceives(5));
    // Without this wait the stop could come before the third sample of the new run is offered, and
    // the refused Receive at the end of the expected sequence would be missing at times.
    ASSERT_TRUE(rig.sink->WaitForBlockedReceive());
    ASSERT_EQ(rig.Stop(), S_OK);

    std::vector<Event> got = From(Streaming(rig.sink), mark);
    ASSERT_EQ(rec::Sequence(got), "BeginFlush Receive(rejected) EndFlush NewSegment Receive Receive Receive(rejected)");
    EXPECT_EQ(got[1].start, Stamp(3 * 1152, 44100)) << "the sample in hand is the old run's";
    EXPECT_EQ(got[3].Describe(), "NewSegment(600000000, 1200000000, 1)");
    EXPECT_EQ(got[4].start, 0);
    EXPECT_EQ(got[4].stop, 261224);
    EXPECT_TRUE(got[4].discontinuity);
    EXPECT_TRUE(got[4].sync);
    EXPECT_EQ(got[5].start, 261224);
    EXPECT_FALSE(got[5].discontinuity);
    // 60 s is frame 2646000, where the stand-in's ramp starts again at 0.
    for (size_t i = 0; i < 8; i++) EXPECT_EQ(reinterpret_cast<const short *>(got[4].data.data())[i], RampValue(i / 2));
    std::string log = rig.TakeLog();
    EXPECT_EQ(Calls(log, "ChannelSeconds2Bytes"), std::vector<std::string>{"60.000000"});
    // 60 s is 2646000 frames, and 2646000 * 8 = 21168000: the decoder's position counts 8 bytes a
    // frame. The delivered samples are 16-bit stereo, 4 bytes a frame, so the two byte counts must
    // not be mixed.
    EXPECT_EQ(Calls(log, "ChannelSetPosition"), std::vector<std::string>{"21168000 0"});
}

// The worker waits for a free buffer when the seek comes (downstream holds them all):
// the flush frees them, the worker fills one more buffer of the old run, which the
// flushing pin refuses, and the new run begins at the new start with stamp 0.
TEST_F(Seeking, StartChangeWhileWaitingForABuffer) {
    rec::SinkConfig sink;
    sink.holdSamples = true;
    sink.recordData = true;
    Rig rig(Stream(2, 44100, 120.0), sink);
    ASSERT_TRUE(rig.Ready());
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    // Ten samples held downstream use up the buffers, and the worker then waits for an eleventh.
    // The credits are not limited here, so it is the lack of a buffer and not Receive that stops
    // it.
    ASSERT_TRUE(rig.sink->WaitForReceives(10));
    size_t mark = Streaming(rig.sink).size();
    rig.TakeLog();
    Within("SetPositions while the worker waits for a buffer", [&] { EXPECT_EQ(rig.SetStart(60 * kSecond), S_OK); });
    ASSERT_TRUE(rig.sink->WaitForReceives(11));  // the new run's first sample
    rig.sink->ReleaseHeld();
    ASSERT_EQ(rig.Stop(), S_OK);

    std::vector<Event> got = From(Streaming(rig.sink), mark);
    // How many samples follow the first of the new run depends on timing, so only the first five
    // events are compared.
    ASSERT_GE(got.size(), 5u) << rec::Sequence(got);
    EXPECT_EQ(rec::Sequence(std::vector<Event>(got.begin(), got.begin() + 5)),
              "BeginFlush Receive(rejected) EndFlush NewSegment Receive");
    EXPECT_EQ(got[1].start, Stamp(10 * 1152, 44100)) << "the refused buffer is the old run's eleventh";
    EXPECT_EQ(got[3].Describe(), "NewSegment(600000000, 1200000000, 1)");
    EXPECT_EQ(got[4].start, 0) << "the new run begins at its start";
    EXPECT_EQ(got[4].stop, 261224);
    EXPECT_TRUE(got[4].discontinuity);
    for (size_t i = 0; i < 8; i++) EXPECT_EQ(reinterpret_cast<const short *>(got[4].data.data())[i], RampValue(i / 2));
    std::string log = rig.TakeLog();
    EXPECT_EQ(Calls(log, "ChannelSeconds2Bytes"), std::vector<std::string>{"60.000000"});
}

// The offset is added to the position read while the worker is blocked, not to the start of the
// run. The length is in bytes and is checked only where a sample is filled after the change.
struct StopRow {
    const char *what;
    LONGLONG after;  // the new stop, relative to the position of the next sample
    size_t more;     // samples filled after the change
    long lastLength;
};

TEST_F(Seeking, StopMovedWhileRunningEndsAtTheNextBufferWithoutARestart) {
    // A stop before the next sample and one exactly at it both end the run without another fill. 5
    // ms is 220.5 frames at 44100 Hz, of which 220 whole frames are filled, and 220 * 4 bytes =
    // 880.
    const StopRow rows[] = {
        {"a stop before the next sample", -kSecond, 0, 0},
        {"a stop at the next sample", 0, 0, 0},
        {"a stop 5 ms after the next sample", 50000, 1, 880},
    };
    for (const StopRow &r : rows) {
        SCOPED_TRACE(r.what);
        Rig rig(Stream(2, 44100, 120.0), Credits(2));
        ASSERT_TRUE(rig.Ready());
        ASSERT_EQ(rig.Connect(), S_OK);
        ASSERT_EQ(rig.Run(), S_OK);
        ASSERT_TRUE(rig.sink->WaitForBlockedReceive());  // two delivered, the third in hand
        // Three buffers are filled, the one in hand included, so the next sample begins at frame
        // 3456, which is 783673 units.
        REFERENCE_TIME next = rig.Current();
        EXPECT_EQ(next, Stamp(3 * 1152, 44100));
        size_t mark = Streaming(rig.sink).size();
        EXPECT_EQ(rig.SetStop(next + r.after), S_OK);
        EXPECT_EQ(Streaming(rig.sink).size(), mark) << "no flush, no new segment";
        rig.sink->SetCredits(-1);
        ASSERT_TRUE(rig.sink->WaitForEndOfStream());
        ASSERT_EQ(rig.Stop(), S_OK);
        std::vector<Event> got = From(Streaming(rig.sink), mark);
        // The sample in hand was filled before the stop moved and is still delivered, even when
        // the new stop lies before it. So each row expects this one Receive first.
        std::string want = "Receive";
        for (size_t i = 0; i < r.more; i++) want += " Receive";
        EXPECT_EQ(rec::Sequence(got), want + " EndOfStream");
        if (r.more) {
            EXPECT_EQ(got[1].length, r.lastLength);
            EXPECT_EQ(got[1].start, next);
        }
        EXPECT_EQ(rig.sink->Count(Ev::BeginFlush), 0u);
        EXPECT_EQ(rig.sink->Count(Ev::NewSegment), 1u);
    }
}

// Two places can hold the worker, and each has its own way out: a blocked Receive ends when
// downstream stops, a wait for a buffer must end by the source's own Stop while downstream gives
// nothing back.
TEST_F(Seeking, StopReturnsWhileTheWorkerIsBlocked) {
    for (bool inDelivery : {true, false}) {
        SCOPED_TRACE(inDelivery ? "blocked in Receive" : "waiting for a free buffer");
        rec::SinkConfig sink;
        sink.credits = inDelivery ? 2 : -1;
        sink.holdSamples = !inDelivery;
        Rig rig(Stream(2, 44100, 120.0), sink);
        ASSERT_TRUE(rig.Ready());
        ASSERT_EQ(rig.Connect(), S_OK);
        ASSERT_EQ(rig.Run(), S_OK);
        if (inDelivery) {
            ASSERT_TRUE(rig.sink->WaitForBlockedReceive());
            // As a graph manager stops: downstream first, which releases the delivery.
            Within("Stop while the worker waits in Receive", [&] { EXPECT_EQ(rig.Stop(), S_OK); });
        } else {
            ASSERT_TRUE(rig.sink->WaitForReceives(10));
            // The source first, while downstream still holds every buffer.
            Within("Stop while the worker waits for a buffer", [&] { EXPECT_EQ(rig.source->Stop(), S_OK); });
            rig.sink->Stop();
        }
        std::vector<Event> got = Streaming(rig.sink);
        EXPECT_EQ(rig.sink->Count(Ev::EndOfStream), 0u) << "a stop is not the end of the stream";
        // The filter runs again from its start after such a stop.
        rig.sink->ClearEvents();
        rig.sink->SetCredits(1);
        ASSERT_EQ(rig.Run(), S_OK);
        ASSERT_TRUE(rig.sink->WaitForReceives(1));
        Within("Stop", [&] { EXPECT_EQ(rig.Stop(), S_OK); });
        got = Streaming(rig.sink);
        ASSERT_GE(got.size(), 2u);
        // A stop does not keep the place reached. The next run begins at the stored start, 0, and
        // not after the samples already delivered.
        EXPECT_EQ(got[0].Describe(), "NewSegment(0, 1200000000, 1)");
        EXPECT_EQ(got[1].start, 0);
        EXPECT_TRUE(got[1].discontinuity);
    }
}

// A hundred start changes in a row while the stream runs free, with quality messages
// and position queries from other threads at the same time.
TEST_F(Seeking, SeekStormKeepsTheOrderOfEveryRestart) {
    const LONGLONG d = 10 * kSecond;
    // Chosen for the edges: before 0, exactly 0, 1 ms before the end, at the end, one unit past
    // it, far past it, and values that are not whole milliseconds. The list of 14 is repeated
    // until 100 seeks are made.
    const LONGLONG starts[] = {-2 * kSecond, 0, 3 * kSecond, d - 10000, 15 * kSecond, 5 * kSecond,
                               -1, d, 12345678, 1, 2 * d, 9 * kSecond, -d, d + 1};
    const size_t kStarts = sizeof(starts) / sizeof(starts[0]), kSeeks = 100;
    Rig rig(Stream(2, 44100, 10.0), Credits(-1, true));
    ASSERT_TRUE(rig.Ready());
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);

    std::atomic<bool> done(false);
    auto noise = [&](bool quality) {
        // Each thread that calls into the filter joins COM itself and leaves it before it ends.
        CoInitializeEx(NULL, COINIT_MULTITHREADED);
        while (!done) {
            if (quality) {
                rig.Notify(1000, 0);
            } else {
                LONGLONG a, b;
                rig.seeking->GetCurrentPosition(&a);
                rig.seeking->GetPositions(&a, &b);
            }
            SwitchToThread();
        }
        CoUninitialize();
    };
    std::thread q(noise, true), p(noise, false);
    std::vector<HRESULT> results;
    Within("a hundred SetPositions calls while running", [&] {
        for (size_t i = 0; i < kSeeks; i++) results.push_back(rig.SetStart(starts[i % kStarts]));
    });
    done = true;
    q.join();
    p.join();
    Within("Stop after the storm", [&] { EXPECT_EQ(rig.Stop(), S_OK); });
    ASSERT_EQ(results.size(), kSeeks);
    for (HRESULT hr : results) EXPECT_EQ(hr, S_OK);

    std::vector<Event> got = Streaming(rig.sink);
    // The counts are exact: a seek that finds its run already at the end of the stream must still
    // flush and start a new run. The extra segment is the one from Run.
    EXPECT_EQ(rig.sink->Count(Ev::BeginFlush), kSeeks);
    EXPECT_EQ(rig.sink->Count(Ev::EndFlush), kSeeks);
    EXPECT_EQ(rig.sink->Count(Ev::NewSegment), kSeeks + 1);

    // Walk the events in order. Flushes do not nest. A restart's segment comes right
    // after its own EndFlush and carries its own seek's start: the start change returns
    // only once the run has begun. Within a flush everything is refused. Outside one,
    // each run's first sample is its discontinuity, the stamps are contiguous and
    // nothing follows its end of stream. The first sample of a run is stamped 0 and
    // holds the audio at the run's start, whatever the fills around the seek did.
    size_t segments = 0, ends = 0;
    bool flushing = false, first = true, ended = false;
    REFERENCE_TIME last = 0, segmentStart = 0;
    for (size_t i = 0; i < got.size(); i++) {
        const Event &e = got[i];
        SCOPED_TRACE(testing::Message() << "event " << i << ": " << e.Describe() << ", segment " << segments);
        switch (e.kind) {
        case Ev::NewSegment:
            ASSERT_LE(segments, kSeeks);
            // The counter is raised further down, so here it is the number of earlier segments.
            // With 15 before it, the index is (15 - 1) % 14 = 0, the start -2 s again. Starts
            // outside the stream are announced as given, not clipped.
            EXPECT_EQ(e.start, segments == 0 ? 0 : starts[(segments - 1) % kStarts]) << "its own seek's start";
            if (segments > 0) EXPECT_EQ(got[i - 1].kind, Ev::EndFlush) << "a restart's segment follows its EndFlush";
            EXPECT_EQ(e.stop, d);
            EXPECT_EQ(e.rate, 1.0);
            // Together with the check at EndFlush this ties the two counters: the third restart's
            // segment needs three ended flushes before it, and the fourth EndFlush needs the first
            // segment and three restarts before it.
            EXPECT_GE(ends, segments) << "a restart's segment before its EndFlush";
            segments++;
            segmentStart = e.start;
            first = true;
            ended = false;
            break;
        case Ev::BeginFlush:
            EXPECT_FALSE(flushing);
            flushing = true;
            break;
        case Ev::EndFlush:
            EXPECT_TRUE(flushing);
            flushing = false;
            ends++;
            EXPECT_GE(segments, ends) << "a seek completed before the previous run announced its segment";
            break;
        case Ev::EndOfStream:
            // The old run may reach its end while a flush is on. That end of stream must be
            // refused, and it does not count as the end of a run.
            EXPECT_EQ(e.rejected, flushing);
            if (flushing) break;
            EXPECT_FALSE(ended) << "a second end of stream in a run";
            ended = true;
            break;
        case Ev::Receive:
            // Outside a flush only the stop at the end refuses a sample.
            if (flushing) EXPECT_TRUE(e.rejected) << "accepted in a flush";
            // Refused samples leave the state of the walk untouched, so the stamps are compared
            // between accepted samples. Outside a flush a refusal may only be the very last event,
            // from the final Stop.
            if (e.rejected) {
                if (!flushing) EXPECT_EQ(i + 1, got.size()) << "refused outside a flush";
                break;
            }
            EXPECT_FALSE(ended) << "a sample after the end of stream";
            EXPECT_TRUE(e.sync);
            EXPECT_EQ(e.discontinuity, first);
            EXPECT_GE(e.start, 0);
            if (first) {
                EXPECT_EQ(e.start, 0) << "a run's first sample is stamped 0";
                // The frame nearest the start's millisecond; a start before 0 is frame 0.
                LONGLONG frame = segmentStart <= 0 ? 0 : (segmentStart / 10000 * 441 + 5) / 10;
                // For the start 12345678 the whole milliseconds are 1234, and (1234 * 441 + 5) /
                // 10 = 54419, so the first value must be that of frame 54419. The size is checked
                // first because a short is read from the data.
                ASSERT_GE(e.data.size(), 2u);
                EXPECT_EQ(reinterpret_cast<const short *>(e.data.data())[0], RampValue(frame))
                    << "the audio at the run's start, frame " << frame;
            } else {
                EXPECT_EQ(e.start, last) << "stamps are contiguous";
            }
            last = e.stop;
            first = false;
            break;
        default:
            ADD_FAILURE() << "unexpected while streaming";
        }
        if (HasFatalFailure()) return;
    }
    EXPECT_FALSE(flushing);
    EXPECT_EQ(segments, kSeeks + 1);
    EXPECT_EQ(ends, kSeeks);
}

// Two host threads seek at once, a thousand times each, every seek to a 30 ms range of
// its own. Each start change is one critical section from its flush to its new run:
// flushes never nest, every segment carries one seek's own start and stop, the run's
// first sample (delivered, or refused by the next seek's flush) is a discontinuity
// stamped 0 that holds the audio at that start, and the stamps of a run never begin
// again: no other seek's reset falls inside it.
TEST_F(Seeking, TwoThreadsSeekingAtOnceRestartOneAfterTheOther) {
    // 30 ms are 1323 frames, more than one buffer of 1152, so a run that is not cut short has a
    // second sample whose stamp can be checked against the first.
    const LONGLONG kMs = 10000, kRange = 30 * kMs;
    const int kRounds = 1000;
    Rig rig(Stream(2, 44100, 10.0), Credits(-1, true));
    ASSERT_TRUE(rig.Ready());
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    // 1 ms to 7997 ms, each target once.
    auto target = [&](int thread, int round) { return LONGLONG(1 + (thread * kRounds + round) * 4) * kMs; };
    auto seeker = [&](int thread) {
        CoInitializeEx(NULL, COINIT_MULTITHREADED);
        for (int r = 0; r < kRounds; r++) {
            LONGLONG start = target(thread, r), stop = start + kRange;
            // Start and stop go in one call. With two calls, the other thread's seek could come
            // between them, and a segment could then rightly carry a mixed pair.
            EXPECT_EQ(rig.seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                                AM_SEEKING_AbsolutePositioning),
                      S_OK);
        }
        CoUninitialize();
    };
    Within("two threads seeking at once", [&] {
        std::thread a(seeker, 0), b(seeker, 1);
        a.join();
        b.join();
    });
    ASSERT_TRUE(rig.sink->WaitForEndOfStream());
    Within("Stop", [&] { EXPECT_EQ(rig.Stop(), S_OK); });

    std::set<LONGLONG> targets, seen;
    for (int t = 0; t < 2; t++)
        for (int r = 0; r < kRounds; r++) targets.insert(target(t, r));
    std::vector<Event> got = Streaming(rig.sink);
    size_t segments = 0, runsChecked = 0;
    bool flushing = false, first = false;
    REFERENCE_TIME segmentStart = 0, last = 0;
    for (size_t i = 0; i < got.size(); i++) {
        const Event &e = got[i];
        SCOPED_TRACE(testing::Message() << "event " << i << ": " << e.Describe() << ", segment " << segments);
        switch (e.kind) {
        case Ev::BeginFlush:
            ASSERT_FALSE(flushing) << "a flush inside another";
            flushing = true;
            break;
        case Ev::EndFlush:
            ASSERT_TRUE(flushing);
            flushing = false;
            break;
        case Ev::NewSegment:
            ASSERT_FALSE(flushing) << "a run begun inside a flush";
            // The first segment comes from Run. It starts at 0 and stops at 10 s, so it is none of
            // the targets and is left out of these checks.
            if (segments++ > 0) {
                ASSERT_EQ(targets.count(e.start), 1u) << "not a seek's start";
                ASSERT_TRUE(seen.insert(e.start).second) << "a start announced twice";
                ASSERT_EQ(e.stop, e.start + kRange) << "the stop of another seek";
            }
            segmentStart = e.start;
            first = true;
            break;
        case Ev::Receive:
            if (flushing) ASSERT_TRUE(e.rejected) << "accepted inside a flush";
            // Unlike the storm test, this looks at refused samples too. The other thread's flush
            // may refuse a run's first sample, and a run seen only that way would otherwise go
            // unchecked.
            if (first) {
                ASSERT_TRUE(e.discontinuity);
                ASSERT_EQ(e.start, 0) << "a run's first sample is stamped 0";
                // The frame nearest the start's millisecond, as the stand-in reaches it:
                // the floor of its time in seconds times the rate.
                LONGLONG frame = (segmentStart / kMs * 441 + 5) / 10;
                // Adding 5 before dividing by 10 rounds to the nearest frame: 5 ms is 220.5 frames
                // and gives 221. Dividing and multiplying by the rate in floating point can fall
                // just short of a whole number, and the floor then gives the frame before. The
                // same steps are repeated here to expect the same frame.
                frame = LONGLONG(std::floor(double(frame) / 44100.0 * 44100.0));
                ASSERT_GE(e.data.size(), 8u);
                for (size_t v = 0; v < 4; v++)
                    ASSERT_EQ(reinterpret_cast<const short *>(e.data.data())[v], RampValue(frame + v / 2))
                        << "the audio at the segment's start, frame " << frame;
                // Adds 1 for a run begun by a seek and 0 for the one from Run, so the total can be
                // compared with the number of seeks.
                runsChecked += segments > 1;
                first = false;
            } else {
                ASSERT_FALSE(e.discontinuity) << "a second start inside a run";
                ASSERT_EQ(e.start, last) << "the stamps of a run begin again";
            }
            last = e.stop;
            break;
        case Ev::EndOfStream:
            break;
        default:
            FAIL() << "unexpected while streaming";
        }
    }
    EXPECT_FALSE(flushing);
    EXPECT_EQ(segments, size_t(2 * kRounds + 1));
    EXPECT_EQ(seen.size(), size_t(2 * kRounds)) << "every seek began a run of its own";
    EXPECT_EQ(runsChecked, size_t(2 * kRounds)) << "every run's first sample was looked at";
}

// Start changes from one thread while another pauses, runs and stops the filter: a
// start change may find the worker gone between its check and its commands, and must
// then return instead of waiting for an answer that never comes.
TEST_F(Seeking, SeeksRacingStateChangesNeverHang) {
    Rig rig(Stream(2, 44100, 10.0));
    ASSERT_TRUE(rig.Ready());
    ASSERT_EQ(rig.Connect(), S_OK);
    std::atomic<bool> done(false);
    std::atomic<int> seeks(0);
    std::thread seeker([&] {
        CoInitializeEx(NULL, COINIT_MULTITHREADED);
        // Steps of 0.7 s wrapped at 12 s, so some starts lie past the end of the 10 s stream, the
        // first of them at 10.5 s. SetStart must return S_OK whatever state the other thread has
        // just put the filter in.
        for (LONGLONG t = 0; !done; t = (t + 7 * kSecond / 10) % (12 * kSecond)) {
            EXPECT_EQ(rig.SetStart(t), S_OK);
            seeks++;
        }
        CoUninitialize();
    });
    Within("pause, run and stop while start changes come from another thread", [&] {
        for (int i = 0; i < 200; i++) {
            // Even rounds pause and odd rounds run. SUCCEEDED is used because a state change may
            // also answer S_FALSE while it is still completing.
            EXPECT_TRUE(SUCCEEDED(i % 2 ? rig.Run() : rig.Pause()));
            EXPECT_EQ(rig.Stop(), S_OK);
        }
        done = true;
    });
    Within("the last start change", [&] { seeker.join(); });
    EXPECT_GT(seeks.load(), 0);
    // The filter still works: a run from the last start delivers its segment and data.
    rig.sink->ClearEvents();
    // The seeker's last start is arbitrary, so it is set back to 0 for the full length. 441000
    // frames make 382 buffers of 1152 and a last one of 936, which is 383 samples.
    ASSERT_EQ(rig.SetStart(0), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.sink->WaitForEndOfStream());
    Within("Stop", [&] { EXPECT_EQ(rig.Stop(), S_OK); });
    std::vector<Event> got = Streaming(rig.sink);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].Describe(), "NewSegment(0, 100000000, 1)");
    EXPECT_EQ(rec::Accepted(got).size(), 383u) << "10 s in 1152-frame buffers";
}

TEST_F(Seeking, LoadIsRefusedUnlessStopped) {
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "paused");
        Rig rig(Stream(2, 44100, 120.0), Credits(1));
        ASSERT_TRUE(rig.Ready());
        ASSERT_EQ(rig.Connect(), S_OK);
        ASSERT_EQ(running ? rig.Run() : rig.Pause(), S_OK);
        // One sample is accepted and the second is in hand, so the worker is known to be streaming
        // when Load is called. Two more credits later bring the count to three.
        ASSERT_TRUE(rig.sink->WaitForBlockedReceive());
        rig.TakeLog();
        EXPECT_EQ(rig.file->Load(L"C:\\stub\\other.mp3", NULL), VFW_E_NOT_STOPPED);
        EXPECT_EQ(rig.TakeLog(), "") << "the decoder stream is not touched";
        LPOLESTR name = NULL;
        ASSERT_EQ(rig.file->GetCurFile(&name, NULL), S_OK);
        EXPECT_STREQ(name, L"C:\\stub\\stream.mp3");
        // The caller owns the name that GetCurFile returns and frees it with the COM task
        // allocator.
        CoTaskMemFree(name);
        rig.sink->AddCredits(2);
        EXPECT_TRUE(rig.sink->WaitForReceives(3)) << "streaming goes on";
        ASSERT_EQ(rig.Stop(), S_OK);
        // Clears what stopping may have logged. The same Load that was refused above must now open
        // the new file exactly once.
        rig.TakeLog();
        EXPECT_EQ(rig.file->Load(L"C:\\stub\\other.mp3", NULL), S_OK);
        EXPECT_EQ(Calls(rig.TakeLog(), "StreamCreateFile").size(), 1u);
    }
}

}  // namespace
