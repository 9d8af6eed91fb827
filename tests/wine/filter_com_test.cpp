// The filter created through COM with the real decoding library: its interfaces,
// IFileSourceFilter, IRADUZU3Zuruva, the offered format and the seeking state.
#include <initguid.h>

#include <dshow.h>
#include <gtest/gtest.h>
#include <qnetwork.h>

#include <cmath>
#include <string>

#include "IRADUZU3Zuruva.h"
#include "comptr.h"
#include "source.h"

namespace {

// The leading L"" makes the joined literal wide, so SARVEL_FIXTURES may itself be a narrow string
// literal.
std::wstring Fixture(const wchar_t *name) { return std::wstring(L"" SARVEL_FIXTURES "\\") + name; }

// Release returns the count that is left, which is the count before the AddRef. The result means
// something only while no other thread takes or drops references.
ULONG RefCount(IUnknown *p) {
    p->AddRef();
    return p->Release();
}

// Each test gets a new filter with every interface it needs already queried. A failed ASSERT in
// SetUp skips the test body but not TearDown, so TearDown must cope with pointers that were never
// filled.
class Filter : public ::testing::Test {
protected:
    void SetUp() override {
        // S_OK rather than SUCCEEDED: S_FALSE would mean that COM is still initialized on this
        // thread from before, through a missing CoUninitialize.
        ASSERT_EQ(CoInitializeEx(NULL, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_RA3Verodu, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter_.OutVoid()),
                  S_OK);
        ASSERT_EQ(filter_.As(IID_IFileSourceFilter, &file_), S_OK);
        ASSERT_EQ(filter_.As(IID_IRADUZU3Zuruva, &custom_), S_OK);
        ASSERT_EQ(GetOutputPin(filter_.Get(), PINDIR_OUTPUT, &pin_), S_OK);
        ASSERT_EQ(pin_.As(IID_IMediaSeeking, &seeking_), S_OK);
    }
    void TearDown() override {
        // These pointers go before filter_, because the check below expects its own reference to
        // be the last one.
        seeking_.Reset();
        pin_.Reset();
        custom_.Reset();
        file_.Reset();
        if (IBaseFilter *f = filter_.Get()) {
            // The extra reference keeps the object alive through the Reset, so the final Release
            // is made by hand and its return value can be checked. f dangles after that.
            f->AddRef();
            filter_.Reset();
            EXPECT_EQ(f->Release(), 0u) << "references left on the filter";
        }
        // This comes after the last release, since it may unload the library that holds the
        // filter's code.
        CoUninitialize();
    }
    HRESULT Load(const std::wstring &path) { return file_->Load(path.c_str(), NULL); }
    std::wstring CurFile() {
        // A non-null start value tells a name set to null, returned here as <null>, from one that
        // was never written.
        LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
        EXPECT_EQ(file_->GetCurFile(&name, NULL), S_OK);
        std::wstring s = name ? name : L"<null>";
        // The caller owns the returned string; CoTaskMemFree accepts null.
        CoTaskMemFree(name);
        return s;
    }
    // The pointer is passed on unchecked, so that a test can hand the filter a null one.
    HRESULT Duration(double *seconds) { return custom_->GetDurationSeconds(seconds); }

    ComPtr<IBaseFilter> filter_;
    ComPtr<IFileSourceFilter> file_;
    ComPtr<IRADUZU3Zuruva> custom_;
    ComPtr<IPin> pin_;
    ComPtr<IMediaSeeking> seeking_;
};

TEST_F(Filter, AnswersItsInterfacesAndNoOthers) {
    const IID *must[] = {&IID_IUnknown,         &IID_IBaseFilter,        &IID_IMediaFilter,
                         &IID_IPersist,         &IID_IAMovieSetup,       &IID_IFileSourceFilter,
                         &IID_IRADUZU3Zuruva,   &IID_IAMMediaContent,    &IID_IPropertyBag};
    // IMediaSeeking is answered by the output pin, where SetUp gets it, and must not be answered
    // by the filter.
    const IID *mustNot[] = {&IID_IMediaSeeking, &IID_IPin, &IID_IDispatch, &IID_IMediaPosition};
    // The fixture already holds references, so the test compares counts with this one instead of
    // expecting fixed numbers.
    ULONG before = RefCount(filter_.Get());
    for (const IID *iid : must) {
        IUnknown *p = nullptr;
        ASSERT_EQ(filter_->QueryInterface(*iid, reinterpret_cast<void **>(&p)), S_OK);
        // An interface on a separately counted object would leave the filter's own count
        // unchanged.
        EXPECT_EQ(RefCount(filter_.Get()), before + 1) << "one reference on the owning object";
        p->Release();
    }
    for (const IID *iid : mustNot) {
        // COM requires a failed query to null its output; the start value of 1 shows whether that
        // was done.
        void *p = reinterpret_cast<void *>(1);
        EXPECT_EQ(filter_->QueryInterface(*iid, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(filter_->QueryInterface(IID_IBaseFilter, NULL), E_POINTER);
    EXPECT_EQ(RefCount(filter_.Get()), before);

    // The custom and file interfaces share the filter's identity.
    ComPtr<IUnknown> a, b;
    // COM identity is defined only for the pointers that a query for IID_IUnknown gives. The
    // interface pointers themselves may differ within one object.
    ASSERT_EQ(custom_->QueryInterface(IID_IUnknown, a.OutVoid()), S_OK);
    ASSERT_EQ(file_->QueryInterface(IID_IUnknown, b.OutVoid()), S_OK);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(custom_->Reserved1(7), S_OK);
    EXPECT_EQ(custom_->Reserved2(7, 8), S_OK);
}

TEST_F(Filter, OutputPinIsNamedAndFound) {
    PIN_INFO info;
    ASSERT_EQ(pin_->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"ZEZ Audio Output");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    // QueryPinInfo hands over a reference on the filter; kept, it would fail the count in
    // TearDown.
    if (info.pFilter) info.pFilter->Release();
    ComPtr<IPin> found;
    ASSERT_EQ(filter_->FindPin(L"ZEZ Audio Output", found.Out()), S_OK);
    EXPECT_EQ(found.Get(), pin_.Get());
}

TEST_F(Filter, NullOutPointersAreRefusedFirst) {
    EXPECT_EQ(file_->Load(NULL, NULL), E_POINTER);
    EXPECT_EQ(file_->GetCurFile(NULL, NULL), E_POINTER);
    // With no file open a valid pointer gives E_FAIL, so E_POINTER here proves that the pointer is
    // checked before the state.
    EXPECT_EQ(Duration(NULL), E_POINTER);
    ASSERT_EQ(Load(Fixture(L"stereo44100.wav")), S_OK);
    EXPECT_EQ(Duration(NULL), E_POINTER);
}

TEST_F(Filter, BeforeAnyLoad) {
    AM_MEDIA_TYPE mt;
    // The fill pattern exposes any byte that GetCurFile leaves unwritten. The memcmp below covers
    // the whole structure, padding included.
    memset(&mt, 0xCD, sizeof(mt));
    LPOLESTR name = reinterpret_cast<LPOLESTR>(1);
    ASSERT_EQ(file_->GetCurFile(&name, &mt), S_OK);
    EXPECT_EQ(name, nullptr);
    AM_MEDIA_TYPE zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&mt, &zero, sizeof(mt)), 0) << "the media type comes back all zero";

    double seconds = 123;
    EXPECT_EQ(Duration(&seconds), E_FAIL);
    EXPECT_EQ(seconds, 123) << "untouched";
    LONGLONG duration = 0, stop = 0;
    // With no file open both calls still succeed, so S_OK from GetDuration does not tell that a
    // file is loaded; GetDurationSeconds does, by failing.
    EXPECT_EQ(seeking_->GetDuration(&duration), S_OK);
    EXPECT_EQ(seeking_->GetStopPosition(&stop), S_OK);
    EXPECT_EQ(duration, 0x3FFFFFFFFFFFFFFFLL);
    EXPECT_EQ(stop, 0x3FFFFFFFFFFFFFFFLL);
}

// An empty name opens nothing, and is refused without touching the open file.
TEST_F(Filter, EmptyNameIsRefusedAndChangesNothing) {
    EXPECT_EQ(Load(L""), E_INVALIDARG);
    // Unlike the name of a missing file, an empty one is not remembered.
    EXPECT_EQ(CurFile(), L"<null>");
    double seconds;
    EXPECT_EQ(Duration(&seconds), E_FAIL);
    ASSERT_EQ(Load(Fixture(L"stereo44100.wav")), S_OK);
    EXPECT_EQ(Load(L""), E_INVALIDARG);
    EXPECT_EQ(CurFile(), Fixture(L"stereo44100.wav"));
    EXPECT_EQ(Duration(&seconds), S_OK);
}

// The same name again is a shortcut only while its stream is open: a file that was
// missing opens once it is there.
TEST_F(Filter, MissingFileOpensOnceItAppears) {
    const std::wstring late = Fixture(L"appears-later.wav");
    // Removes what an interrupted run may have left. The result is ignored because the file is
    // normally absent.
    DeleteFileW(late.c_str());
    EXPECT_EQ(Load(late), E_FAIL);
    // The failed load keeps the name, so the next Load gets the name already held. A shortcut that
    // compared names alone would wrongly return S_OK there.
    EXPECT_EQ(CurFile(), late);
    EXPECT_EQ(Load(late), E_FAIL) << "still missing";
    double seconds = 0;
    EXPECT_EQ(Duration(&seconds), E_FAIL);
    ASSERT_TRUE(CopyFileW(Fixture(L"stereo44100.wav").c_str(), late.c_str(), FALSE));
    EXPECT_EQ(Load(late), S_OK);
    EXPECT_EQ(Duration(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 2.0);
    EXPECT_EQ(Load(late), S_OK) << "open: nothing to do";
    // The filter still has this file loaded, so the delete also requires that the open stream does
    // not block it.
    EXPECT_TRUE(DeleteFileW(late.c_str()));
}

TEST_F(Filter, LoadingAMissingFileAfterAGoodOneFreesTheStream) {
    ASSERT_EQ(Load(Fixture(L"stereo44100.wav")), S_OK);
    double seconds = 0;
    ASSERT_EQ(Duration(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 2.0);
    EXPECT_EQ(Load(Fixture(L"stereo44100.wav")), S_OK);
    EXPECT_EQ(Load(Fixture(L"missing.wav")), E_FAIL);
    // A load that fails on opening gives up the earlier stream too: an S_OK here would be
    // reporting the previous file's length.
    EXPECT_EQ(Duration(&seconds), E_FAIL);
    EXPECT_EQ(Load(Fixture(L"notaudio.wav")), E_FAIL);
    EXPECT_EQ(Load(Fixture(L"empty.wav")), E_FAIL);
    EXPECT_EQ(Load(Fixture(L"stereo44100-copy.wav")), S_OK);
    EXPECT_EQ(Duration(&seconds), S_OK);
}

// Past the longest path Windows takes, a name opens nothing and changes nothing.
TEST_F(Filter, NameLongerThanAnyPathChangesNothing) {
    ASSERT_EQ(Load(Fixture(L"stereo44100.wav")), S_OK);
    // The last part alone has 32767 + 4 = 32771 characters, so the path is too long whatever the
    // length of the fixture folder.
    std::wstring tooLong = Fixture(L"") + std::wstring(32767, L'a') + L".wav";
    // This error differs from the E_FAIL of a missing file, and unlike that case the open file and
    // its name stay.
    EXPECT_EQ(Load(tooLong), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(CurFile(), Fixture(L"stereo44100.wav"));
    double seconds = 0;
    EXPECT_EQ(Duration(&seconds), S_OK);
}

// A name the ANSI code page cannot hold is kept, also when its file is missing, and
// returned as it was given.
TEST_F(Filter, NameOutsideTheCodePageIsKeptExactly) {
    std::wstring name = Fixture(L"\x4E2D\x6587 \x0141\x00F3d\x017A.wav");
    EXPECT_EQ(Load(name), E_FAIL);
    EXPECT_EQ(CurFile(), name) << "code page " << GetACP();
}

// The format and length expected for one fixture: rate in frames per second, seconds as frames
// divided by rate.
struct FormatCase {
    const wchar_t *file;
    WORD channels;
    DWORD rate;
    double seconds;
};

class OfferedFormat : public Filter, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(OfferedFormat, IsSixteenBitPcmOfTheFilesChannelsAndRate) {
    const FormatCase &c = GetParam();
    ASSERT_EQ(Load(Fixture(c.file)), S_OK);

    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(pin_->EnumMediaTypes(types.Out()), S_OK);
    AM_MEDIA_TYPE *mt = nullptr;
    ULONG fetched = 0;
    ASSERT_EQ(types->Next(1, &mt, &fetched), S_OK);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(mt->majortype, MEDIATYPE_Audio);
    EXPECT_EQ(mt->subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(mt->formattype, FORMAT_WaveFormatEx);
    EXPECT_TRUE(mt->bFixedSizeSamples);
    EXPECT_FALSE(mt->bTemporalCompression);
    // One sample is a whole frame of 16-bit values: 4 bytes for stereo, 12 for six channels.
    EXPECT_EQ(mt->lSampleSize, ULONG(2 * c.channels));
    // Fatal on a mismatch, because the comparison below reads exactly 18 bytes of the format
    // block.
    ASSERT_EQ(mt->cbFormat, 18u);
    const BYTE *f = mt->pbFormat;
    const WORD block = WORD(2 * c.channels);
    // The WAVEFORMATEX is built byte by byte in little-endian order, starting with the plain PCM
    // tag 1, which is expected for six channels too. For stereo at 44100 the block is 4 bytes and
    // the average 44100 * 4 = 176400 bytes per second. Bytes not set here or below, among them
    // cbSize at the end, must be zero.
    BYTE expected[18] = {1, 0, BYTE(c.channels), 0};
    memcpy(expected + 4, &c.rate, 4);
    DWORD avg = c.rate * block;
    memcpy(expected + 8, &avg, 4);
    memcpy(expected + 12, &block, 2);
    // Sixteen bits for every case, whatever sample format the file itself has.
    expected[14] = 16;
    EXPECT_EQ(memcmp(f, expected, 18), 0);
    // The caller owns both allocations. The format block goes first, as its address is stored in
    // the structure.
    CoTaskMemFree(mt->pbFormat);
    CoTaskMemFree(mt);
    EXPECT_EQ(types->Next(1, &mt, &fetched), S_FALSE) << "one type only";

    double seconds = 0;
    ASSERT_EQ(Duration(&seconds), S_OK);
    EXPECT_NEAR(seconds, c.seconds, 1e-12);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);
    // Computed from the seconds the filter returned, not from the table, so the two interfaces
    // must agree exactly: 1.5 s gives 15000000.
    EXPECT_EQ(duration, LONGLONG(seconds * 10000000.0));
}

INSTANTIATE_TEST_SUITE_P(Files, OfferedFormat,
                         ::testing::Values(FormatCase{L"mono22050.wav", 1, 22050, 1.5},
                                           FormatCase{L"stereo44100.wav", 2, 44100, 2.0},
                                           FormatCase{L"stereo48000.wav", 2, 48000, 2.0},
                                           FormatCase{L"six48000.wav", 6, 48000, 1.0},
                                           FormatCase{L"s24.wav", 2, 44100, 1.0},
                                           FormatCase{L"float32.wav", 2, 44100, 1.0}),
                         [](const ::testing::TestParamInfo<FormatCase> &info) {
                             // Test names may not contain a dot, so the name stops there:
                             // mono22050.wav becomes mono22050. File names must be ASCII and
                             // differ before the dot, or the names would be garbled or clash.
                             std::string name;
                             for (const wchar_t *p = info.param.file; *p && *p != L'.'; p++) name += char(*p);
                             return name;
                         });

TEST_F(Filter, DurationIsTruncatedToWhole100nsUnits) {
    ASSERT_EQ(Load(Fixture(L"frames44101.wav")), S_OK);
    double seconds = 0;
    ASSERT_EQ(Duration(&seconds), S_OK);
    // One frame more than a second, which makes a length that is no whole number of 100-ns units.
    EXPECT_DOUBLE_EQ(seconds, 44101.0 / 44100.0);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking_->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 10000226) << "10000226.757... truncated, not rounded";
}

TEST_F(Filter, SeekingStateAfterAnOpen) {
    ASSERT_EQ(Load(Fixture(L"stereo48000.wav")), S_OK);
    // The start values differ from the expected results, so a call that returns S_OK without
    // writing is noticed.
    LONGLONG duration = 0, stop = 0, current = -1, start = -1;
    EXPECT_EQ(seeking_->GetDuration(&duration), S_OK);
    EXPECT_EQ(seeking_->GetStopPosition(&stop), S_OK);
    EXPECT_EQ(seeking_->GetPositions(&start, NULL), S_OK);
    EXPECT_EQ(seeking_->GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(duration, 20000000);
    EXPECT_EQ(stop, 20000000);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(current, 0);
    double rate = 0;
    EXPECT_EQ(seeking_->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);
    DWORD caps = 0;
    EXPECT_EQ(seeking_->GetCapabilities(&caps), S_OK);
    // Compared as a whole, so a capability added or dropped shows here.
    EXPECT_EQ(caps, 0x37u);

    // A start set before the next open survives it; the stop follows the new file.
    LONGLONG tenth = 1000000;
    // Moves the start to 0.1 s; the null pointer with flags 0 leaves the stop alone.
    ASSERT_EQ(seeking_->SetPositions(&tenth, AM_SEEKING_AbsolutePositioning, NULL, 0), S_OK);
    ASSERT_EQ(Load(Fixture(L"mono22050.wav")), S_OK);
    EXPECT_EQ(seeking_->GetPositions(&start, &stop), S_OK);
    EXPECT_EQ(start, tenth);
    // The new file's 1.5 s in 100-ns units, in place of the 20000000 of the file before.
    EXPECT_EQ(stop, 15000000);
}

}  // namespace
