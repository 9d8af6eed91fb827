// Heap use of a benchmark program: every C++ allocation is counted (the library
// allocates with new only), so the peak between two readings is what the code between
// them needed. Replaces the global operator new and delete, so a program includes it
// in one source file only.
#ifndef SARVEL_BENCH_COUNTING_HEAP_H
#define SARVEL_BENCH_COUNTING_HEAP_H

#include <atomic>
#include <cstdlib>
#include <new>

namespace bench {

inline std::atomic<long long> g_heap{0}, g_heap_peak{0};

inline void note_alloc(long long n) {
    long long now = g_heap += n;
    long long peak = g_heap_peak.load();
    while (now > peak && !g_heap_peak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace bench

void *operator new(size_t n) {
    void *p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<size_t *>(p) = n;
    bench::note_alloc((long long)n);
    return static_cast<char *>(p) + 16;
}
void operator delete(void *p) noexcept {
    if (!p) return;
    char *b = static_cast<char *>(p) - 16;
    bench::g_heap -= (long long)*reinterpret_cast<size_t *>(b);
    std::free(b);
}
void *operator new[](size_t n) { return operator new(n); }
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete(void *p, size_t) noexcept { operator delete(p); }
void operator delete[](void *p, size_t) noexcept { operator delete(p); }

#endif
