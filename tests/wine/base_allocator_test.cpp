// CMemAllocator and its samples: the properties it grants, the states of commit and
// decommit, waits for a free buffer, samples handed out clean, the memory kept while a
// sample is out; and the counting a source's end of stream relies on.
#include "base_support.h"

#include <string.h>

#include <algorithm>
#include <thread>

namespace {

// A hang guard for waits on another thread, far beyond any expected delay.
const DWORD kCapMs = 20000;

class AllocatorTest : public BaseTest {
protected:
    void SetUp() override {
        BaseTest::SetUp();
        HRESULT hr = S_OK;
        CMemAllocator *p = new CMemAllocator(TEXT("test allocator"), NULL, &hr);
        ASSERT_EQ(S_OK, hr);
        ASSERT_EQ(S_OK, p->NonDelegatingQueryInterface(IID_IMemAllocator, m_alloc.put_void()));
        m_own = p;
    }
    void TearDown() override {
        m_alloc.reset();
        BaseTest::TearDown();
    }
    HRESULT Set(long buffers, long size, long align, long prefix, ALLOCATOR_PROPERTIES *actual) {
        ALLOCATOR_PROPERTIES req = {buffers, size, align, prefix};
        return m_alloc->SetProperties(&req, actual);
    }
    IMediaSample *Get(DWORD flags = 0) {
        IMediaSample *s = NULL;
        EXPECT_EQ(S_OK, m_alloc->GetBuffer(&s, NULL, NULL, flags));
        return s;
    }

    Ref<IMemAllocator> m_alloc;
    CMemAllocator *m_own = NULL;
};

TEST_F(AllocatorTest, GrantsWhatIsAskedRoundedToTheAlignment) {
    struct Row {
        long buffers, size, align, prefix;
        HRESULT hr;
        long grantedBuffers, grantedSize;
    } rows[] = {
        {10, 4608, 1, 0, S_OK, 10, 4608},
        {10, 4608, 16, 0, S_OK, 10, 4608},
        {3, 1000, 16, 0, S_OK, 3, 1008},   // 1000 up to 1008
        {3, 1000, 16, 8, S_OK, 3, 1000},   // prefix and buffer make 1008
        {0, 0, 4, 0, S_OK, 1, 4},          // at least one buffer of one byte, aligned
        {10, 4608, 0, 0, VFW_E_BADALIGN, 0, 0},
        {10, 4608, 12, 0, VFW_E_BADALIGN, 0, 0},
        {1 << 20, 1 << 20, 1, 0, E_OUTOFMEMORY, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(Format("%ld x %ld align %ld prefix %ld", r.buffers, r.size, r.align, r.prefix));
        ALLOCATOR_PROPERTIES actual = {};
        ASSERT_EQ(r.hr, Set(r.buffers, r.size, r.align, r.prefix, &actual));
        if (FAILED(r.hr)) continue;
        EXPECT_EQ(r.grantedBuffers, actual.cBuffers);
        EXPECT_EQ(r.grantedSize, actual.cbBuffer);
        ALLOCATOR_PROPERTIES got = {};
        ASSERT_EQ(S_OK, m_alloc->GetProperties(&got));
        EXPECT_EQ(0, memcmp(&got, &actual, sizeof(got)));
        // Every buffer of the commit starts its prefix on the alignment, and holds
        // its whole size without reaching the next one.
        ASSERT_EQ(S_OK, m_alloc->Commit());
        std::vector<IMediaSample *> out;
        for (long i = 0; i < actual.cBuffers; i++) out.push_back(Get());
        std::vector<BYTE *> starts;
        for (IMediaSample *s : out) {
            BYTE *p = NULL;
            ASSERT_EQ(S_OK, s->GetPointer(&p));
            EXPECT_EQ(0u, (UINT_PTR(p) - UINT_PTR(actual.cbPrefix)) % UINT_PTR(actual.cbAlign));
            EXPECT_EQ(actual.cbBuffer, s->GetSize());
            memset(p, 0x5A, size_t(actual.cbBuffer));
            starts.push_back(p);
        }
        std::sort(starts.begin(), starts.end());
        for (size_t i = 1; i < starts.size(); i++)
            EXPECT_GE(starts[i] - starts[i - 1], actual.cbBuffer + actual.cbPrefix);
        for (IMediaSample *s : out) s->Release();
        ASSERT_EQ(S_OK, m_alloc->Decommit());
    }
}

TEST_F(AllocatorTest, StatesOfCommitAndDecommit) {
    IMediaSample *s = NULL;
    EXPECT_EQ(E_POINTER, m_alloc->SetProperties(NULL, NULL));
    EXPECT_EQ(VFW_E_SIZENOTSET, m_alloc->Commit());
    ALLOCATOR_PROPERTIES actual;
    ASSERT_EQ(S_OK, Set(2, 100, 1, 0, &actual));
    EXPECT_EQ(VFW_E_NOT_COMMITTED, m_alloc->GetBuffer(&s, NULL, NULL, 0));
    EXPECT_EQ(nullptr, s);
    ASSERT_EQ(S_OK, m_alloc->Commit());
    EXPECT_EQ(S_OK, m_alloc->Commit()) << "a second commit changes nothing";
    EXPECT_EQ(VFW_E_ALREADY_COMMITTED, Set(3, 100, 1, 0, &actual));

    IMediaSample *a = Get(), *b = Get();
    EXPECT_NE(a, b);
    EXPECT_EQ(2, m_own->Outstanding());
    EXPECT_EQ(VFW_E_TIMEOUT, m_alloc->GetBuffer(&s, NULL, NULL, AM_GBF_NOWAIT)) << "both are out";
    a->Release();
    IMediaSample *again = Get(AM_GBF_NOWAIT);
    EXPECT_EQ(a, again) << "the buffer given back is handed out again";

    // Decommitted with samples out: they stay usable, and come back to the allocator
    // after the caller has let go of it; its properties cannot change meanwhile.
    ASSERT_EQ(S_OK, m_alloc->Decommit());
    EXPECT_EQ(VFW_E_NOT_COMMITTED, m_alloc->GetBuffer(&s, NULL, NULL, 0));
    EXPECT_EQ(VFW_E_BUFFERS_OUTSTANDING, Set(3, 100, 1, 0, &actual));
    m_alloc.reset();
    BYTE *p = NULL;
    ASSERT_EQ(S_OK, b->GetPointer(&p));
    memset(p, 1, 100);
    again->Release();
    b->Release();  // the last reference: the allocator goes (BaseTest counts it)
}

TEST_F(AllocatorTest, AWaitForABufferEndsWithAReleaseOrADecommit) {
    ALLOCATOR_PROPERTIES actual;
    ASSERT_EQ(S_OK, Set(1, 64, 1, 0, &actual));
    for (bool byDecommit : {false, true}) {
        SCOPED_TRACE(byDecommit ? "decommit" : "release");
        ASSERT_EQ(S_OK, m_alloc->Commit());
        IMediaSample *held = Get();
        HRESULT waited = E_FAIL;
        IMediaSample *got = NULL;
        CAMEvent entered(TRUE);
        std::thread waiter([&] {
            entered.Set();
            waited = m_alloc->GetBuffer(&got, NULL, NULL, 0);
        });
        ASSERT_TRUE(entered.Wait(kCapMs));
        Sleep(50);  // into its wait, as a rule; a waiter that comes later must not wait at all
        if (byDecommit)
            m_alloc->Decommit();
        else
            held->Release();
        waiter.join();
        if (byDecommit) {
            EXPECT_EQ(VFW_E_NOT_COMMITTED, waited);
            EXPECT_EQ(nullptr, got);
            held->Release();
        } else {
            EXPECT_EQ(S_OK, waited);
            EXPECT_EQ(held, got);
            got->Release();
            m_alloc->Decommit();
        }
    }
}

// A buffer comes out with nothing of its last use: no times, flags, type or length.
TEST_F(AllocatorTest, SamplesComeOutClean) {
    ALLOCATOR_PROPERTIES actual;
    ASSERT_EQ(S_OK, Set(1, 64, 1, 0, &actual));
    ASSERT_EQ(S_OK, m_alloc->Commit());
    IMediaSample *s = Get();
    REFERENCE_TIME t0 = 5, t1 = 9;
    LONGLONG m0 = 1, m1 = 2;
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, s->GetTime(&t0, &t1));
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, s->GetMediaTime(&m0, &m1));
    ASSERT_EQ(S_OK, s->SetTime(&t0, NULL));
    REFERENCE_TIME a = 0, b = 0;
    EXPECT_EQ(VFW_S_NO_STOP_TIME, s->GetTime(&a, &b));
    EXPECT_EQ(5, a);
    ASSERT_EQ(S_OK, s->SetTime(&t0, &t1));
    EXPECT_EQ(S_OK, s->GetTime(&a, &b));
    EXPECT_EQ(9, b);
    ASSERT_EQ(S_OK, s->SetMediaTime(&m0, &m1));
    EXPECT_EQ(S_OK, s->SetSyncPoint(TRUE));
    EXPECT_EQ(S_OK, s->SetDiscontinuity(TRUE));
    EXPECT_EQ(S_OK, s->SetPreroll(TRUE));
    EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, s->SetActualDataLength(65));
    EXPECT_EQ(S_OK, s->SetActualDataLength(10));
    CMediaType audio(&MEDIATYPE_Audio);
    EXPECT_EQ(S_OK, s->SetMediaType(&audio));
    AM_MEDIA_TYPE *pmt = NULL;
    ASSERT_EQ(S_OK, s->GetMediaType(&pmt));
    EXPECT_TRUE(IsEqualGUID(pmt->majortype, MEDIATYPE_Audio));
    DeleteMediaType(pmt);
    s->Release();

    s = Get();
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, s->GetTime(&a, &b));
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, s->GetMediaTime(&m0, &m1));
    EXPECT_EQ(S_FALSE, s->IsSyncPoint());
    EXPECT_EQ(S_FALSE, s->IsDiscontinuity());
    EXPECT_EQ(S_FALSE, s->IsPreroll());
    EXPECT_EQ(64, s->GetActualDataLength());
    pmt = &audio;
    EXPECT_EQ(S_FALSE, s->GetMediaType(&pmt));
    EXPECT_EQ(nullptr, pmt);
    // Only the allocator's own samples go back through ReleaseBuffer.
    EXPECT_EQ(E_INVALIDARG, m_alloc->ReleaseBuffer(reinterpret_cast<IMediaSample *>(&audio)));
    s->Release();
    m_alloc->Decommit();
}

// What a source waits on before its end of stream: the samples out and their stamps,
// a wait that ends when the last comes back, at its bound, or at once when flushing
// or decommitted.
TEST_F(AllocatorTest, CountsTheSamplesOutAndWaitsForThemBack) {
    ALLOCATOR_PROPERTIES actual;
    ASSERT_EQ(S_OK, Set(3, 64, 1, 0, &actual));
    ASSERT_EQ(S_OK, m_alloc->Commit());
    EXPECT_EQ(S_OK, m_own->WaitForSamplesBack(0)) << "none out";
    IMediaSample *a = Get(), *b = Get(), *c = Get();
    REFERENCE_TIME t[] = {0, 261224, 522448};
    a->SetTime(&t[0], &t[1]);
    b->SetTime(&t[1], &t[2]);
    c->SetTime(&t[2], NULL);  // no stop: no duration
    EXPECT_EQ(3, m_own->Outstanding());
    EXPECT_EQ(522448, m_own->OutstandingDuration());
    EXPECT_EQ(VFW_E_TIMEOUT, m_own->WaitForSamplesBack(20));
    c->Release();
    // A new run: what the last one left out is not waited for, what this one hands
    // out is.
    m_own->NewRun();
    EXPECT_EQ(0, m_own->Outstanding());
    EXPECT_EQ(0, m_own->OutstandingDuration());
    EXPECT_EQ(S_OK, m_own->WaitForSamplesBack(0));
    c = Get();
    c->SetTime(&t[0], &t[1]);
    EXPECT_EQ(1, m_own->Outstanding());
    EXPECT_EQ(261224, m_own->OutstandingDuration());
    c->Release();
    EXPECT_EQ(0, m_own->Outstanding());
    m_own->NewRun();

    a->Release();
    b->Release();

    // Given back from another thread while the source waits.
    a = Get();
    b = Get();
    std::thread giver([&] {
        Sleep(50);
        a->Release();
        b->Release();
    });
    EXPECT_EQ(S_OK, m_own->WaitForSamplesBack(kCapMs));
    giver.join();
    EXPECT_EQ(0, m_own->Outstanding());

    for (bool byFlush : {true, false}) {
        SCOPED_TRACE(byFlush ? "a flush" : "a decommit");
        ASSERT_EQ(S_OK, m_alloc->Commit());
        IMediaSample *kept = Get();
        std::thread ender([&] {
            Sleep(50);
            if (byFlush)
                m_own->SetFlushing(TRUE);
            else
                m_alloc->Decommit();
        });
        EXPECT_EQ(VFW_E_WRONG_STATE, m_own->WaitForSamplesBack(kCapMs));
        ender.join();
        EXPECT_EQ(1, m_own->Outstanding());
        if (byFlush) {
            EXPECT_EQ(VFW_E_WRONG_STATE, m_own->WaitForSamplesBack(kCapMs)) << "while flushing, at once";
            m_own->SetFlushing(FALSE);
            EXPECT_EQ(VFW_E_TIMEOUT, m_own->WaitForSamplesBack(10)) << "the flush has ended";
            m_alloc->Decommit();
        }
        kept->Release();
    }
}

}  // namespace
