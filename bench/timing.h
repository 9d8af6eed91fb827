// Clocks of the benchmark programs.
#ifndef SARVEL_BENCH_TIMING_H
#define SARVEL_BENCH_TIMING_H

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

namespace bench {

// Wall time in seconds on a steady clock.
inline double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The ffmpeg program, one thread, decoding `path` to float on /dev/null, start-up
// included: the best of `rounds` runs, or -1 when it fails.
inline double ffmpeg_seconds(const std::string &path, int rounds) {
    const std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i '" + path + "' -f f32le -y /dev/null";
    double best = -1;
    for (int round = 0; round < rounds; round++) {
        const double t0 = now();
        if (std::system(cmd.c_str()) != 0) return -1;
        const double t = now() - t0;
        best = best < 0 ? t : std::min(best, t);
    }
    return best;
}

}  // namespace bench

#endif
