// IMediaSeeking overrides: the current position and the restart on a new start.
#include "mp3stream.h"

STDMETHODIMP CMP3AudioSourceStream::GetCurrentPosition(LONGLONG *pCurrent) {
    if (!pCurrent) return E_POINTER;
    CAutoLock fillLock(&m_csFill);
    *pCurrent = NextSampleTime();
    return S_OK;
}

// One sequence, one place: flush downstream (which unblocks a worker waiting in a
// delivery or for a buffer), stop the loop, set the position, end the flush and start
// a new loop, which announces the segment and resynchronises the decoder. The position
// is set only once the worker has stopped: a fill that runs during the flush would
// otherwise move it on, and the new run would begin one buffer late. The whole
// sequence is one critical section (the seeking base's change lock, which SetPositions
// holds already): a second thread's start change waits until this run has begun,
// instead of flushing, stopping or resetting inside it. It returns once the new run has
// settled its first buffer, so that the end of a run with no audio is downstream before
// the caller goes on (a graph manager runs the graph again next).
HRESULT CMP3AudioSourceStream::ChangeStart() {
    CAutoLock change(&m_ChangeLock);
    if (ThreadExists()) {
        DeliverBeginFlush();
        CallWorker(CMD_STOP);
        ResetPosition();
        DeliverEndFlush();
        RunSettled();
    } else {
        ResetPosition();
    }
    return S_OK;
}

// A new stop is read by the next fill; a new rate only travels with the next segment.
HRESULT CMP3AudioSourceStream::ChangeStop() { return S_OK; }

HRESULT CMP3AudioSourceStream::ChangeRate() { return S_OK; }
