// libmpg123 on the same files as api_time, the way that program times ours: the open
// with mpg123_scan (what `mpg123 --scan` does: walk every frame for the exact length),
// then a decode of everything to 32-bit float. Best of RUNS. Linked against the
// library of the build's target (x86-64, or i686 from libmpg123-dev:i386).
//
//   mpg123_time LABEL RUNS FILE...
#include <mpg123.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../timing.h"

namespace {

using bench::now;

mpg123_handle *make() {
    mpg123_handle *m = mpg123_new(nullptr, nullptr);
    if (!m) return nullptr;
    mpg123_param(m, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
    mpg123_format_none(m);
    static const long rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    for (long rate : rates) mpg123_format(m, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    return m;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: mpg123_time LABEL RUNS FILE...\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[2]));
    mpg123_init();
    std::vector<unsigned char> buf(4608);
    for (int i = 3; i < argc; i++) {
        double open_s = 1e300, decode_s = 1e300;
        unsigned long long frames = 0;
        for (int k = 0; k < runs; k++) {
            double t0 = now();
            mpg123_handle *m = make();
            if (!m || mpg123_open(m, argv[i]) != MPG123_OK) return 1;
            mpg123_scan(m);
            double t1 = now();
            int ch = 2;
            long rate = 0;
            int enc = 0;
            unsigned long long bytes = 0;
            for (;;) {
                size_t done = 0;
                int e = mpg123_read(m, buf.data(), buf.size(), &done);
                if (e == MPG123_NEW_FORMAT) mpg123_getformat(m, &rate, &ch, &enc);
                bytes += done;
                if (e == MPG123_DONE || (e != MPG123_OK && e != MPG123_NEW_FORMAT)) break;
            }
            double t2 = now();
            mpg123_close(m);
            mpg123_delete(m);
            open_s = std::min(open_s, t1 - t0);
            decode_s = std::min(decode_s, t2 - t1);
            frames = bytes / 4 / unsigned(ch ? ch : 1);
        }
        const char *name = std::strrchr(argv[i], '/');
        name = name ? name + 1 : argv[i];
        const double audio = double(frames) / 44100.0;
        std::printf("  %-14s %-18s open (scan)    %8.1f ms   decode %7.3f s, %6.1f x realtime, %5.2f s per hour\n",
                    argv[1], name, open_s * 1e3, decode_s, audio / decode_s, decode_s * 3600.0 / audio);
    }
    return 0;
}
