// CSourceSeeking: IMediaSeeking for a source pin in media time, with start, stop and
// rate under a lock that the derived class supplies, and three hooks it implements.
#ifndef SARVEL_BASECLASSES_SEEKING_H
#define SARVEL_BASECLASSES_SEEKING_H

#include <windows.h>
#include <strmif.h>

#include "base_locks.h"
#include "base_reftime.h"
#include "base_unknown.h"

class CSourceSeeking : public IMediaSeeking, public CUnknown {
public:
    DECLARE_IUNKNOWN

    // IMediaSeeking, then IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD *pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD *pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID *pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID *pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID *pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID *pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID *pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG *pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG *pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG *pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat, LONGLONG Source,
                                   const GUID *pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop,
                              DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG *pCurrent, LONGLONG *pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double *pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG *pPreroll) override;

protected:
    // pUnk: the IUnknown this interface delegates to (the pin). pLock: the seeking
    // lock, owned by the derived class.
    CSourceSeeking(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *phr, CCritSec *pLock);

    // Called after a change, with no lock held.
    virtual HRESULT ChangeStart() = 0;
    virtual HRESULT ChangeStop() = 0;
    virtual HRESULT ChangeRate() = 0;

    CRefTime m_rtDuration;   // length of the stream
    CRefTime m_rtStart;      // where streaming starts
    CRefTime m_rtStop;       // where streaming stops
    double m_dRateSeeking;
    DWORD m_dwSeekingCaps;
    CCritSec *m_pLock;
    // Held from the store of a change to the end of its hook, so that the changes of
    // several threads come one after another, each with its own positions; never taken
    // by the worker, which needs m_pLock while a hook waits for it.
    CCritSec m_ChangeLock;
};

#endif
