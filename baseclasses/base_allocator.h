// CMemAllocator, the memory allocator of the base classes, and CMediaSample, its
// buffers. Its waits and wakes are a critical section and a condition variable, which
// stay inside the process; it counts the samples it has handed out, so that a source
// can learn when downstream has given every one of them back.
#ifndef SARVEL_BASECLASSES_ALLOCATOR_H
#define SARVEL_BASECLASSES_ALLOCATOR_H

#include <windows.h>
#include <strmif.h>

#include "base_locks.h"
#include "base_unknown.h"

class CMemAllocator;

// One buffer of a CMemAllocator; its last Release gives it back.
class CMediaSample : public IMediaSample {
public:
    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE **ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd) override;
    STDMETHODIMP SetTime(REFERENCE_TIME *pTimeStart, REFERENCE_TIME *pTimeEnd) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG lLen) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE **ppMediaType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE *pMediaType) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) override;
    STDMETHODIMP SetMediaTime(LONGLONG *pTimeStart, LONGLONG *pTimeEnd) override;

private:
    friend class CMemAllocator;
    CMediaSample(CMemAllocator *pAllocator, BYTE *pBuffer, LONG cbBuffer);
    virtual ~CMediaSample();
    // As handed out: no times, flags or type, the whole buffer as its data.
    void Reset();

    enum Flags { kSync = 1, kPreroll = 2, kDiscontinuity = 4, kTime = 8, kStopTime = 16, kMediaTime = 32 };
    CMemAllocator *const m_pAllocator;
    BYTE *const m_pBuffer;
    const LONG m_cbBuffer;
    LONG m_lActual;
    DWORD m_dwFlags;
    REFERENCE_TIME m_rtStart, m_rtEnd;
    LONGLONG m_llMediaStart, m_llMediaEnd;
    AM_MEDIA_TYPE *m_pMediaType;  // a type change, or NULL
    volatile LONG m_cRef;
    bool m_bOut;                  // handed out and not back yet; under the allocator's lock
    LONG m_lRun;                  // the allocator's run when it was handed out
    CMediaSample *m_pNextFree;
};

class CMemAllocator : public CUnknown, public IMemAllocator {
public:
    CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *phr);
    ~CMemAllocator() override;

    // The CMemAllocator behind an allocator interface, or NULL for another allocator.
    // No reference is added: the caller's own keeps the object.
    static CMemAllocator *Of(IMemAllocator *pAllocator);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IMemAllocator. SetProperties grants at least one buffer of one byte and rounds
    // each buffer with its prefix up to the alignment, a power of two. GetBuffer waits
    // while none is free (VFW_E_TIMEOUT at once with AM_GBF_NOWAIT), and answers
    // VFW_E_NOT_COMMITTED once decommitted. The memory goes when decommitted and every
    // sample is back.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES *pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample **ppBuffer, REFERENCE_TIME *pStartTime, REFERENCE_TIME *pEndTime,
                           DWORD dwFlags) override;
    // Only for this allocator's own samples, whose last Release calls it.
    STDMETHODIMP ReleaseBuffer(IMediaSample *pBuffer) override;

    // Beyond IMemAllocator, for the source that owns the allocator. A run is what the
    // source delivers from one start of its loop to the next; samples of an earlier run
    // that downstream still holds (a renderer whose flush keeps its queue) are not the
    // current run's.
    void NewRun();
    // The current run's samples handed out and not given back yet.
    LONG Outstanding();
    // The audio or video they carry: the total of their stamps (stop - start).
    REFERENCE_TIME OutstandingDuration();
    // Waits until every sample of the run is back (S_OK), until the allocator is
    // decommitted or flushing (VFW_E_WRONG_STATE), or for dwMs at most (VFW_E_TIMEOUT).
    HRESULT WaitForSamplesBack(DWORD dwMs);
    // While set, WaitForSamplesBack returns at once: the source is flushing downstream,
    // and what the waiter waited for belongs to a run that is being stopped.
    void SetFlushing(BOOL bFlushing);

private:
    friend class CMediaSample;
    void Return(CMediaSample *pSample);
    void FreeMemory();  // under m_csLock, with no sample out

    CCritSec m_csLock;
    CCondition m_cvChanged;  // a sample came back, or the state changed
    LONG m_cWaiters;         // threads in m_cvChanged.Wait
    ALLOCATOR_PROPERTIES m_props;
    bool m_bPropertiesSet;
    bool m_bCommitted;
    bool m_bFlushing;
    LONG m_cOut;     // samples out, of any run
    LONG m_cRunOut;  // of them, the current run's
    LONG m_lRun;
    BYTE *m_pMemory;
    CMediaSample **m_ppSamples;  // m_props.cBuffers of them while m_pMemory is
    CMediaSample *m_pFree;
};

#endif
