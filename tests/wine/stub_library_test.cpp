// The filter over the recording stand-in of the decoding library: which calls it
// makes, with which arguments, and what it does with the answers.
#include <initguid.h>

#include <dshow.h>
#include <gtest/gtest.h>

#include <string>

#include "IRADUZU3Zuruva.h"
#include "comptr.h"
#include "stub_bass.h"

namespace {

const wchar_t kStubModule[] = L"" SARVEL_STUB_DIR "\\SarvelRA3Verodu.ax";

// The stub module and its library stay loaded for the whole test program, as a host
// would keep them: the count of live filters is process state.
class StubModule {
public:
    static StubModule &Get() {
        static StubModule m;
        return m;
    }
    HRESULT Create(IUnknown *outer, REFIID iid, void **ppv) {
        ComPtr<IClassFactory> factory;
        HRESULT hr = getClassObject_(CLSID_RA3Verodu, IID_IClassFactory, factory.OutVoid());
        return SUCCEEDED(hr) ? factory->CreateInstance(outer, iid, ppv) : hr;
    }
    void Configure(const StubConfig &c) { configure_(&c); }
    std::string TakeLog() {
        static char buf[1 << 16];
        takeLog_(buf, sizeof(buf));
        return buf;
    }

private:
    StubModule() {
        module_ = LoadLibraryExW(kStubModule, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
        // The module loads its library at the first call, by this same path.
        HMODULE bass = LoadLibraryExW(L"" SARVEL_STUB_DIR "\\bass.dll", NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
        getClassObject_ = reinterpret_cast<decltype(getClassObject_)>(GetProcAddress(module_, "DllGetClassObject"));
        configure_ = reinterpret_cast<StubConfigureFn>(GetProcAddress(bass, "Stub_Configure"));
        takeLog_ = reinterpret_cast<StubTakeLogFn>(GetProcAddress(bass, "Stub_TakeLog"));
    }
    HMODULE module_;
    HRESULT(STDAPICALLTYPE *getClassObject_)(REFCLSID, REFIID, void **);
    StubConfigureFn configure_;
    StubTakeLogFn takeLog_;

public:
    bool Ready() const { return module_ && getClassObject_ && configure_ && takeLog_; }
};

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
        EXPECT_EQ(stub().Create(NULL, IID_IBaseFilter, f.OutVoid()), S_OK);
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
    EXPECT_EQ(stub().Create(outerFilter.Get(), IID_IBaseFilter, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(stub().TakeLog(), "");
}

TEST_F(StubLibrary, OpenCallsAndTheirArguments) {
    StubConfig c;
    c.freq = 48000;
    c.chans = 2;
    c.length_bytes = 123456;
    c.seconds = 183.25;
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
    seeking.Reset();
    pin.Reset();
    custom.Reset();
    f.Reset();
    EXPECT_EQ(stub().TakeLog(), "StreamFree 101\n") << "destruction frees the open stream";
}

TEST_F(StubLibrary, NoChannelInformationGivesStereo44100) {
    StubConfig c;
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
    for (int zero_rate = 0; zero_rate < 2; zero_rate++) {
        StubConfig c;
        c.chans = zero_rate ? 2 : 0;
        c.freq = zero_rate ? 0 : 44100;
        stub().Configure(c);
        ComPtr<IBaseFilter> f = NewFilter();
        stub().TakeLog();
        EXPECT_EQ(LoadInto(f.Get(), L"odd.mp3"), E_FAIL);
        std::string log = stub().TakeLog();
        EXPECT_NE(log.find("StreamFree 1"), std::string::npos) << "the unusable stream is freed: " << log;
    }
}

}  // namespace
