#include "streams.h"

// Until a stream sets them: an unknown length, which is also where streaming stops.
static const LONGLONG kUnknownLength = 0x3FFFFFFFFFFFFFFFLL;

// What this seeking implementation can do: seek to an absolute position, forwards and
// backwards, and report the stop position and the duration.
static const DWORD kSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                  AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                                  AM_SEEKING_CanGetDuration;

CSourceSeeking::CSourceSeeking(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *phr, CCritSec *pLock)
    : CUnknown(pName, pUnk),
      m_rtDuration(kUnknownLength),
      m_rtStart(0),
      m_rtStop(kUnknownLength),
      m_dRateSeeking(1.0),
      m_dwSeekingCaps(kSeekingCaps),
      m_pLock(pLock) {
    (void)phr;
}

STDMETHODIMP CSourceSeeking::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IMediaSeeking)) return GetInterface(static_cast<IMediaSeeking *>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSourceSeeking::GetCapabilities(DWORD *pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    *pCapabilities = m_dwSeekingCaps;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::CheckCapabilities(DWORD *pCapabilities) {
    if (!pCapabilities) return E_POINTER;
    return (*pCapabilities & ~m_dwSeekingCaps) ? S_FALSE : S_OK;
}

STDMETHODIMP CSourceSeeking::IsFormatSupported(const GUID *pFormat) {
    if (!pFormat) return E_POINTER;
    return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : S_FALSE;
}

STDMETHODIMP CSourceSeeking::QueryPreferredFormat(GUID *pFormat) {
    if (!pFormat) return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetTimeFormat(GUID *pFormat) {
    return QueryPreferredFormat(pFormat);
}

STDMETHODIMP CSourceSeeking::IsUsingTimeFormat(const GUID *pFormat) {
    return IsFormatSupported(pFormat);
}

STDMETHODIMP CSourceSeeking::SetTimeFormat(const GUID *pFormat) {
    if (!pFormat) return E_POINTER;
    return IsEqualGUID(*pFormat, TIME_FORMAT_MEDIA_TIME) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CSourceSeeking::GetDuration(LONGLONG *pDuration) {
    if (!pDuration) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pDuration = m_rtDuration;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetStopPosition(LONGLONG *pStop) {
    if (!pStop) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pStop = m_rtStop;
    return S_OK;
}

// The position of production belongs to the stream; the base does not know it.
STDMETHODIMP CSourceSeeking::GetCurrentPosition(LONGLONG *pCurrent) {
    (void)pCurrent;
    return E_NOTIMPL;
}

STDMETHODIMP CSourceSeeking::ConvertTimeFormat(LONGLONG *pTarget, const GUID *pTargetFormat, LONGLONG Source,
                                               const GUID *pSourceFormat) {
    if (!pTarget) return E_POINTER;
    // NULL means the current format, which is always media time.
    if (pTargetFormat && !IsEqualGUID(*pTargetFormat, TIME_FORMAT_MEDIA_TIME)) return E_INVALIDARG;
    if (pSourceFormat && !IsEqualGUID(*pSourceFormat, TIME_FORMAT_MEDIA_TIME)) return E_INVALIDARG;
    *pTarget = Source;
    return S_OK;
}

// Checks both flag words before anything changes, stores under the lock, then calls
// the hooks with the lock released: a start change may have to wait for the worker,
// which takes this lock to finish the buffer in hand. The change lock is held
// throughout, so that another thread's change neither moves the positions before this
// one's hook has read them nor starts its restart inside this one's.
STDMETHODIMP CSourceSeeking::SetPositions(LONGLONG *pCurrent, DWORD dwCurrentFlags, LONGLONG *pStop,
                                          DWORD dwStopFlags) {
    DWORD stopMode = dwStopFlags & AM_SEEKING_PositioningBitsMask;
    DWORD startMode = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;

    if (dwStopFlags) {
        if (!pStop) return E_POINTER;
        if (dwStopFlags & ~DWORD(AM_SEEKING_PositioningBitsMask)) return E_INVALIDARG;
    }
    // Without a positioning mode the start flags ask for no start change, whatever
    // else they carry (a graph manager may set AM_SEEKING_ReturnTime alone).
    if (startMode) {
        if (!pCurrent) return E_POINTER;
        if (startMode != AM_SEEKING_AbsolutePositioning && startMode != AM_SEEKING_RelativePositioning)
            return E_INVALIDARG;
    }

    CAutoLock change(&m_ChangeLock);
    {
        CAutoLock lock(m_pLock);
        if (startMode == AM_SEEKING_AbsolutePositioning)
            m_rtStart = *pCurrent;
        else if (startMode == AM_SEEKING_RelativePositioning)
            m_rtStart += *pCurrent;

        if (stopMode == AM_SEEKING_AbsolutePositioning)
            m_rtStop = *pStop;
        else if (stopMode == AM_SEEKING_IncrementalPositioning)
            m_rtStop = m_rtStart + *pStop;
        else if (stopMode == AM_SEEKING_RelativePositioning)
            m_rtStop += *pStop;
    }

    HRESULT hrStop = S_OK, hrStart = S_OK;
    if (stopMode) hrStop = ChangeStop();
    if (startMode) hrStart = ChangeStart();
    if (startMode) return hrStart;
    if (stopMode) return hrStop;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetPositions(LONGLONG *pCurrent, LONGLONG *pStop) {
    if (pCurrent) *pCurrent = m_rtStart;
    if (pStop) *pStop = m_rtStop;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetAvailable(LONGLONG *pEarliest, LONGLONG *pLatest) {
    if (pEarliest) *pEarliest = 0;
    if (pLatest) {
        CAutoLock lock(m_pLock);
        *pLatest = m_rtDuration;
    }
    return S_OK;
}

STDMETHODIMP CSourceSeeking::SetRate(double dRate) {
    CAutoLock change(&m_ChangeLock);
    {
        CAutoLock lock(m_pLock);
        m_dRateSeeking = dRate;
    }
    return ChangeRate();
}

STDMETHODIMP CSourceSeeking::GetRate(double *pdRate) {
    if (!pdRate) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pdRate = m_dRateSeeking;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetPreroll(LONGLONG *pPreroll) {
    if (!pPreroll) return E_POINTER;
    *pPreroll = 0;
    return S_OK;
}
