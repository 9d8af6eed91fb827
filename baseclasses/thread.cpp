#include "streams.h"

CAMThread::CAMThread(HRESULT *phr)
    : m_hThread(NULL), m_EventSend(TRUE, phr), m_EventComplete(FALSE, phr), m_lPending(0), m_dwParam(0), m_dwReturnVal(0) {}

CAMThread::~CAMThread() {
    Close();
}

// The worker lives in COM's multithreaded apartment, without OLE1 DDE.
DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv) {
    CAMThread *pThread = static_cast<CAMThread *>(pv);
    HRESULT hrCo = CoInitializeEx(NULL, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE);
    DWORD result = pThread->ThreadProc();
    if (SUCCEEDED(hrCo)) CoUninitialize();
    return result;
}

BOOL CAMThread::Create() {
    CAutoLock lock(&m_WorkerLock);
    if (ThreadExists()) return FALSE;
    DWORD id;
    m_hThread = CreateThread(NULL, 0, InitialThreadProc, this, 0, &id);
    return m_hThread != NULL;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExists()) return DWORD(E_FAIL);
    // A completion left by a worker that replied and then ended is not this call's.
    m_EventComplete.Reset();
    m_dwParam = dwParam;
    // A full barrier: a worker that sees the flag also sees m_dwParam.
    InterlockedExchange(&m_lPending, 1);
    m_EventSend.Set();
    // The reply, or the end of the thread: a worker that has left without answering
    // must not hang its caller.
    HANDLE handles[2] = {m_EventComplete, m_hThread};
    DWORD w = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (w != WAIT_OBJECT_0) {
        ClearRequest();
        return DWORD(E_FAIL);
    }
    return m_dwReturnVal;
}

DWORD CAMThread::GetRequest() {
    m_EventSend.Wait(INFINITE);
    return m_dwParam;
}

// The flag runs ahead of the event only between CallWorker's two stores, and a look
// that misses a command there sees it on the next one: nothing is lost.
BOOL CAMThread::CheckRequest(DWORD *pParam) {
    if (InterlockedCompareExchange(&m_lPending, 0, 0) == 0) return FALSE;
    if (pParam) *pParam = m_dwParam;
    return TRUE;
}

// The request is withdrawn before the reply is signalled: the next CallWorker cannot
// post another until this one's caller has returned and freed m_AccessLock.
void CAMThread::Reply(DWORD dw) {
    m_dwReturnVal = dw;
    ClearRequest();
    m_EventComplete.Set();
}

// The flag before the event, the reverse of CallWorker: see m_lPending.
void CAMThread::ClearRequest() {
    InterlockedExchange(&m_lPending, 0);
    m_EventSend.Reset();
}

// Under the senders' lock too: a CallWorker on another thread must never wait on a
// handle that is being closed (and may be reused for the next worker).
void CAMThread::Close() {
    CAutoLock access(&m_AccessLock);
    CAutoLock lock(&m_WorkerLock);
    if (!m_hThread) return;
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = NULL;
}
