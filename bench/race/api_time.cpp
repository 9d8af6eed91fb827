// Times the decoding library through its C API on given files: the open with
// BASS_STREAM_PRESCAN (which walks the whole file), then a decode of everything to float
// in reads of 4608 bytes, the size a DirectShow sample of 1152 stereo frames asks for.
// Prints the best of RUNS for each file, with the reads the file took where the system
// counts them (Linux: /proc/self/io, every read call of the process). Built for x86-64
// and i686 Linux (bench/CMakeLists.txt) and for Windows (bench/bench_race32.sh), so the
// same code times each build of the library.
//
//   api_time LABEL RUNS FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder_api.h"
#include "../timing.h"

namespace {

using bench::now;

struct Io {
    unsigned long long reads = 0, bytes = 0;
};

// Read calls and bytes read so far by this process; zeros where nothing counts them.
Io io_now() {
    Io io;
#ifdef __linux__
    if (FILE *f = std::fopen("/proc/self/io", "r")) {
        char key[32];
        unsigned long long v;
        while (std::fscanf(f, "%31[^:]: %llu\n", key, &v) == 2) {
            if (!std::strcmp(key, "rchar")) io.bytes = v;
            if (!std::strcmp(key, "syscr")) io.reads = v;
        }
        std::fclose(f);
    }
#endif
    return io;
}

struct Run {
    double open_s = 1e300, decode_s = 1e300;
    unsigned long long frames = 0;
    Io open_io, decode_io;
    unsigned long long file_bytes = 0;
};

bool once(const char *path, std::vector<char> &buf, Run *r) {
    Io a = io_now();
    double t0 = now();
    HSTREAM h = BASS_StreamCreateFile(FALSE, path, 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    double t1 = now();
    Io b = io_now();
    if (!h) return false;
    BASS_CHANNELINFO ci{};
    BASS_ChannelGetInfo(h, &ci);
    unsigned long long bytes = 0;
    for (;;) {
        DWORD n = BASS_ChannelGetData(h, buf.data(), DWORD(buf.size()) | BASS_DATA_FLOAT);
        if (n == DWORD(-1) || n == 0) break;
        bytes += n;
    }
    double t2 = now();
    Io c = io_now();
    BASS_StreamFree(h);
    if (t1 - t0 < r->open_s) {
        r->open_s = t1 - t0;
        r->open_io = {b.reads - a.reads, b.bytes - a.bytes};
    }
    if (t2 - t1 < r->decode_s) {
        r->decode_s = t2 - t1;
        r->decode_io = {c.reads - b.reads, c.bytes - b.bytes};
    }
    r->frames = bytes / 4 / (ci.chans ? ci.chans : 1);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: api_time LABEL RUNS FILE...\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[2]));
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    std::vector<char> buf(4608);
    for (int i = 3; i < argc; i++) {
        Run r;
        if (FILE *f = std::fopen(argv[i], "rb")) {
            std::fseek(f, 0, SEEK_END);
            r.file_bytes = (unsigned long long)std::ftell(f);
            std::fclose(f);
        }
        bool ok = true;
        for (int k = 0; k < runs && ok; k++) ok = once(argv[i], buf, &r);
        const char *name = argv[i];
        for (const char *c = argv[i]; *c; c++)
            if (*c == '/' || *c == '\\') name = c + 1;
        if (!ok) {
            std::printf("  %-14s %s: does not open\n", argv[1], name);
            continue;
        }
        double audio = double(r.frames) / 44100.0;
        std::printf("  %-14s %-18s open (prescan) %8.1f ms   decode %7.3f s, %6.1f x realtime, %5.2f s per hour\n",
                    argv[1], name, r.open_s * 1e3, r.decode_s, audio / r.decode_s, r.decode_s * 3600.0 / audio);
        if (r.open_io.reads || r.decode_io.reads) {
            double fb = double(r.file_bytes ? r.file_bytes : 1);
            std::printf("  %-14s %-18s reads: open %llu (%.2f bytes per file byte), decode %llu (%.2f bytes per "
                        "file byte, %.3f per decoded byte)\n",
                        argv[1], name, r.open_io.reads, double(r.open_io.bytes) / fb, r.decode_io.reads,
                        double(r.decode_io.bytes) / fb, double(r.decode_io.bytes) / double(r.frames * 4 + 1));
        }
    }
    return 0;
}
