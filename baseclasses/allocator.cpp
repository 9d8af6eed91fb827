/*
 * Hands out a fixed set of media buffers cut from one aligned block and takes them back by
 * reference count. SetProperties fixes the sizes, Commit builds the block and the free list,
 * GetBuffer pops a sample with one reference, and the sample's last Release leads to Return, which
 * pushes it back. The block outlives Decommit until no sample is out. One lock guards the list,
 * the counters and the state, and one condition variable serves both the threads that want a
 * buffer and those that wait for a run to come back.
 */
#include "streams.h"

#include <climits>

namespace {
// {8E5C2A4B-1D7F-4E36-9A0C-5B7D3F1E2C90}: asks an allocator whether it is a
// CMemAllocator of these base classes; no other object answers it.
const IID IID_CMemAllocatorSelf = {0x8e5c2a4b, 0x1d7f, 0x4e36, {0x9a, 0x0c, 0x5b, 0x7d, 0x3f, 0x1e, 0x2c, 0x90}};
}  // namespace

// CMediaSample

CMediaSample::CMediaSample(CMemAllocator *pAllocator, BYTE *pBuffer, LONG cbBuffer)
    : m_pAllocator(pAllocator), m_pBuffer(pBuffer), m_cbBuffer(cbBuffer), m_lActual(cbBuffer), m_dwFlags(0),
      m_rtStart(0), m_rtEnd(0), m_llMediaStart(0), m_llMediaEnd(0), m_pMediaType(NULL), m_cRef(0), m_bOut(false),
      m_lRun(0), m_pNextFree(NULL) {}

CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

// The time fields keep their old values: with the flags at 0, GetTime and GetMediaTime refuse to
// report them.
void CMediaSample::Reset() {
    m_lActual = m_cbBuffer;
    m_dwFlags = 0;
    DeleteMediaType(m_pMediaType);
    m_pMediaType = NULL;
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)) {
        *ppv = static_cast<IMediaSample *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return ULONG(InterlockedIncrement(&m_cRef)); }

// The allocator may free the sample as it takes it back: nothing of it is touched after.
STDMETHODIMP_(ULONG) CMediaSample::Release() {
    LONG n = InterlockedDecrement(&m_cRef);
    // At 0 the sample goes back to the free list instead of being deleted; the object itself is
    // destroyed only in FreeMemory.
    if (n == 0) m_pAllocator->Return(this);
    return ULONG(n);
}

STDMETHODIMP CMediaSample::GetPointer(BYTE **ppBuffer) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = m_pBuffer;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd) {
    if (!pTimeStart || !pTimeEnd) return E_POINTER;
    if (!(m_dwFlags & kTime)) return VFW_E_SAMPLE_TIME_NOT_SET;
    *pTimeStart = m_rtStart;
    // A start without a stop still succeeds, with a stop one unit later: start 500 gives 501.
    // Callers tell the made-up stop by VFW_S_NO_STOP_TIME.
    if (m_dwFlags & kStopTime) {
        *pTimeEnd = m_rtEnd;
        return S_OK;
    }
    *pTimeEnd = m_rtStart + 1;
    return VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd) {
    // Both flags go first, so a NULL start clears the times even if a stop is given, and a start
    // alone leaves no stale stop valid. kStopTime is thus never set without kTime.
    m_dwFlags &= ~DWORD(kTime | kStopTime);
    if (!pTimeStart) return S_OK;
    m_rtStart = *pTimeStart;
    m_dwFlags |= kTime;
    if (pTimeEnd) {
        m_rtEnd = *pTimeEnd;
        m_dwFlags |= kStopTime;
    }
    return S_OK;
}

// S_FALSE is a success code too: callers must compare with S_OK, not use SUCCEEDED. The same holds
// for the two below.
STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & kSync) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & kPreroll) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::IsDiscontinuity() { return (m_dwFlags & kDiscontinuity) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL b) {
    m_dwFlags = b ? (m_dwFlags | kSync) : (m_dwFlags & ~DWORD(kSync));
    return S_OK;
}
STDMETHODIMP CMediaSample::SetPreroll(BOOL b) {
    m_dwFlags = b ? (m_dwFlags | kPreroll) : (m_dwFlags & ~DWORD(kPreroll));
    return S_OK;
}
STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL b) {
    m_dwFlags = b ? (m_dwFlags | kDiscontinuity) : (m_dwFlags & ~DWORD(kDiscontinuity));
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG lLen) {
    // A length of 0 is allowed; a refused length leaves the earlier one in place.
    if (lLen < 0 || lLen > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
    m_lActual = lLen;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE **ppMediaType) {
    if (!ppMediaType) return E_POINTER;
    *ppMediaType = NULL;
    // S_FALSE with a NULL pointer means no type is attached. Otherwise the caller gets a deep copy
    // of its own, to be freed with DeleteMediaType.
    if (!m_pMediaType) return S_FALSE;
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE *pMediaType) {
    // The copy is made before the old type is freed, so running out of memory leaves the sample's
    // type unchanged. NULL removes the type.
    AM_MEDIA_TYPE *pCopy = NULL;
    if (pMediaType) {
        pCopy = CreateMediaType(pMediaType);
        if (!pCopy) return E_OUTOFMEMORY;
    }
    DeleteMediaType(m_pMediaType);
    m_pMediaType = pCopy;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) {
    if (!pTimeStart || !pTimeEnd) return E_POINTER;
    if (!(m_dwFlags & kMediaTime)) return VFW_E_MEDIA_TIME_NOT_SET;
    *pTimeStart = m_llMediaStart;
    *pTimeEnd = m_llMediaEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) {
    if (!pTimeStart) {
        m_dwFlags &= ~DWORD(kMediaTime);
        return S_OK;
    }
    // Unlike SetTime, a start needs its stop here; on this failure the earlier media times stay
    // valid.
    if (!pTimeEnd) return E_POINTER;
    m_llMediaStart = *pTimeStart;
    m_llMediaEnd = *pTimeEnd;
    m_dwFlags |= kMediaTime;
    return S_OK;
}

// CMemAllocator

CMemAllocator::CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *phr)
    : CUnknown(pName, pUnk, phr), m_cWaiters(0), m_bPropertiesSet(false), m_bCommitted(false), m_bFlushing(false),
      m_cOut(0), m_cRunOut(0), m_lRun(0), m_pMemory(NULL), m_ppSamples(NULL), m_pFree(NULL) {
    ZeroMemory(&m_props, sizeof(m_props));
}

// Every sample out holds a reference on the allocator, so none is out by now.
CMemAllocator::~CMemAllocator() { FreeMemory(); }

CMemAllocator *CMemAllocator::Of(IMemAllocator *pAllocator) {
    if (!pAllocator) return NULL;
    void *pv = NULL;
    if (FAILED(pAllocator->QueryInterface(IID_CMemAllocatorSelf, &pv)) || !pv) return NULL;
    CMemAllocator *p = static_cast<CMemAllocator *>(pv);
    p->Release();
    return p;
}

STDMETHODIMP CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMemAllocator)) return GetInterface(static_cast<IMemAllocator *>(this), ppv);
    // The pointer given out is of the class itself, not of an interface base, because Of casts the
    // void pointer straight back to CMemAllocator.
    if (IsEqualIID(riid, IID_CMemAllocatorSelf)) {
        NonDelegatingAddRef();
        *ppv = this;
        return S_OK;
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual) {
    if (!pRequest || !pActual) return E_POINTER;
    const LONG align = pRequest->cbAlign;
    // A power of two has one bit set, so 16 & 15 is 0 while 12 & 11 is 8. Commit's address mask
    // relies on this.
    if (align <= 0 || (align & (align - 1))) return VFW_E_BADALIGN;
    CAutoLock lock(&m_csLock);
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    // Decommitted is not enough: the FreeMemory below would delete samples that are still held.
    if (m_cOut > 0) return VFW_E_BUFFERS_OUTSTANDING;
    ALLOCATOR_PROPERTIES granted = *pRequest;
    if (granted.cBuffers < 1) granted.cBuffers = 1;
    if (granted.cbBuffer < 1) granted.cbBuffer = 1;
    if (granted.cbPrefix < 0) granted.cbPrefix = 0;
    // Each buffer with its prefix starts on the alignment; the rounding is the buffer's.
    LONGLONG whole = (LONGLONG(granted.cbPrefix) + granted.cbBuffer + align - 1) / align * align;
    // The sums are 64-bit, and whole is checked first, so the product cannot overflow. Past this
    // test, whole and the total of all buffers fit a LONG.
    if (whole > LONG_MAX || whole * granted.cBuffers > LONG_MAX) return E_OUTOFMEMORY;
    // For cbBuffer 1000, cbPrefix 4 and alignment 16, whole is 1008 and the granted cbBuffer is
    // 1004.
    granted.cbBuffer = LONG(whole) - granted.cbPrefix;
    // Memory of other properties from an earlier commit goes now.
    FreeMemory();
    // Must follow FreeMemory, which counts the old samples by the old m_props.cBuffers.
    m_props = granted;
    m_bPropertiesSet = true;
    *pActual = granted;
    return S_OK;
}

STDMETHODIMP CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES *pProps) {
    if (!pProps) return E_POINTER;
    CAutoLock lock(&m_csLock);
    *pProps = m_props;
    return S_OK;
}

STDMETHODIMP CMemAllocator::Commit() {
    CAutoLock lock(&m_csLock);
    if (!m_bPropertiesSet) return VFW_E_SIZENOTSET;
    // Done before the early return, so a Commit ends flushing even when already committed.
    m_bFlushing = false;
    if (m_bCommitted) return S_OK;
    // A decommit whose samples are still out keeps the memory, and they come back to it.
    if (!m_pMemory) {
        const LONG whole = m_props.cbPrefix + m_props.cbBuffer;
        // The extra cbAlign - 1 bytes leave room to move the first buffer up to a boundary: with
        // alignment 16, a block at an address ending in 8 starts its buffers 8 bytes in.
        const size_t bytes = size_t(whole) * size_t(m_props.cBuffers) + size_t(m_props.cbAlign) - 1;
        m_pMemory = new (std::nothrow) BYTE[bytes];
        // The trailing () zeroes the array, so FreeMemory can delete every entry even when the
        // loop below stops halfway.
        m_ppSamples = new (std::nothrow) CMediaSample *[size_t(m_props.cBuffers)]();
        if (!m_pMemory || !m_ppSamples) {
            FreeMemory();
            return E_OUTOFMEMORY;
        }
        const UINT_PTR align = UINT_PTR(m_props.cbAlign);
        BYTE *p = reinterpret_cast<BYTE *>((reinterpret_cast<UINT_PTR>(m_pMemory) + align - 1) & ~(align - 1));
        // As whole is a multiple of the alignment, each further step stays on a boundary.
        for (LONG i = 0; i < m_props.cBuffers; i++, p += whole) {
            CMediaSample *s = new (std::nothrow) CMediaSample(this, p + m_props.cbPrefix, m_props.cbBuffer);
            if (!s) {
                FreeMemory();
                return E_OUTOFMEMORY;
            }
            m_ppSamples[i] = s;
            s->m_pNextFree = m_pFree;
            m_pFree = s;
        }
    }
    m_bCommitted = true;
    return S_OK;
}

STDMETHODIMP CMemAllocator::Decommit() {
    CAutoLock lock(&m_csLock);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = false;
    // With samples still out, the memory stays, and the Return of the last one frees it.
    if (m_cOut == 0) FreeMemory();
    if (m_cWaiters) m_cvChanged.WakeAll();
    return S_OK;
}

void CMemAllocator::FreeMemory() {
    if (m_ppSamples) {
        for (LONG i = 0; i < m_props.cBuffers; i++) delete m_ppSamples[i];
        delete[] m_ppSamples;
        m_ppSamples = NULL;
    }
    delete[] m_pMemory;
    m_pMemory = NULL;
    m_pFree = NULL;
}

STDMETHODIMP CMemAllocator::GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *, REFERENCE_TIME *, DWORD dwFlags) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = NULL;
    CMediaSample *s;
    {
        CAutoLock lock(&m_csLock);
        for (;;) {
            // Tested before the free list, which may still hold samples after a decommit while
            // others are out.
            if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
            if (m_pFree) break;
            if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            // After a wake everything is tested again: WakeAll wakes all waiters, and another
            // thread may have taken the sample first.
            m_cWaiters++;
            m_cvChanged.Wait(&m_csLock, INFINITE);
            m_cWaiters--;
        }
        s = m_pFree;
        m_pFree = s->m_pNextFree;
        s->m_bOut = true;
        s->m_lRun = m_lRun;
        m_cOut++;
        m_cRunOut++;
    }
    // The sample's reference on its allocator: the memory it points into lives as long.
    NonDelegatingAddRef();
    s->Reset();
    // Set, not incremented: this one reference is the caller's.
    s->m_cRef = 1;
    *ppBuffer = s;
    return S_OK;
}

STDMETHODIMP CMemAllocator::ReleaseBuffer(IMediaSample *pBuffer) {
    if (!pBuffer) return E_POINTER;
    {
        CAutoLock lock(&m_csLock);
        bool ours = false;
        for (LONG i = 0; m_ppSamples && i < m_props.cBuffers && !ours; i++)
            ours = static_cast<IMediaSample *>(m_ppSamples[i]) == pBuffer;
        // The cast is reached only after a pointer match, so a foreign sample is never
        // dereferenced. One that is already on the free list is refused as well.
        if (!ours || !static_cast<CMediaSample *>(pBuffer)->m_bOut) return E_INVALIDARG;
    }
    Return(static_cast<CMediaSample *>(pBuffer));
    return S_OK;
}

void CMemAllocator::Return(CMediaSample *pSample) {
    {
        // The inner scope drops the lock before the release below, which may destroy the allocator
        // and m_csLock with it.
        CAutoLock lock(&m_csLock);
        pSample->m_bOut = false;
        pSample->m_pNextFree = m_pFree;
        m_pFree = pSample;
        m_cOut--;
        // NewRun has already dropped samples of earlier runs from m_cRunOut. If two are out when
        // it is called, their return takes m_cOut from 2 to 0 and leaves m_cRunOut at 0 instead of
        // -2.
        if (pSample->m_lRun == m_lRun) m_cRunOut--;
        // This deletes pSample too, so nothing may use it from here on.
        if (!m_bCommitted && m_cOut == 0) FreeMemory();
        if (m_cWaiters) m_cvChanged.WakeAll();
    }
    // The reference taken in GetBuffer; it may be the last.
    NonDelegatingRelease();
}

void CMemAllocator::NewRun() {
    CAutoLock lock(&m_csLock);
    // Samples still out keep their old m_lRun and stay counted in m_cOut, so they still hold the
    // memory.
    m_lRun++;
    m_cRunOut = 0;
}

LONG CMemAllocator::Outstanding() {
    CAutoLock lock(&m_csLock);
    return m_cRunOut;
}

REFERENCE_TIME CMemAllocator::OutstandingDuration() {
    CAutoLock lock(&m_csLock);
    REFERENCE_TIME total = 0;
    for (LONG i = 0; m_ppSamples && i < m_props.cBuffers; i++) {
        const CMediaSample *s = m_ppSamples[i];
        // Samples without a stop time, or with a stop not after the start, add nothing. Stamps 0
        // to 400 and 400 to 800 give 800.
        if (s->m_bOut && s->m_lRun == m_lRun && (s->m_dwFlags & CMediaSample::kStopTime) && s->m_rtEnd > s->m_rtStart)
            total += s->m_rtEnd - s->m_rtStart;
    }
    return total;
}

HRESULT CMemAllocator::WaitForSamplesBack(DWORD dwMs) {
    // Taken before the lock, so time spent waiting for the lock counts against dwMs.
    const DWORD begun = GetTickCount();
    CAutoLock lock(&m_csLock);
    for (;;) {
        // Tested first: a run that is fully back gives S_OK even when decommitted or flushing.
        if (m_cRunOut == 0) return S_OK;
        if (!m_bCommitted || m_bFlushing) return VFW_E_WRONG_STATE;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        const DWORD spent = GetTickCount() - begun;
        if (spent >= dwMs) return VFW_E_TIMEOUT;
        m_cWaiters++;
        // Waits only for what is left, 70 of 100 ms after 30, so repeated wakes do not stretch the
        // limit. The result is not needed, as the loop tests the time itself.
        m_cvChanged.Wait(&m_csLock, dwMs - spent);
        m_cWaiters--;
    }
}

void CMemAllocator::SetFlushing(BOOL bFlushing) {
    CAutoLock lock(&m_csLock);
    m_bFlushing = bFlushing != FALSE;
    // Threads in GetBuffer wake as well, but they do not look at m_bFlushing and wait on if no
    // sample is free.
    if (m_cWaiters) m_cvChanged.WakeAll();
}
