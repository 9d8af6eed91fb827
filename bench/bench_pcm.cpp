// Decoding speed of the uncompressed containers through the C API, beside ffmpeg
// decoding the same files to float. Prints one line per file and output format:
// seconds of audio decoded per second of wall time, and the ratio to ffmpeg.
//
// ffmpeg's figure includes starting its process, which matters less the longer the
// audio: compare at 60 s or more.
//
// Usage: bench_pcm [seconds-of-audio]   (default 120; fixtures are made with sox in /tmp)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder_api.h"
#include "timing.h"

namespace {

using bench::now;

// Wall time of decoding the whole file in reads of 64 KiB, best of three.
double decode_seconds(const std::string &path, DWORD data_flag) {
    double best = 1e30;
    std::vector<unsigned char> buf(65536);
    for (int round = 0; round < 3; round++) {
        double t0 = now();
        HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
        if (!h) return -1;
        while (BASS_ChannelGetData(h, buf.data(), DWORD(buf.size()) | data_flag) != DWORD(-1)) {
        }
        BASS_StreamFree(h);
        best = std::min(best, now() - t0);
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    const double audio = argc > 1 ? std::atof(argv[1]) : 120;
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    struct Fixture {
        const char *name, *sox_args;
    } fixtures[] = {
        {"wav_s16_stereo_44k.wav", "-r 44100 -c 2 -b 16"},
        {"wav_s24_stereo_96k.wav", "-r 96000 -c 2 -b 24"},
        {"wav_f32_6ch_48k.wav", "-r 48000 -c 6 -e floating-point -b 32"},
        {"aiff_s16_stereo_44k.aiff", "-r 44100 -c 2 -b 16"},
        {"aiff_s24_stereo_96k.aiff", "-r 96000 -c 2 -b 24"},
    };
    std::printf("%-26s %-6s %14s %14s %8s\n", "file", "output", "x realtime", "ffmpeg x rt", "ratio");
    for (const Fixture &f : fixtures) {
        std::string path = std::string("/tmp/sarvel_bench_") + f.name;
        std::string cmd = std::string("sox -n ") + f.sox_args + " '" + path + "' synth " + std::to_string(audio) +
                          " sine 440 noise vol 0.5 >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
            std::printf("%-26s sox failed\n", f.name);
            continue;
        }
        double ff = bench::ffmpeg_seconds(path, 3);
        for (DWORD flag : {DWORD(BASS_DATA_FLOAT), DWORD(0)}) {
            double t = decode_seconds(path, flag);
            std::printf("%-26s %-6s %14.0f %14.0f %8.2f\n", f.name, flag ? "float" : "s16", audio / t, audio / ff,
                        ff / t);
        }
        std::remove(path.c_str());
    }
    return 0;
}
