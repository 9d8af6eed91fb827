// CAMThread: a worker thread with a command handshake. The host side sends a command
// with CallWorker, which blocks until the worker answers with Reply; the worker takes
// commands with GetRequest (blocking) or CheckRequest (a look without waiting).
#ifndef SARVEL_BASECLASSES_THREAD_H
#define SARVEL_BASECLASSES_THREAD_H

#include <windows.h>

#include "base_locks.h"

class CAMThread {
public:
    // The thread procedure, run on the worker in COM's multithreaded apartment.
    virtual DWORD ThreadProc() = 0;
    virtual ~CAMThread();

    explicit CAMThread(HRESULT *phr = NULL);
    CAMThread(const CAMThread &) = delete;
    CAMThread &operator=(const CAMThread &) = delete;

    // Starts the worker; FALSE when one exists already or it cannot be started.
    BOOL Create();
    // Sends dwParam and waits for the worker's Reply, whose value it returns;
    // E_FAIL when there is no worker. Calls from several threads are serialised.
    DWORD CallWorker(DWORD dwParam);
    // Waits for the next command and returns it; it stays pending until Reply.
    DWORD GetRequest();
    // TRUE, with the command in *pParam (if given), when one is pending.
    BOOL CheckRequest(DWORD *pParam);
    // Answers the pending command; CallWorker returns dw.
    void Reply(DWORD dw);
    BOOL ThreadExists() const { return m_hThread != NULL; }
    // Waits for the worker to end and forgets it.
    void Close();

    HANDLE GetRequestHandle() const { return m_EventSend; }
    DWORD GetRequestParam() const { return m_dwParam; }

    CCritSec m_AccessLock;  // one command at a time
    CCritSec m_WorkerLock;  // creation and closing of the worker

protected:
    static DWORD WINAPI InitialThreadProc(LPVOID pv);

    HANDLE m_hThread;
    CAMEvent m_EventSend;      // manual reset: set while a command is pending
    CAMEvent m_EventComplete;  // auto reset: the worker has replied
    // Nonzero while a command is pending, like m_EventSend, but read without a system
    // call: CheckRequest runs once per sample, and a zero-timeout wait on the event is
    // a round trip to Wine's server. Set before the event, cleared before its reset.
    volatile LONG m_lPending;
    void ClearRequest();  // withdraws the pending command: flag and event
    DWORD m_dwParam;
    DWORD m_dwReturnVal;
};

#endif
