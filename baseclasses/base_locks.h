// Critical sections and events.
#ifndef SARVEL_BASECLASSES_LOCKS_H
#define SARVEL_BASECLASSES_LOCKS_H

#include <windows.h>

// A re-entrant lock: the thread that holds it may take it again.
class CCritSec {
public:
    CCritSec() { InitializeCriticalSection(&m_CritSec); }
    ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
    CCritSec(const CCritSec &) = delete;
    CCritSec &operator=(const CCritSec &) = delete;

    void Lock() { EnterCriticalSection(&m_CritSec); }
    void Unlock() { LeaveCriticalSection(&m_CritSec); }

private:
    friend class CCondition;
    CRITICAL_SECTION m_CritSec;
};

// A condition variable over a CCritSec. Its waits and wakes stay inside the process:
// Wine runs them without a call to its server, which every wait on or signal of a
// kernel object (an event, a semaphore) costs.
class CCondition {
public:
    CCondition() { InitializeConditionVariable(&m_cv); }
    CCondition(const CCondition &) = delete;
    CCondition &operator=(const CCondition &) = delete;

    // With pLock held once: releases it while waiting and holds it again on return.
    // FALSE when dwMs passed first. A wake may also come without a WakeAll: callers
    // test their condition again.
    BOOL Wait(CCritSec *pLock, DWORD dwMs) { return SleepConditionVariableCS(&m_cv, &pLock->m_CritSec, dwMs); }
    void WakeAll() { WakeAllConditionVariable(&m_cv); }

private:
    CONDITION_VARIABLE m_cv;
};

// Holds a CCritSec for the life of the guard.
class CAutoLock {
public:
    explicit CAutoLock(CCritSec *plock) : m_pLock(plock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock &) = delete;
    CAutoLock &operator=(const CAutoLock &) = delete;

protected:
    CCritSec *m_pLock;
};

// A Win32 event; auto-reset unless asked for manual reset.
class CAMEvent {
public:
    explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT *phr = NULL);
    ~CAMEvent();
    CAMEvent(const CAMEvent &) = delete;
    CAMEvent &operator=(const CAMEvent &) = delete;

    operator HANDLE() const { return m_hEvent; }
    void Set() { SetEvent(m_hEvent); }
    void Reset() { ResetEvent(m_hEvent); }
    BOOL Wait(DWORD dwTimeout = INFINITE) {
        return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0;
    }
    BOOL Check() { return Wait(0); }

protected:
    HANDLE m_hEvent;
};

#endif
