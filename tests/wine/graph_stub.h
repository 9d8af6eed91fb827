// The filter of the stub folder (over the recording stand-in of the decoding library)
// wired to a recording sink, driven directly through IBaseFilter with no graph
// manager, so that a test sees exactly what the output pin does and in which order.
#ifndef SARVEL_TESTS_GRAPH_STUB_H
#define SARVEL_TESTS_GRAPH_STUB_H

#include <dshow.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "IRADUZU3Zuruva.h"
#include "comptr.h"
#include "recording_pin.h"
#include "stub_bass.h"

namespace graphstub {

// The copy of the module in the stub folder, with the stand-in bass.dll beside it,
// loaded once for the program (the stand-in's configuration and log are process state).
class StubModule {
public:
    static StubModule &Get() {
        static StubModule m;
        return m;
    }
    bool Ready() const { return m_getClassObject && m_configure && m_takeLog; }
    // A new filter, aggregated by outer when it is not null.
    HRESULT Create(REFIID iid, void **ppv, IUnknown *outer = NULL) {
        ComPtr<IClassFactory> factory;
        HRESULT hr = m_getClassObject(CLSID_RA3Verodu, IID_IClassFactory, factory.OutVoid());
        return SUCCEEDED(hr) ? factory->CreateInstance(outer, iid, ppv) : hr;
    }
    void Configure(const StubConfig &c) { m_configure(&c); }
    std::string TakeLog() {
        static std::vector<char> buf(8 << 20);
        m_takeLog(buf.data(), DWORD(buf.size()));
        return buf.data();
    }

private:
    StubModule() {
        HMODULE module = LoadLibraryExW(L"" SARVEL_STUB_DIR "\\SarvelRA3Verodu.ax", NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
        // The module loads its library at the first call, by this same path.
        HMODULE bass = LoadLibraryExW(L"" SARVEL_STUB_DIR "\\bass.dll", NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!module || !bass) return;
        m_getClassObject =
            reinterpret_cast<decltype(m_getClassObject)>(GetProcAddress(module, "DllGetClassObject"));
        m_configure = reinterpret_cast<StubConfigureFn>(GetProcAddress(bass, "Stub_Configure"));
        m_takeLog = reinterpret_cast<StubTakeLogFn>(GetProcAddress(bass, "Stub_TakeLog"));
    }
    HRESULT(STDAPICALLTYPE *m_getClassObject)(REFCLSID, REFIID, void **) = nullptr;
    StubConfigureFn m_configure = nullptr;
    StubTakeLogFn m_takeLog = nullptr;
};

// What follows "Call <handle> " on every line of the log that records Call, in order.
inline std::vector<std::string> Calls(const std::string &log, const std::string &call) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        if (end == std::string::npos) end = log.size();
        std::string line = log.substr(pos, end - pos);
        pos = end + 1;
        if (line.compare(0, call.size() + 1, call + " ") != 0) continue;
        size_t handleEnd = line.find(' ', call.size() + 1);
        out.push_back(handleEnd == std::string::npos ? "" : line.substr(handleEnd + 1));
    }
    return out;
}

// A stub stream of `seconds` with data for all of it.
inline StubConfig Stream(DWORD chans, DWORD freq, double seconds) {
    StubConfig c;
    c.chans = chans;
    c.freq = freq;
    c.seconds = seconds;
    c.length_bytes = (unsigned long long)(seconds * freq) * chans * 4;
    c.data_frames = (unsigned long long)(seconds * freq);
    return c;
}

// The 16-bit value the stand-in's default ramp (step 1/1024) must give at frame n:
// (n % 1000) / 1024 * 32767, truncated, in exact integer arithmetic.
inline short RampValue(unsigned long long n) { return short(long((n % 1000) * 32767) / 1024); }

// The stamp of a sample that begins `frames` after its segment's start: 10^7/rate
// units per frame, rounded to the nearest unit.
inline REFERENCE_TIME Stamp(long long frames, unsigned long rate) {
    return REFERENCE_TIME((frames * 10000000LL + rate / 2) / rate);
}

// The filter from the stub folder, loaded with a file, and a recording sink.
class Rig {
public:
    Rig(const StubConfig &lib, const rec::SinkConfig &sinkConfig = rec::SinkConfig(), bool load = true) {
        StubModule &stub = StubModule::Get();
        if (!stub.Ready()) return;
        stub.Configure(lib);
        if (FAILED(stub.Create(IID_IBaseFilter, source.OutVoid()))) return;
        source.As(IID_IFileSourceFilter, &file);
        if (load && (!file || FAILED(file->Load(L"C:\\stub\\stream.mp3", NULL)))) return;
        ComPtr<IEnumPins> pins;
        if (FAILED(source->EnumPins(pins.Out())) || pins->Next(1, out.Out(), NULL) != S_OK) return;
        out.As(IID_IMediaSeeking, &seeking);
        out.As(IID_IQualityControl, &quality);
        sink = rec::RecordingFilter::Create(sinkConfig);
        stub.TakeLog();
        m_ready = seeking && quality;
    }
    ~Rig() {
        if (sink) {
            Stop();
            if (out) out->Disconnect();
            sink->Pin()->Disconnect();
            sink->Release();
        }
    }
    bool Ready() const { return m_ready; }

    HRESULT Connect(const AM_MEDIA_TYPE *pmt = NULL) { return out->Connect(sink->Pin(), pmt); }
    // Downstream first, as a graph manager orders state changes.
    HRESULT Pause() {
        sink->Pause();
        return source->Pause();
    }
    HRESULT Run() {
        sink->Run(0);
        return source->Run(0);
    }
    HRESULT Stop() {
        sink->Stop();
        return source->Stop();
    }
    HRESULT SetStart(REFERENCE_TIME start) {
        return seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, NULL, 0);
    }
    HRESULT SetStop(REFERENCE_TIME stop) {
        return seeking->SetPositions(NULL, 0, &stop, AM_SEEKING_AbsolutePositioning);
    }
    REFERENCE_TIME Current() {
        REFERENCE_TIME t = -12345;
        EXPECT_EQ(seeking->GetCurrentPosition(&t), S_OK);
        return t;
    }
    HRESULT Notify(long proportion, REFERENCE_TIME late) {
        Quality q;
        q.Type = Famine;
        q.Proportion = proportion;
        q.Late = late;
        q.TimeStamp = 0;
        return quality->Notify(NULL, q);
    }
    std::string TakeLog() { return StubModule::Get().TakeLog(); }

    ComPtr<IBaseFilter> source;
    ComPtr<IFileSourceFilter> file;
    ComPtr<IPin> out;
    ComPtr<IMediaSeeking> seeking;
    ComPtr<IQualityControl> quality;
    rec::RecordingFilter *sink = nullptr;

private:
    bool m_ready = false;
};

// Runs fn on a thread of its own in the multithreaded apartment and waits for it.
// A call that has not returned after rec::kWaitMs is a hang: the program says which
// and ends at once, instead of leaving the test runner to time out.
inline void Within(const char *what, const std::function<void()> &fn) {
    struct Call {
        static DWORD WINAPI Run(LPVOID p) {
            CoInitializeEx(NULL, COINIT_MULTITHREADED);
            (*static_cast<const std::function<void()> *>(p))();
            CoUninitialize();
            return 0;
        }
    };
    HANDLE h = CreateThread(NULL, 0, Call::Run, const_cast<std::function<void()> *>(&fn), 0, NULL);
    ASSERT_NE(h, nullptr);
    if (WaitForSingleObject(h, rec::kWaitMs) != WAIT_OBJECT_0) {
        fprintf(stderr, "hang: %s has not returned after %lu ms\n", what, (unsigned long)rec::kWaitMs);
        fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 99);
    }
    CloseHandle(h);
}

// Every test thread and helper thread joins the multithreaded apartment.
class StubTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(NULL, COINIT_MULTITHREADED);
        ASSERT_TRUE(StubModule::Get().Ready()) << "the stand-in library and module copy must be in " SARVEL_STUB_DIR;
    }
    void TearDown() override { CoUninitialize(); }
};

}  // namespace graphstub

#endif
