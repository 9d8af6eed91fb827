// CRefTime: a REFERENCE_TIME (100-ns units) with the conversions filter code expects.
// It converts to and from REFERENCE_TIME implicitly and defines no binary arithmetic
// of its own, so mixed expressions use the built-in 64-bit operators unambiguously.
#ifndef SARVEL_BASECLASSES_REFTIME_H
#define SARVEL_BASECLASSES_REFTIME_H

#include <windows.h>
#include <strmif.h>

#ifndef MAX_TIME
#define MAX_TIME 0x7FFFFFFFFFFFFFFFLL
#endif

const LONGLONG UNITS = 10000000;   // 100-ns units per second
const LONGLONG MILLISECONDS = 10000; // 100-ns units per millisecond

class CRefTime {
public:
    REFERENCE_TIME m_time;

    CRefTime() : m_time(0) {}
    CRefTime(REFERENCE_TIME rt) : m_time(rt) {}
    CRefTime &operator=(REFERENCE_TIME rt) { m_time = rt; return *this; }
    operator REFERENCE_TIME() const { return m_time; }
    CRefTime &operator+=(REFERENCE_TIME rt) { m_time += rt; return *this; }
    CRefTime &operator-=(REFERENCE_TIME rt) { m_time -= rt; return *this; }
    LONG Millisecs() const { return LONG(m_time / MILLISECONDS); }
    REFERENCE_TIME GetUnits() const { return m_time; }
};

#endif
