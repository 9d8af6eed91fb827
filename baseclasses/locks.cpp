/*
 * Wraps a Win32 event that starts unsignalled and is closed with its object.
 */
#include "streams.h"

CAMEvent::CAMEvent(BOOL fManualReset, HRESULT *phr)
    : m_hEvent(CreateEventW(NULL, fManualReset, FALSE, NULL)) {
    if (!m_hEvent && phr) *phr = HRESULT_FROM_WIN32(GetLastError());
}

CAMEvent::~CAMEvent() {
    if (m_hEvent) CloseHandle(m_hEvent);
}
