// CSourceSeeking through a pin that derives CSourceStream and CSourceSeeking: the
// initial state, the query methods and the SetPositions rules.
#include "base_support.h"

namespace {

// Drives the IMediaSeeking interface of a test source's pin directly, with no filter graph, and
// compares each answer with a fixed expectation. The fixture makes a new filter for each test, so
// every test begins with an unknown duration, start 0 and rate 1.0. Calls go in through m_seek,
// while Stream() reaches the same pin as an object, to set its duration and to read the log of its
// change hooks. Within a test the state carries over from call to call, so the table of
// SetPositions cases sets its starting point again before each row.
const LONGLONG kUnknown = 0x3FFFFFFFFFFFFFFFLL;
// Media time counts units of 100 ns, so a second is 10,000,000 of them.
const LONGLONG kSecond = 10000000;

class SeekingTest : public BaseTest {
protected:
    void SetUp() override {
        BaseTest::SetUp();
        *m_filter.put() = NewTestSource(&m_src);
        Ref<IPin> pin(FirstPin(m_filter.get()));
        ASSERT_EQ(S_OK, pin->QueryInterface(IID_IMediaSeeking, m_seek.put_void()));
    }
    // The pin's interface is released before the filter, and both before the base class cleans up.
    void TearDown() override {
        m_seek.reset();
        m_filter.reset();
        BaseTest::TearDown();
    }
    CTestStream *Stream() { return m_src->Stream(); }

    Ref<IBaseFilter> m_filter;
    Ref<IMediaSeeking> m_seek;
    // A plain pointer that holds no reference: the source lives as long as m_filter and m_seek
    // keep it, so Stream() must not be used after TearDown has released them.
    CTestSource *m_src = NULL;
};

TEST_F(SeekingTest, FreshStateAndQueries) {
    DWORD caps = 0;
    LONGLONG v1 = -1, v2 = -1;
    double rate = 0;
    GUID fmt = GUID_NULL;

    ASSERT_EQ(S_OK, m_seek->GetCapabilities(&caps));
    // The flags for seeking absolutely, forwards and backwards and for getting the stop position
    // and duration: 0x01 + 0x02 + 0x04 + 0x10 + 0x20. AM_SEEKING_CanGetCurrentPos, 0x08, is absent
    // even though this pin overrides GetCurrentPosition.
    EXPECT_EQ(0x37u, caps);
    ASSERT_EQ(S_OK, m_seek->GetDuration(&v1));
    // Half of the largest LONGLONG stands for an end not yet known, and the stop position starts
    // at the same value.
    EXPECT_EQ(kUnknown, v1);
    ASSERT_EQ(S_OK, m_seek->GetStopPosition(&v1));
    EXPECT_EQ(kUnknown, v1);
    ASSERT_EQ(S_OK, m_seek->GetPositions(&v1, &v2));
    EXPECT_EQ(0, v1);
    EXPECT_EQ(kUnknown, v2);
    EXPECT_EQ(S_OK, m_seek->GetPositions(NULL, NULL));
    ASSERT_EQ(S_OK, m_seek->GetRate(&rate));
    EXPECT_EQ(1.0, rate);
    ASSERT_EQ(S_OK, m_seek->GetAvailable(&v1, &v2));
    EXPECT_EQ(0, v1);
    EXPECT_EQ(kUnknown, v2);
    EXPECT_EQ(S_OK, m_seek->GetAvailable(NULL, NULL));
    ASSERT_EQ(S_OK, m_seek->GetPreroll(&v1));
    EXPECT_EQ(0, v1);
    ASSERT_EQ(S_OK, m_seek->QueryPreferredFormat(&fmt));
    EXPECT_TRUE(IsEqualGUID(TIME_FORMAT_MEDIA_TIME, fmt));
    // Cleared so that GetTimeFormat has to write the GUID itself; the value left by the call
    // before would pass otherwise.
    fmt = GUID_NULL;
    ASSERT_EQ(S_OK, m_seek->GetTimeFormat(&fmt));
    EXPECT_TRUE(IsEqualGUID(TIME_FORMAT_MEDIA_TIME, fmt));
    ASSERT_EQ(S_OK, m_seek->GetCurrentPosition(&v1));  // the pin's override
    EXPECT_EQ(0, v1);
    // The qualified name bypasses the virtual call, so the base class body runs instead of the
    // override.
    EXPECT_EQ(E_NOTIMPL, Stream()->CSourceSeeking::GetCurrentPosition(&v1));  // the base knows no position

    // Once a stream is known, duration and stop follow it.
    Stream()->SetDuration(180 * kSecond);
    ASSERT_EQ(S_OK, m_seek->GetDuration(&v1));
    EXPECT_EQ(1800000000, v1);
    ASSERT_EQ(S_OK, m_seek->GetStopPosition(&v1));
    EXPECT_EQ(1800000000, v1);
    ASSERT_EQ(S_OK, m_seek->GetAvailable(NULL, &v2));
    EXPECT_EQ(1800000000, v2);
}

TEST_F(SeekingTest, NullOutPointers) {
    EXPECT_EQ(E_POINTER, m_seek->GetCapabilities(NULL));
    EXPECT_EQ(E_POINTER, m_seek->CheckCapabilities(NULL));
    EXPECT_EQ(E_POINTER, m_seek->IsFormatSupported(NULL));
    EXPECT_EQ(E_POINTER, m_seek->QueryPreferredFormat(NULL));
    EXPECT_EQ(E_POINTER, m_seek->GetTimeFormat(NULL));
    EXPECT_EQ(E_POINTER, m_seek->IsUsingTimeFormat(NULL));
    EXPECT_EQ(E_POINTER, m_seek->SetTimeFormat(NULL));
    EXPECT_EQ(E_POINTER, m_seek->GetDuration(NULL));
    EXPECT_EQ(E_POINTER, m_seek->GetStopPosition(NULL));
    EXPECT_EQ(E_POINTER, m_seek->GetCurrentPosition(NULL));
    // Only the missing target is at fault here: null format pointers are accepted, as the
    // conversion table in the next test shows. GetPositions and GetAvailable are not in this list
    // because they take null pointers.
    EXPECT_EQ(E_POINTER, m_seek->ConvertTimeFormat(NULL, NULL, 5, NULL));
    EXPECT_EQ(E_POINTER, m_seek->GetRate(NULL));
    EXPECT_EQ(E_POINTER, m_seek->GetPreroll(NULL));
}

TEST_F(SeekingTest, CapabilitiesAndFormats) {
    struct CapRow {
        DWORD asked;
        HRESULT expected;
    } caps[] = {
        {AM_SEEKING_CanGetCurrentPos, S_FALSE},
        {AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration, S_OK},
        {0x37, S_OK},
        {0x37 | AM_SEEKING_CanPlayBackwards, S_FALSE},
        {AM_SEEKING_CanDoSegments, S_FALSE},
        {AM_SEEKING_Source, S_FALSE},
        {0, S_OK},
    };
    // The answer is S_OK when no asked flag lies outside 0x37, and S_FALSE as soon as one does,
    // even if the others are supported. Asking for nothing therefore gives S_OK.
    for (const CapRow &row : caps) {
        DWORD asked = row.asked;
        EXPECT_EQ(row.expected, m_seek->CheckCapabilities(&asked)) << std::hex << row.asked;
        EXPECT_EQ(row.asked, asked);  // the caller's flags stay as they were
    }

    struct FormatRow {
        const GUID *format;
        HRESULT supported, set;
    } formats[] = {
        {&TIME_FORMAT_MEDIA_TIME, S_OK, S_OK},
        {&TIME_FORMAT_FRAME, S_FALSE, E_INVALIDARG},
        {&TIME_FORMAT_SAMPLE, S_FALSE, E_INVALIDARG},
        {&TIME_FORMAT_BYTE, S_FALSE, E_INVALIDARG},
        {&TIME_FORMAT_NONE, S_FALSE, E_INVALIDARG},
    };
    for (const FormatRow &row : formats) {
        EXPECT_EQ(row.supported, m_seek->IsFormatSupported(row.format));
        EXPECT_EQ(row.supported, m_seek->IsUsingTimeFormat(row.format));
        EXPECT_EQ(row.set, m_seek->SetTimeFormat(row.format));
    }

    struct ConvertRow {
        const GUID *target, *source;
        HRESULT expected;
    } converts[] = {
        {NULL, NULL, S_OK},
        {&TIME_FORMAT_MEDIA_TIME, NULL, S_OK},
        {NULL, &TIME_FORMAT_MEDIA_TIME, S_OK},
        {&TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_MEDIA_TIME, S_OK},
        {&TIME_FORMAT_SAMPLE, NULL, E_INVALIDARG},
        {NULL, &TIME_FORMAT_BYTE, E_INVALIDARG},
    };
    for (const ConvertRow &row : converts) {
        // A value that no row expects, so a call that reports success without writing the target
        // is caught. A null format stands for the current one, media time, and the number passes
        // through unchanged.
        LONGLONG target = -7;
        EXPECT_EQ(row.expected, m_seek->ConvertTimeFormat(&target, row.target, 123456789, row.source));
        if (row.expected == S_OK) EXPECT_EQ(123456789, target);
    }
}

// Each row starts from start 0 and stop 100 s.
TEST_F(SeekingTest, SetPositionsRows) {
    const DWORD Abs = AM_SEEKING_AbsolutePositioning, Rel = AM_SEEKING_RelativePositioning,
                Inc = AM_SEEKING_IncrementalPositioning, None = AM_SEEKING_NoPositioning;
    // Both halves of a request are checked before either takes effect: in the last row a bad stop
    // flag also keeps the valid start of 10 s from being applied, and no hook runs.
    struct Row {
        const char *name;
        LONGLONG start;
        // Modifiers such as ReturnTime or NoFlush may accompany a start and change nothing in the
        // outcome, but incremental positioning is refused.
        DWORD startFlags;
        LONGLONG stop;
        // A stop takes a bare positioning value, so any of the modifiers tried here makes it
        // invalid. Relative counts from the old stop, 100 - 30 = 70 s; incremental counts from the
        // new start, 10 + 5 = 15 s.
        DWORD stopFlags;
        // A null pointer is accepted only where the matching flags ask for no positioning.
        bool nullStart, nullStop;
        HRESULT expected;
        // Positions are stored without clamping: a start of -2 s, a start of 500 s past the stop,
        // and a stop of 20 s before a start of 80 s all stay as given.
        LONGLONG startAfter, stopAfter;
        const char *hooks;  // ChangeStop / ChangeStart called, in order
    } rows[] = {
        {"nothing", 5, None, 5, None, false, false, S_OK, 0, 100 * kSecond, ""},
        {"nothing, null pointers", 0, None, 0, None, true, true, S_OK, 0, 100 * kSecond, ""},
        {"absolute start", 10 * kSecond, Abs, 0, None, false, false, S_OK, 10 * kSecond, 100 * kSecond, "A"},
        {"relative start", -2 * kSecond, Rel, 0, None, false, false, S_OK, -2 * kSecond, 100 * kSecond, "A"},
        {"incremental start", 1, Inc, 0, None, false, false, E_INVALIDARG, 0, 100 * kSecond, ""},
        {"start flags, null start", 0, Abs, 0, None, true, false, E_POINTER, 0, 100 * kSecond, ""},
        {"absolute stop", 0, None, 50 * kSecond, Abs, false, false, S_OK, 0, 50 * kSecond, "O"},
        {"relative stop", 0, None, -30 * kSecond, Rel, false, false, S_OK, 0, 70 * kSecond, "O"},
        {"stop with ReturnTime", 0, None, 50 * kSecond, Abs | AM_SEEKING_ReturnTime, false, false, E_INVALIDARG, 0,
         100 * kSecond, ""},
        {"stop flags, null stop", 0, None, 0, Abs, false, true, E_POINTER, 0, 100 * kSecond, ""},
        {"start with ReturnTime", 3 * kSecond, Abs | AM_SEEKING_ReturnTime, 0, None, false, false, S_OK,
         3 * kSecond, 100 * kSecond, "A"},
        {"start with key frame, segment, no flush", 4 * kSecond,
         Abs | AM_SEEKING_SeekToKeyFrame | AM_SEEKING_Segment | AM_SEEKING_NoFlush, 0, None, false, false, S_OK,
         4 * kSecond, 100 * kSecond, "A"},
        {"absolute start, incremental stop", 10 * kSecond, Abs, 5 * kSecond, Inc, false, false, S_OK,
         10 * kSecond, 15 * kSecond, "OA"},
        {"stop before start, unchanged", 80 * kSecond, Abs, 20 * kSecond, Abs, false, false, S_OK, 80 * kSecond,
         20 * kSecond, "OA"},
        {"start past the end, unchanged", 500 * kSecond, Abs, 0, None, false, false, S_OK, 500 * kSecond,
         100 * kSecond, "A"},
        {"stop flags bad, start good: nothing", 10 * kSecond, Abs, 0, Abs | AM_SEEKING_Segment, false, false,
         E_INVALIDARG, 0, 100 * kSecond, ""},
    };
    for (const Row &row : rows) {
        LONGLONG start0 = 0, stop0 = 100 * kSecond;
        ASSERT_EQ(S_OK, m_seek->SetPositions(&start0, Abs, &stop0, Abs));
        // The resetting call above runs the hooks too, so its entries must go before the row is
        // measured.
        Stream()->m_log.Clear();

        LONGLONG start = row.start, stop = row.stop;
        EXPECT_EQ(row.expected, m_seek->SetPositions(row.nullStart ? NULL : &start, row.startFlags,
                                                     row.nullStop ? NULL : &stop, row.stopFlags))
            << row.name;
        EXPECT_EQ(row.start, start) << row.name << ": nothing is written back";
        EXPECT_EQ(row.stop, stop) << row.name;
        LONGLONG cur, stp;
        ASSERT_EQ(S_OK, m_seek->GetPositions(&cur, &stp));
        EXPECT_EQ(row.startAfter, cur) << row.name;
        EXPECT_EQ(row.stopAfter, stp) << row.name;
        std::string hooks;
        // Anything other than ChangeStart is counted as O, so an unexpected log line also breaks
        // the comparison. The stop is changed first, hence OA when both move.
        for (const std::string &line : Stream()->m_log.Lines()) hooks += line == "ChangeStart" ? "A" : "O";
        EXPECT_EQ(row.hooks, hooks) << row.name;
    }

    // A relative start after an absolute start with an incremental stop.
    LONGLONG s = 10 * kSecond, e = 5 * kSecond;
    ASSERT_EQ(S_OK, m_seek->SetPositions(&s, Abs, &e, Inc));
    s = -2 * kSecond;
    // The start moves from 10 to 8 s. The stop was fixed at 15 s when the incremental request was
    // made, and it does not follow a later change of the start.
    ASSERT_EQ(S_OK, m_seek->SetPositions(&s, Rel, NULL, 0));
    LONGLONG cur, stp;
    m_seek->GetPositions(&cur, &stp);
    EXPECT_EQ(8 * kSecond, cur);
    EXPECT_EQ(15 * kSecond, stp);
    // Stopped: the position of production follows the start at once.
    ASSERT_EQ(S_OK, m_seek->GetCurrentPosition(&cur));
    EXPECT_EQ(8 * kSecond, cur);
}

TEST_F(SeekingTest, RateIsStoredUncheckedAndReported) {
    const double rates[] = {2.0, 0.0, -1.0, 0.5};
    for (double r : rates) {
        Stream()->m_log.Clear();
        EXPECT_EQ(S_OK, m_seek->SetRate(r));
        // None of the rates tried, so a GetRate that writes nothing fails the comparison.
        double got = 99;
        ASSERT_EQ(S_OK, m_seek->GetRate(&got));
        EXPECT_EQ(r, got);
        // The hook runs once for each SetRate, for zero and negative rates as well.
        EXPECT_EQ(1u, Stream()->m_log.Count("ChangeRate"));
    }
}

}  // namespace
