// FLAC through the C API: the time to open a long file (with and without
// BASS_STREAM_PRESCAN: the length comes from the frames of the tail either way), a
// thousand seeks, and the decode speed beside the reference decoder (`flac -d` to
// standard output, integer samples) and ffmpeg (one thread, to float),
// in alternating rounds on the same file: best and median of five.
//
// Usage: bench_flac [seconds-of-audio]   (default 300; fixtures made with sox and flac in /tmp)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder_api.h"
#include "timing.h"

namespace {

using bench::now;

// Gives the seconds from opening the stream to freeing it, or -1 if it cannot be opened. With
// decode false the loop is skipped, so only the open and the free are timed. The buffer is
// allocated before the clock starts.
double ours(const std::string &path, DWORD flags, bool decode) {
    std::vector<float> buf(16384);
    const double t0 = now();
    HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | flags);
    if (!h) return -1;
    // Runs until BASS_ChannelGetData returns -1, its answer at the end of the stream as well as on
    // an error.
    while (decode && BASS_ChannelGetData(h, buf.data(), DWORD(buf.size() * 4) | BASS_DATA_FLOAT) != DWORD(-1)) {
    }
    BASS_StreamFree(h);
    return now() - t0;
}

double seeks(const std::string &path, int n) {
    HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    if (!h) return -1;
    const QWORD len = BASS_ChannelGetLength(h, BASS_POS_BYTE);
    std::vector<float> buf(1024);
    // A fixed seed makes each call visit the same positions for a given length, so results can be
    // compared between runs.
    uint64_t x = 12345;
    const double t0 = now();
    for (int i = 0; i < n; i++) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        // The low bits of this generator repeat with short periods, so 16 are dropped. The
        // remainder is then rounded down to a multiple of 8 bytes: 1003 becomes 1000, a whole
        // number of stereo frames in 16-bit or float.
        BASS_ChannelSetPosition(h, (x >> 16) % len / 8 * 8, BASS_POS_BYTE);
        BASS_ChannelGetData(h, buf.data(), DWORD(buf.size() * 4) | BASS_DATA_FLOAT);
    }
    const double t = now() - t0;
    BASS_StreamFree(h);
    return t;
}

// The time includes starting the shell and the program, which the in-process library does not pay.
double command(const std::string &cmd) {
    const double t0 = now();
    if (std::system(cmd.c_str()) != 0) return -1;
    return now() - t0;
}

// Holds times in seconds, so the best is the smallest. Both methods need at least one value.
struct Figures {
    std::vector<double> v;
    double best() const { return *std::min_element(v.begin(), v.end()); }
    double median() const {
        // Sorts a copy, leaving v in round order; of five values, index 2 is the middle one.
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }
};

void run(const char *what, const std::string &path, double audio) {
    Figures us, ref, ff;
    // Taking turns within a round spreads a drift in machine load over all three decoders.
    for (int round = 0; round < 5; round++) {
        us.v.push_back(ours(path, BASS_STREAM_PRESCAN, true));
        ref.v.push_back(command("flac -d -s -c '" + path + "' >/dev/null"));
        ff.v.push_back(command("ffmpeg -nostdin -v error -threads 1 -i '" + path + "' -f f32le -y /dev/null"));
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    long bytes = 0;
    if (f && std::fseek(f, 0, SEEK_END) == 0) bytes = std::ftell(f);
    if (f) std::fclose(f);
    std::printf("%s, %.0f s of audio, %.1f MB\n", what, audio, bytes / 1e6);
    std::printf("  open without prescan %8.4f s, with prescan %8.4f s\n", ours(path, 0, false),
                ours(path, BASS_STREAM_PRESCAN, false));
    std::printf("  1000 seeks, each with a read of 256 frames: %.3f s\n", seeks(path, 1000));
    // Audio length over time taken: 300 s decoded in 0.5 s prints 600.
    std::printf("  decode   library %7.1f x realtime (median %7.1f)\n", audio / us.best(), audio / us.median());
    // Times are divided the other way up: 1.0 s for flac against 0.5 s here prints 2.00, so above
    // 1 the library is faster.
    std::printf("           flac -d %7.1f x realtime (median %7.1f); library / flac -d speed: best %.2f, median %.2f\n",
                audio / ref.best(), audio / ref.median(), ref.best() / us.best(), ref.median() / us.median());
    std::printf("           ffmpeg  %7.1f x realtime (median %7.1f); library / ffmpeg speed: best %.2f, median %.2f\n",
                audio / ff.best(), audio / ff.median(), ff.best() / us.best(), ff.median() / us.median());
}

}  // namespace

int main(int argc, char **argv) {
    const double audio = argc > 1 ? std::atof(argv[1]) : 300;
    // Device 0 is BASS's "no sound" device, enough for decoding channels.
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    const std::string secs = std::to_string(audio);
    // Each make string is a printf format whose two %s take the length, then the output path, in
    // that order.
    struct Fixture {
        const char *what, *path, *make;
    } fixtures[] = {
        {"FLAC 16-bit stereo 44100 Hz, -5", "/tmp/sarvel_bench_flac_16.flac",
         "sox -R -n -r 44100 -c 2 -b 16 -t wav - synth %s sine 200-4000 brownnoise gain -6 | flac -s -f -5 - -o %s"},
        {"FLAC 24-bit stereo 96000 Hz, -8", "/tmp/sarvel_bench_flac_24.flac",
         "sox -R -n -r 96000 -c 2 -b 24 -t wav - synth %s sine 200-4000 brownnoise gain -6 | flac -s -f -8 - -o %s"},
    };
    for (const Fixture &fx : fixtures) {
        char cmd[512];
        std::snprintf(cmd, sizeof cmd, fx.make, secs.c_str(), fx.path);
        if (std::system(cmd) != 0) {
            std::printf("could not make %s\n", fx.path);
            return 1;
        }
        run(fx.what, fx.path, audio);
    }
    return 0;
}
