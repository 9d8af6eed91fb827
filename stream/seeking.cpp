// IMediaSeeking overrides: the current position and the restart on a new start.
#include "mp3stream.h"

STDMETHODIMP CMP3AudioSourceStream::GetCurrentPosition(LONGLONG *pCurrent) {
    if (!pCurrent) return E_POINTER;
    CAutoLock fillLock(&m_csFill);
    *pCurrent = m_rtNextSample;
    return S_OK;
}

// One sequence, one place: set the position, flush downstream (which unblocks a
// worker waiting in a delivery or for a buffer), stop the loop, end the flush and
// start a new loop, which announces the segment and resynchronises the decoder.
HRESULT CMP3AudioSourceStream::ChangeStart() {
    {
        CAutoLock seekingLock(&m_csSeeking);
        CAutoLock fillLock(&m_csFill);
        m_rtNextSample = m_rtStampBase = m_rtStart;
    }
    if (ThreadExists()) {
        DeliverBeginFlush();
        CallWorker(CMD_STOP);
        DeliverEndFlush();
        CallWorker(CMD_RUN);
    }
    return S_OK;
}

// A new stop is read by the next fill; a new rate only travels with the next segment.
HRESULT CMP3AudioSourceStream::ChangeStop() { return S_OK; }

HRESULT CMP3AudioSourceStream::ChangeRate() { return S_OK; }
