// The filter over the recording stand-in of the decoding library: which calls it
// makes, with which arguments, and what it does with the answers.
#include <initguid.h>

#include <dshow.h>
#include <gtest/gtest.h>
#include <ocidl.h>
#include <qnetwork.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include <string>

#include "IRADUZU3Zuruva.h"
#include "comptr.h"
#include "graph_stub.h"
#include "stub_bass.h"

namespace {

using graphstub::StubModule;

class StubLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(NULL, COINIT_MULTITHREADED);
        ASSERT_TRUE(stub().Ready()) << "the stand-in library and module copy must be in " << SARVEL_STUB_DIR;
        stub().Configure(StubConfig());
        stub().TakeLog();
    }
    void TearDown() override { CoUninitialize(); }
    StubModule &stub() { return StubModule::Get(); }
    ComPtr<IBaseFilter> NewFilter() {
        ComPtr<IBaseFilter> f;
        EXPECT_EQ(stub().Create(IID_IBaseFilter, f.OutVoid()), S_OK);
        return f;
    }
    static HRESULT LoadInto(IBaseFilter *f, const wchar_t *name) {
        ComPtr<IFileSourceFilter> file;
        HRESULT hr = f->QueryInterface(IID_IFileSourceFilter, file.OutVoid());
        return SUCCEEDED(hr) ? file->Load(name, NULL) : hr;
    }
    static ComPtr<IPin> Pin(IBaseFilter *f) {
        ComPtr<IEnumPins> pins;
        ComPtr<IPin> pin;
        if (SUCCEEDED(f->EnumPins(pins.Out()))) pins->Next(1, pin.Out(), NULL);
        return pin;
    }
    static WAVEFORMATEX Offered(IPin *pin) {
        WAVEFORMATEX wfx = {};
        ComPtr<IEnumMediaTypes> types;
        AM_MEDIA_TYPE *mt = nullptr;
        if (SUCCEEDED(pin->EnumMediaTypes(types.Out())) && types->Next(1, &mt, NULL) == S_OK) {
            if (mt->cbFormat >= 18) memcpy(&wfx, mt->pbFormat, 18);
            CoTaskMemFree(mt->pbFormat);
            CoTaskMemFree(mt);
        }
        return wfx;
    }
};

const char kSetConfig[] = "SetConfig 1 0\n";
// No window and no class identifier: two null pointers, as %p writes them (8 or 16 digits).
const std::string kNull(2 * sizeof(void *), '0');
const std::string kInit = "Init 0 44100 0 " + kNull + " " + kNull + "\n";

TEST_F(StubLibrary, LibraryStartsOncePerGenerationOfLiveFilters) {
    ComPtr<IBaseFilter> first = NewFilter();
    EXPECT_EQ(stub().TakeLog(), kSetConfig + kInit);
    ComPtr<IBaseFilter> second = NewFilter();
    EXPECT_EQ(stub().TakeLog(), kSetConfig) << "a filter created while another lives does not initialise";
    first.Reset();
    ComPtr<IBaseFilter> third = NewFilter();
    EXPECT_EQ(stub().TakeLog(), kSetConfig);
    second.Reset();
    third.Reset();
    EXPECT_EQ(stub().TakeLog(), "") << "destruction without a stream makes no call";
    ComPtr<IBaseFilter> next = NewFilter();
    EXPECT_EQ(stub().TakeLog(), kSetConfig + kInit) << "a new generation initialises again";
}

TEST_F(StubLibrary, AggregationWithAnotherInterfaceFailsBeforeTheLibraryIsTouched) {
    ComPtr<IBaseFilter> outerFilter = NewFilter();  // any live IUnknown serves as the outer object
    stub().TakeLog();
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(stub().Create(IID_IBaseFilter, &p, outerFilter.Get()), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(stub().TakeLog(), "");
}

TEST_F(StubLibrary, OpenCallsAndTheirArguments) {
    StubConfig c;
    c.freq = 48000;
    c.chans = 2;
    c.length_bytes = 123456;
    c.seconds = 183.25;
    // Fixes the handles at 100 and then 101, whatever streams earlier tests opened.
    c.first_handle = 100;
    stub().Configure(c);
    ComPtr<IBaseFilter> f = NewFilter();
    stub().TakeLog();
    ASSERT_EQ(LoadInto(f.Get(), L"C:\\music\\song.mp3"), S_OK);
    EXPECT_EQ(stub().TakeLog(),
              "StreamCreateFile 0 C:\\music\\song.mp3 0 0 0x220000\n"
              "ChannelGetLength 100 0\n"
              "ChannelBytes2Seconds 100 123456\n"
              "ChannelGetInfo 100\n");

    ComPtr<IRADUZU3Zuruva> custom;
    ASSERT_EQ(f->QueryInterface(IID_IRADUZU3Zuruva, custom.OutVoid()), S_OK);
    double seconds = 0;
    ASSERT_EQ(custom->GetDurationSeconds(&seconds), S_OK);
    EXPECT_EQ(seconds, 183.25);
    EXPECT_EQ(stub().TakeLog(), "") << "the duration is not asked of the library again";

    ComPtr<IPin> pin = Pin(f.Get());
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(pin->QueryInterface(IID_IMediaSeeking, seeking.OutVoid()), S_OK);
    LONGLONG duration = 0;
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    // 183.25 s times 10,000,000 units of 100 ns.
    EXPECT_EQ(duration, 1832500000);
    WAVEFORMATEX wfx = Offered(pin.Get());
    EXPECT_EQ(wfx.nChannels, 2);
    EXPECT_EQ(wfx.nSamplesPerSec, 48000u);
    EXPECT_EQ(wfx.nBlockAlign, 4);
    EXPECT_EQ(wfx.nAvgBytesPerSec, 192000u);

    // A second file is opened and looked at before the first stream is freed, so that
    // a file the connection cannot take leaves the open one in place.
    ASSERT_EQ(LoadInto(f.Get(), L"other.mp3"), S_OK);
    EXPECT_EQ(stub().TakeLog(),
              "StreamCreateFile 0 other.mp3 0 0 0x220000\n"
              "ChannelGetLength 101 0\n"
              "ChannelBytes2Seconds 101 123456\n"
              "ChannelGetInfo 101\n"
              "StreamFree 100\n");
    // Any interface still held could keep the filter alive, so all of them go before the log is
    // checked for the final free.
    seeking.Reset();
    pin.Reset();
    custom.Reset();
    f.Reset();
    EXPECT_EQ(stub().TakeLog(), "StreamFree 101\n") << "destruction frees the open stream";
}

TEST_F(StubLibrary, NoChannelInformationGivesStereo44100) {
    StubConfig c;
    // The rate and channel count set next differ from the expected 44100 and 2, so a pass shows
    // that the fallback was used and not the configured values.
    c.fail_info = TRUE;
    c.freq = 8000;
    c.chans = 1;
    stub().Configure(c);
    ComPtr<IBaseFilter> f = NewFilter();
    ASSERT_EQ(LoadInto(f.Get(), L"x.mp3"), S_OK);
    WAVEFORMATEX wfx = Offered(Pin(f.Get()).Get());
    EXPECT_EQ(wfx.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wfx.nChannels, 2);
    EXPECT_EQ(wfx.nSamplesPerSec, 44100u);
    EXPECT_EQ(wfx.wBitsPerSample, 16);
    EXPECT_EQ(wfx.cbSize, 0);
}

TEST_F(StubLibrary, FailedOpenKeepsTheLastGoodFormatAndDuration) {
    StubConfig c;
    c.freq = 22050;
    c.chans = 1;
    c.seconds = 2.5;
    stub().Configure(c);
    ComPtr<IBaseFilter> f = NewFilter();
    ASSERT_EQ(LoadInto(f.Get(), L"a.mp3"), S_OK);
    c.fail_open = TRUE;
    stub().Configure(c);
    EXPECT_EQ(LoadInto(f.Get(), L"b.mp3"), E_FAIL);
    ComPtr<IPin> pin = Pin(f.Get());
    EXPECT_EQ(Offered(pin.Get()).nSamplesPerSec, 22050u);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(pin->QueryInterface(IID_IMediaSeeking, seeking.OutVoid()), S_OK);
    LONGLONG duration = 0;
    seeking->GetDuration(&duration);
    EXPECT_EQ(duration, 25000000);
}

TEST_F(StubLibrary, StreamWithoutChannelsOrRateIsRefused) {
    // Each pass has one fault only: first 0 channels at 44100 Hz, then 2 channels at 0 Hz, so
    // neither check can hide the other.
    for (int zero_rate = 0; zero_rate < 2; zero_rate++) {
        StubConfig c;
        c.chans = zero_rate ? 2 : 0;
        c.freq = zero_rate ? 0 : 44100;
        stub().Configure(c);
        ComPtr<IBaseFilter> f = NewFilter();
        stub().TakeLog();
        EXPECT_EQ(LoadInto(f.Get(), L"odd.mp3"), E_FAIL);
        std::string log = stub().TakeLog();
        // The exact handle depends on how many streams earlier tests opened, so only its leading
        // digit is matched, which holds for handles 100 to 199.
        EXPECT_NE(log.find("StreamFree 1"), std::string::npos) << "the unusable stream is freed: " << log;
    }
}

// A name goes to the library narrow only where the ANSI code page holds it exactly and
// it fits in MAX_PATH bytes; any other goes wide, with BASS_UNICODE (0x80000000), and
// GetCurFile gives each back as it came.
TEST_F(StubLibrary, NameFormFollowsWhatTheCodePageHolds) {
    const bool utf8 = GetACP() == CP_UTF8;
    const std::wstring longName = L"C:\\" + std::wstring(300, L'x') + L".mp3";
    const struct {
        std::wstring name;
        bool wide;
        const char *logged;  // the name as the stand-in logs it, in UTF-8
    } cases[] = {
        {L"C:\\music\\song.mp3", false, "C:\\music\\song.mp3"},
        // U+1F3B5: no single-byte or double-byte code page has it.
        {L"C:\\emoji \xD83C\xDFB5.mp3", !utf8, "C:\\emoji \xF0\x9F\x8E\xB5.mp3"},
        // Best fit would give "Lodz", another file's name.
        {L"C:\\\x0141\x00F3\x0064\x017A.mp3", !utf8 && GetACP() != 1250, "C:\\\xC5\x81\xC3\xB3\x64\xC5\xBA.mp3"},
        {longName, true, nullptr},
        // An unpaired surrogate: no code page converts it back, UTF-8 included.
        {L"C:\\half \xD83C.mp3", true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.logged ? c.logged : "(long or unpaired)") + ", code page " +
                     std::to_string(GetACP()));
        ComPtr<IBaseFilter> f = NewFilter();
        stub().TakeLog();
        ASSERT_EQ(LoadInto(f.Get(), c.name.c_str()), S_OK);
        std::string log = stub().TakeLog();
        std::string first = log.substr(0, log.find('\n'));
        const char *flags = c.wide ? " 0 0 0x80220000" : " 0 0 0x220000";
        EXPECT_EQ(first.substr(first.size() - strlen(flags)), flags) << first;
        if (c.logged) EXPECT_EQ(first, std::string("StreamCreateFile 0 ") + c.logged + flags);
        ComPtr<IFileSourceFilter> file;
        ASSERT_EQ(f->QueryInterface(IID_IFileSourceFilter, file.OutVoid()), S_OK);
        LPOLESTR got = NULL;
        ASSERT_EQ(file->GetCurFile(&got, NULL), S_OK);
        EXPECT_TRUE(got && c.name == got);
        CoTaskMemFree(got);
        EXPECT_EQ(LoadInto(f.Get(), c.name.c_str()), S_OK);
        EXPECT_EQ(stub().TakeLog(), "") << "the same name again opens nothing";
    }
}

// Answers no stream can be played with: the length call's error (all bits set), a
// duration whose 100-ns count does not fit or is not a number, and channel counts the
// format's 16-bit fields cannot hold (65537 would be mono once cut to 16 bits).
TEST_F(StubLibrary, UnplayableLengthsAndChannelCountsFailTheOpen) {
    const struct {
        const char *label;
        unsigned long long length;
        double seconds;
        DWORD chans, freq;
    } cases[] = {
        {"length error", ~0ULL, 5.0e13, 2, 44100},
        {"duration past 63 bits", 1000, 1.0e12, 2, 44100},
        {"negative duration", 1000, -1.0, 2, 44100},
        {"duration not a number", 1000, std::nan(""), 2, 44100},
        {"65537 channels", 1000, 1.0, 65537, 44100},
        {"40000 channels", 1000, 1.0, 40000, 44100},
        {"byte rate past 32 bits", 1000, 1.0, 32767, 192000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        StubConfig config;
        config.length_bytes = c.length;
        config.seconds = c.seconds;
        config.chans = c.chans;
        config.freq = c.freq;
        stub().Configure(config);
        ComPtr<IBaseFilter> f = NewFilter();
        stub().TakeLog();
        EXPECT_EQ(LoadInto(f.Get(), L"odd.mp3"), E_FAIL);
        std::string log = stub().TakeLog();
        EXPECT_NE(log.find("StreamFree 1"), std::string::npos) << "the unusable stream is freed: " << log;
        ComPtr<IRADUZU3Zuruva> custom;
        ASSERT_EQ(f->QueryInterface(IID_IRADUZU3Zuruva, custom.OutVoid()), S_OK);
        double seconds = 0;
        EXPECT_EQ(custom->GetDurationSeconds(&seconds), E_FAIL);
    }
    // The largest that fit still open.
    StubConfig config;
    config.chans = 32767;
    config.freq = 65536;
    config.seconds = 1.0;
    stub().Configure(config);
    ComPtr<IBaseFilter> f = NewFilter();
    EXPECT_EQ(LoadInto(f.Get(), L"wide.mp3"), S_OK);
    EXPECT_EQ(Offered(Pin(f.Get()).Get()).nChannels, 32767);
}

// A library of the ten calls has no tag call: the tag interfaces answer "not found"
// and the open is what it always was.
TEST_F(StubLibrary, WithoutATagCallTheTagInterfacesFindNothing) {
    ComPtr<IBaseFilter> f = NewFilter();
    stub().TakeLog();
    ASSERT_EQ(LoadInto(f.Get(), L"C:\\music\\song.mp3"), S_OK);
    std::string log = stub().TakeLog();
    EXPECT_EQ(log.find("StreamCreateFile 0 C:\\music\\song.mp3 0 0 0x220000\n"), 0u) << log;
    ComPtr<IAMMediaContent> content;
    ComPtr<IPropertyBag> bag;
    ASSERT_EQ(f->QueryInterface(IID_IAMMediaContent, content.OutVoid()), S_OK);
    ASSERT_EQ(f->QueryInterface(IID_IPropertyBag, bag.OutVoid()), S_OK);
    BSTR value = NULL;
    EXPECT_EQ(content->get_Title(&value), VFW_E_NOT_FOUND);
    EXPECT_EQ(content->get_AuthorName(&value), VFW_E_NOT_FOUND);
    EXPECT_EQ(content->get_Copyright(&value), VFW_E_NOT_FOUND);
    EXPECT_EQ(content->get_Description(&value), VFW_E_NOT_FOUND);
    EXPECT_EQ(value, nullptr);
    for (const wchar_t *name : {L"title", L"artist", L"album", L"replaygain_track_gain"}) {
        VARIANT v;
        VariantInit(&v);
        EXPECT_EQ(bag->Read(name, &v, NULL), E_INVALIDARG) << name;
    }
}

// GetCurFile and GetDurationSeconds on one thread while another loads names of other
// lengths: every answer is whole, one of the loaded files' own.
TEST_F(StubLibrary, QueriesDuringLoadsOnAnotherThreadSeeWholeValues) {
    StubConfig config;
    config.seconds = 2.5;
    stub().Configure(config);
    ComPtr<IBaseFilter> f = NewFilter();
    ComPtr<IFileSourceFilter> file;
    ComPtr<IRADUZU3Zuruva> custom;
    ASSERT_EQ(f->QueryInterface(IID_IFileSourceFilter, file.OutVoid()), S_OK);
    ASSERT_EQ(f->QueryInterface(IID_IRADUZU3Zuruva, custom.OutVoid()), S_OK);
    const std::wstring names[] = {L"a.mp3", L"C:\\" + std::wstring(400, L'b') + L".mp3",
                                  L"C:\\\x97F3\x697D " + std::wstring(40, L'c') + L".mp3"};
    ASSERT_EQ(file->Load(names[0].c_str(), NULL), S_OK);
    std::atomic<bool> stop(false);
    std::atomic<int> bad(0);
    std::thread reader([&] {
        while (!stop) {
            LPOLESTR got = NULL;
            double seconds = 0;
            if (file->GetCurFile(&got, NULL) != S_OK || !got || (names[0] != got && names[1] != got && names[2] != got))
                bad++;
            CoTaskMemFree(got);
            if (custom->GetDurationSeconds(&seconds) != S_OK || seconds != 2.5) bad++;
        }
    });
    for (int i = 0; i < 30000; i++) file->Load(names[i % 3].c_str(), NULL);
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0) << "answers that were neither name, or no duration, while a file was open";
}

}  // namespace
