// The test source in Wine's filter graph manager, connected to Wine's Null Renderer:
// delivery to the end with EC_COMPLETE, an aborted stream, and Stop while the worker
// is blocked in a delivery.
#include "base_support.h"

#include <qedit.h>

#include <functional>

// Wine's qedit serves it and mingw-w64's uuid library defines it, but qedit.h does not
// declare it.
EXTERN_C const CLSID CLSID_NullRenderer;

namespace {

const DWORD kCapMs = 20000;  // a hang guard, far beyond any expected delay

// Runs call on a thread of its own; false if it has not returned within capMs.
bool ReturnsWithin(DWORD capMs, const std::function<HRESULT()> &call, HRESULT *phr) {
    struct Job {
        std::function<HRESULT()> call;
        HRESULT hr;
        static DWORD WINAPI Run(LPVOID pv) {
            CoInitializeEx(NULL, COINIT_MULTITHREADED);
            Job *job = static_cast<Job *>(pv);
            job->hr = job->call();
            CoUninitialize();
            return 0;
        }
    };
    Job *job = new Job{call, E_FAIL};
    HANDLE h = CreateThread(NULL, 0, Job::Run, job, 0, NULL);
    if (WaitForSingleObject(h, capMs) != WAIT_OBJECT_0) return false;  // the job stays: it may still run
    CloseHandle(h);
    *phr = job->hr;
    delete job;
    return true;
}

class GraphTest : public BaseTest {
protected:
    void SetUp() override {
        BaseTest::SetUp();
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         m_graph.put_void()));
        *m_source.put() = NewTestSource(&m_src);
        ASSERT_EQ(S_OK, m_graph->AddFilter(m_source.get(), L"Test source"));
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_NullRenderer, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         m_renderer.put_void()));
        ASSERT_EQ(S_OK, m_graph->AddFilter(m_renderer.get(), L"Null renderer"));
        Ref<IPin> out(FirstPin(m_source.get())), in(FirstPin(m_renderer.get()));
        ASSERT_TRUE(out && in);
        ASSERT_EQ(S_OK, m_graph->ConnectDirect(out.get(), in.get(), NULL));
        ASSERT_EQ(S_OK, m_graph->QueryInterface(IID_IMediaControl, m_control.put_void()));
        ASSERT_EQ(S_OK, m_graph->QueryInterface(IID_IMediaEvent, m_events.put_void()));
    }
    void TearDown() override {
        if (m_control) m_control->Stop();
        m_events.reset();
        m_control.reset();
        m_renderer.reset();
        m_source.reset();
        m_graph.reset();  // the graph releases its filters, ours among them
        BaseTest::TearDown();
    }
    // No reference clock: the graph runs as fast as the filters go.
    void NoClock() {
        Ref<IMediaFilter> mf;
        ASSERT_EQ(S_OK, m_graph->QueryInterface(IID_IMediaFilter, mf.put_void()));
        ASSERT_EQ(S_OK, mf->SetSyncSource(NULL));
    }
    // Takes events until code arrives; false if it does not within the cap. Wine's
    // GetEvent can answer E_ABORT before its timeout has passed, so the wait repeats
    // until the cap is used up.
    bool WaitForEvent(long code, LONG_PTR *p1) {
        DWORD start = GetTickCount();
        while (GetTickCount() - start < kCapMs) {
            long c;
            LONG_PTR a, b;
            HRESULT hr = m_events->GetEvent(&c, &a, &b, 100);
            if (hr == E_ABORT) continue;
            if (FAILED(hr)) return false;
            m_events->FreeEventParams(c, a, b);
            m_codes.push_back(c);
            if (c == code) {
                if (p1) *p1 = a;
                return true;
            }
        }
        return false;
    }
    // Drops the events queued so far.
    void DrainEvents() {
        long c;
        LONG_PTR a, b;
        while (m_events->GetEvent(&c, &a, &b, 0) == S_OK) m_events->FreeEventParams(c, a, b);
    }
    CTestStream *Stream() { return m_src->Stream(); }

    Ref<IGraphBuilder> m_graph;
    Ref<IBaseFilter> m_source, m_renderer;
    Ref<IMediaControl> m_control;
    Ref<IMediaEvent> m_events;
    CTestSource *m_src = NULL;
    std::vector<long> m_codes;
};

TEST_F(GraphTest, RunsToTheEndAndCompletes) {
    Stream()->m_limit = 50;
    NoClock();
    ASSERT_TRUE(SUCCEEDED(m_control->Run()));
    ASSERT_TRUE(WaitForEvent(EC_COMPLETE, NULL));
    EXPECT_EQ(50, Stream()->m_delivered);
    EXPECT_TRUE(Stream()->ThreadExists());  // waiting for a command after the end
    ASSERT_EQ(S_OK, m_control->Stop());
    EXPECT_FALSE(Stream()->ThreadExists());
    EXPECT_EQ(1u, Stream()->m_log.Count("OnThreadDestroy"));

    // And again: the worker starts anew from the start.
    DrainEvents();
    ASSERT_TRUE(SUCCEEDED(m_control->Run()));
    ASSERT_TRUE(WaitForEvent(EC_COMPLETE, NULL));
    EXPECT_EQ(100, Stream()->m_delivered);
    EXPECT_EQ(2u, Stream()->m_log.Count("OnThreadCreate"));
}

TEST_F(GraphTest, AFillErrorAbortsTheGraph) {
    Stream()->m_failAt = 3;
    Stream()->m_failWith = E_FAIL;
    NoClock();
    ASSERT_TRUE(SUCCEEDED(m_control->Run()));
    LONG_PTR p1 = 0;
    ASSERT_TRUE(WaitForEvent(EC_ERRORABORT, &p1));
    EXPECT_EQ(LONG_PTR(E_FAIL), p1);
    EXPECT_EQ(3, Stream()->m_delivered);
    ASSERT_EQ(S_OK, m_control->Stop());
}

// Paused, the renderer holds the first sample in Receive until it runs: the worker is
// blocked in its delivery when Stop comes.
TEST_F(GraphTest, StopWhileBlockedInDelivery) {
    m_control->Pause();
    ASSERT_TRUE(Stream()->m_evDeliverEntered.Wait(kCapMs));
    Sleep(100);  // room for a delivery that would not block to come back
    ASSERT_EQ(1, Stream()->m_inDeliver);
    EXPECT_EQ(0, Stream()->m_delivered);

    HRESULT hr = E_FAIL;
    IMediaControl *control = m_control.get();
    ASSERT_TRUE(ReturnsWithin(kCapMs, [control] { return control->Stop(); }, &hr)) << "Stop hangs";
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(0, Stream()->m_inDeliver);
    EXPECT_FALSE(Stream()->ThreadExists());
}

// Running against the graph's clock, the renderer waits for each sample's time.
TEST_F(GraphTest, StopWhileRunningAgainstTheClock) {
    ASSERT_TRUE(SUCCEEDED(m_control->Run()));
    while (Stream()->m_delivered < 3) ASSERT_TRUE(Stream()->m_evDeliverEntered.Wait(kCapMs));
    HRESULT hr = E_FAIL;
    IMediaControl *control = m_control.get();
    ASSERT_TRUE(ReturnsWithin(kCapMs, [control] { return control->Stop(); }, &hr)) << "Stop hangs";
    EXPECT_EQ(S_OK, hr);
    EXPECT_FALSE(Stream()->ThreadExists());
    OAFilterState fs;
    ASSERT_EQ(S_OK, m_control->GetState(0, &fs));
    EXPECT_EQ(State_Stopped, fs);
}

}  // namespace
