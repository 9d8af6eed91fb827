// What the library does with an exception that is not std::bad_alloc when it reaches one
// of the places that must let none out (each API call, each tag reader): it is a fault of
// the library, not of the file. The shipped builds answer it as an error (a tag reader
// drops its tag); the test and fuzz builds (SARVEL_ABORT_ON_EXCEPTION) stop on it, so
// that a fuzz input or a test that throws is a finding rather than one more failed open.
#ifndef SARVEL_DECODELIB_CORE_UNEXPECTED_H
#define SARVEL_DECODELIB_CORE_UNEXPECTED_H

#ifdef SARVEL_ABORT_ON_EXCEPTION
#include <cstdio>
#include <cstdlib>
#endif

namespace sarvel {

// Called from inside a catch (...) block; where names the catching place.
inline void unexpected_exception(const char *where) {
#ifdef SARVEL_ABORT_ON_EXCEPTION
    std::fprintf(stderr, "sarvel: an exception reached %s\n", where);
    std::abort();
#else
    (void)where;
#endif
}

}  // namespace sarvel

#endif
