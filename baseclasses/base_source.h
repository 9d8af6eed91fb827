// CSource, a filter whose pins are CSourceStream objects, and CSourceStream, an output
// pin with a worker thread that fills and delivers samples.
#ifndef SARVEL_BASECLASSES_SOURCE_H
#define SARVEL_BASECLASSES_SOURCE_H

#include <windows.h>
#include <strmif.h>

#include "base_filter.h"
#include "base_locks.h"
#include "base_mediatype.h"
#include "base_pin.h"
#include "base_thread.h"

class CSourceStream;

class CSource : public CBaseFilter {
public:
    CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT *phr);
    CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid);
    // Deletes the pins (each removes itself from the array).
    ~CSource() override;

    // Under m_cStateLock.
    int GetPinCount() override;
    CBasePin *GetPin(int n) override;

    CCritSec *pStateLock() { return &m_cStateLock; }

    // Called by the CSourceStream constructor and destructor. A pin that AddPin could
    // not enter (no memory for the array) is kept on a list of its own instead, so that
    // the filter still deletes it; RemovePin takes a pin off either.
    HRESULT AddPin(CSourceStream *pStream);
    HRESULT RemovePin(CSourceStream *pStream);

    // By pin Id (the pin's name).
    STDMETHODIMP FindPin(LPCWSTR Id, IPin **ppPin) override;
    // The pin's index, or -1.
    int FindPinNumber(IPin *iPin);

protected:
    int m_iPins;
    CSourceStream **m_paStreams;
    CSourceStream *m_pRefused;  // pins AddPin could not enter, linked by m_pNextRefused
    CCritSec m_cStateLock;  // the filter's lock and its pins'
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
public:
    // Enters the pin in pms's pin array. *phr, S_OK on entry as a rule, keeps any failure
    // set before (by the caller or the bases); E_OUTOFMEMORY when the array could not
    // grow, and the filter still owns the pin. The pin's lock is the filter's state lock.
    CSourceStream(LPCTSTR pObjectName, HRESULT *phr, CSource *pms, LPCWSTR pName);
    // Removes the pin from the filter's pin array.
    ~CSourceStream() override;

protected:
    // Worker hooks. FillBuffer: S_OK to deliver the sample, S_FALSE for the end of
    // the stream, an error to end it with EC_ERRORABORT.
    virtual HRESULT FillBuffer(IMediaSample *pSamp) = 0;
    virtual HRESULT OnThreadCreate() { return NOERROR; }
    virtual HRESULT OnThreadDestroy() { return NOERROR; }
    virtual HRESULT OnThreadStartPlay() { return NOERROR; }
    // Obtains, fills and delivers samples until a command arrives or the stream ends.
    virtual HRESULT DoBufferProcessingLoop();

public:
    // The pin's single type; E_UNEXPECTED unless overridden.
    virtual HRESULT GetMediaType(CMediaType *pMediaType) { (void)pMediaType; return E_UNEXPECTED; }

    // CBasePin: start the worker when the filter leaves the stopped state, stop it
    // when the filter returns to it; Run wakes an end of stream that waits for it.
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT Run(REFERENCE_TIME tStart) override;

    // The commands of the worker's handshake.
    enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
    HRESULT Init() { return CallWorker(CMD_INIT); }
    HRESULT Exit() { return CallWorker(CMD_EXIT); }
    HRESULT Run() { return CallWorker(CMD_RUN); }
    HRESULT Pause() { return CallWorker(CMD_PAUSE); }
    HRESULT Stop() { return CallWorker(CMD_STOP); }
    // CMD_RUN, and then waits until the run it starts has settled its first buffer: the
    // buffer is filled (and about to be delivered), or the stream has ended (its end of
    // stream delivered), or the run has left for the next command. The command's result.
    HRESULT RunSettled();

    // CBasePin: one type, from GetMediaType(CMediaType *), under the state lock.
    HRESULT CheckMediaType(const CMediaType *pMediaType) override;
    HRESULT GetMediaType(int iPosition, CMediaType *pMediaType) override;

    // IPin
    STDMETHODIMP QueryId(LPWSTR *Id) override;

protected:
    Command GetRequest() { return Command(CAMThread::GetRequest()); }
    BOOL CheckRequest(Command *pCom) { return CAMThread::CheckRequest(reinterpret_cast<DWORD *>(pCom)); }

    // CAMThread
    DWORD ThreadProc() override;

    // Before the end of stream: waits until downstream has given back every sample of
    // our own allocator, and after a delivery while paused for this filter to run,
    // each within a bound (source.cpp). FALSE when the run is being stopped instead (a
    // flush, a decommit, a command), and no end of stream is to follow.
    BOOL WaitForDownstream(bool bDelivered, LONG lRunsAtStart);
    // Beyond the audio still out: what a renderer may take to give its last sample
    // back once the audio is played (a device period or two, the scheduler).
    static const DWORD kEndOfStreamMarginMs = 500;

    CSource *m_pFilter;  // the parent filter
    friend class CSource;
    CSourceStream *m_pNextRefused = NULL;  // on the filter's m_pRefused list

private:
    // Sets m_evSettled once in a run.
    void Settle();
    // Set by the worker when a run has settled its first buffer (see RunSettled); reset
    // by RunSettled before it sends the command.
    CAMEvent m_evSettled;
    bool m_bRunSettled = false;  // the worker's: m_evSettled set in this run
    volatile LONG m_lRuns = 0;   // Run calls so far
    CAMEvent m_evRan;            // auto reset: set by every Run
};

#endif
