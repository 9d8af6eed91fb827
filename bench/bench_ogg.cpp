// Ogg Vorbis through the C API: the time to open a long file with and without
// BASS_STREAM_PRESCAN (which walks the whole stream for its exact length), and the decode
// speed beside ffmpeg decoding the same file to float.
//
// Usage: bench_ogg [seconds-of-audio]   (default 600; the fixture is made with ffmpeg in /tmp)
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

// Best of three: opening (and freeing) the stream, or opening and decoding all of it.
double best_seconds(const std::string &path, DWORD flags, bool decode) {
    double best = 1e30;
    std::vector<float> buf(16384);
    for (int round = 0; round < 3; round++) {
        const double t0 = now();
        HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | flags);
        if (!h) return -1;
        while (decode && BASS_ChannelGetData(h, buf.data(), DWORD(buf.size() * 4) | BASS_DATA_FLOAT) != DWORD(-1)) {
        }
        BASS_StreamFree(h);
        best = std::min(best, now() - t0);
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    const double audio = argc > 1 ? std::atof(argv[1]) : 600;
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    const std::string path = "/tmp/sarvel_bench_vorbis_stereo_44k.ogg";
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i "
                             "'aevalsrc=0.2*sin(2*PI*440*t)+0.1*random(0)|0.2*sin(2*PI*660*t)+0.1*random(1):s=44100' "
                             "-t " + std::to_string(audio) + " -c:a libvorbis -q:a 4 '" + path + "'";
    if (std::system(make.c_str()) != 0) {
        std::printf("ffmpeg failed to make the fixture\n");
        return 1;
    }
    const double open_plain = best_seconds(path, 0, false), open_prescan = best_seconds(path, BASS_STREAM_PRESCAN, false);
    const double decode = best_seconds(path, BASS_STREAM_PRESCAN, true);
    const double ff = bench::ffmpeg_seconds(path, 3);
    FILE *f = std::fopen(path.c_str(), "rb");
    long bytes = 0;
    if (f && std::fseek(f, 0, SEEK_END) == 0) bytes = std::ftell(f);
    if (f) std::fclose(f);
    std::printf("vorbis stereo 44100 Hz q4, tones and noise, %.0f s of audio, %.1f MB\n", audio, bytes / 1e6);
    std::printf("  open without prescan %10.4f s\n", open_plain);
    std::printf("  open with prescan    %10.4f s\n", open_prescan);
    std::printf("  decode (float)       %10.1f x realtime; ffmpeg %.1f x realtime; ratio %.2f\n", audio / decode,
                audio / ff, ff / decode);
    std::remove(path.c_str());
    return 0;
}
