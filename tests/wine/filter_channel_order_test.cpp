// Multichannel Ogg Vorbis through the filter in Wine's graph manager. The filter offers
// plain PCM, whose channels a renderer takes in the WAVE speaker order; the fixtures carry
// tone p on WAVE position p (the encoder stores them in the Vorbis order), and each tone
// must arrive on its own position.
#include <initguid.h>

#include <dshow.h>
#include <gtest/gtest.h>
#include <mmreg.h>
#include <qedit.h>

#include <mutex>
#include <string>
#include <vector>

#include "comptr.h"
#include "grabbercb.h"
#include "grabgraph.h"
#include "source.h"
#include "tones.h"

namespace {

// Keeps every 16-bit value the grabber passes on.
class Collector : public StackGrabberCallback {
public:
    STDMETHODIMP SampleCB(double, IMediaSample *s) override {
        BYTE *p = NULL;
        const long n = s->GetActualDataLength();
        if (SUCCEEDED(s->GetPointer(&p)) && p && n > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            const short *v = reinterpret_cast<const short *>(p);
            m_values.insert(m_values.end(), v, v + n / 2);
        }
        return S_OK;
    }
    std::vector<short> Values() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_values;
    }

private:
    std::mutex m_mutex;
    std::vector<short> m_values;
};

class VorbisChannelOrder : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_EQ(CoInitializeEx(NULL, COINIT_MULTITHREADED), S_OK); }
    void TearDown() override { CoUninitialize(); }
};

// Renders the file to its end; the values delivered.
void RenderAll(IBaseFilter *source, Collector *collector) {
    GrabberGraph g;
    ASSERT_EQ(BuildGrabberGraph(source, collector, &g), S_OK);
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    ASSERT_EQ(g.graph.As(IID_IMediaControl, &control), S_OK);
    ASSERT_EQ(g.graph.As(IID_IMediaEvent, &events), S_OK);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // Wine's graph answers a long timeout at once with E_ABORT: wait in short steps.
    long code = 0;
    for (int i = 0; i < 300 && code != EC_COMPLETE; i++) {
        LONG_PTR p1 = 0, p2 = 0;
        if (events->GetEvent(&code, &p1, &p2, 100) != S_OK) continue;
        EXPECT_NE(code, EC_ERRORABORT);
        events->FreeEventParams(code, p1, p2);
    }
    EXPECT_EQ(code, EC_COMPLETE) << "no end within 30 s";
    EXPECT_TRUE(SUCCEEDED(control->Stop()));
    g.grab->SetCallback(NULL, 0);
}

TEST_P(VorbisChannelOrder, EachToneArrivesOnItsWavePosition) {
    const int n = GetParam();
    const std::wstring path = std::wstring(L"" SARVEL_FIXTURES "\\tones") + std::to_wstring(n) + L".ogg";
    ComPtr<IBaseFilter> source;
    std::wstring error;
    ASSERT_EQ(CreateSourceFilter(&source, &error), S_OK);
    ASSERT_EQ(LoadSourceFile(source.Get(), path.c_str(), &error), S_OK) << std::string(error.begin(), error.end());
    {
        ComPtr<IPin> out;
        ASSERT_EQ(GetOutputPin(source.Get(), PINDIR_OUTPUT, &out), S_OK);
        WAVEFORMATEX wfx = {};
        ASSERT_EQ(GetOfferedFormat(out.Get(), &wfx), S_OK);
        ASSERT_EQ(wfx.wFormatTag, WAVE_FORMAT_PCM) << "plain PCM: the WAVE order is implied";
        ASSERT_EQ(wfx.nChannels, n);
        ASSERT_EQ(wfx.nSamplesPerSec, 48000u);
        ASSERT_EQ(wfx.wBitsPerSample, 16);
    }
    Collector collector;
    RenderAll(source.Get(), &collector);
    if (HasFatalFailure()) return;
    const std::vector<short> v = collector.Values();
    // A quarter of a second from 0.25 s: every tone completes whole periods in it.
    const size_t from = 12000, to = 24000;
    ASSERT_GE(v.size(), to * size_t(n));
    for (int p = 0; p < n; p++)
        EXPECT_EQ(tones::tone_on(v.data(), size_t(n), size_t(p), from, to, n, 48000.0), p)
            << "WAVE position " << p << " of " << n;
}

INSTANTIATE_TEST_SUITE_P(Channels, VorbisChannelOrder, ::testing::Range(3, 9));

}  // namespace
