// Ogg Opus through the C API beside opusdec (opus-tools over Debian's libopus) decoding the
// same files to float: a CELT music file and a SILK/hybrid speech-rate one. The two
// decoders take turns, five rounds each, and the best and median of each are printed,
// with the ratio of opusdec's time to the library's (above 1: the library is faster).
// Also the time to open with and without BASS_STREAM_PRESCAN, and of a seek.
//
// Usage: bench_opus [seconds-of-audio]   (default 300; the fixtures are made in /tmp)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder_api.h"
#include "timing.h"

namespace {

using bench::now;

constexpr int kRounds = 5;

double library_decode(const std::string &path) {
    std::vector<float> buf(16384);
    const double t0 = now();
    HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    if (!h) return -1;
    while (BASS_ChannelGetData(h, buf.data(), DWORD(buf.size() * 4) | BASS_DATA_FLOAT) != DWORD(-1)) {
    }
    BASS_StreamFree(h);
    return now() - t0;
}

double opusdec_decode(const std::string &path) {
    const std::string cmd = "opusdec --quiet --float '" + path + "' /dev/null";
    const double t0 = now();
    if (std::system(cmd.c_str()) != 0) return -1;
    return now() - t0;
}

double open_time(const std::string &path, DWORD flags, bool seek) {
    double best = 1e30;
    for (int round = 0; round < kRounds; round++) {
        const double t0 = now();
        HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | flags);
        if (!h) return -1;
        if (seek) {
            float buf[1024];
            BASS_ChannelSetPosition(h, BASS_ChannelGetLength(h, BASS_POS_BYTE) / 2 / 8 * 8, BASS_POS_BYTE);
            BASS_ChannelGetData(h, buf, sizeof buf | BASS_DATA_FLOAT);
        }
        BASS_StreamFree(h);
        best = std::min(best, now() - t0);
    }
    return best;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int run(const char *label, const std::string &path, const std::string &encode, double audio) {
    if (std::system(encode.c_str()) != 0) {
        std::printf("%s: the encoder failed to make the fixture\n", label);
        return 1;
    }
    std::vector<double> ours, ref;
    for (int round = 0; round < kRounds; round++) {
        ours.push_back(library_decode(path));
        ref.push_back(opusdec_decode(path));
    }
    if (*std::min_element(ours.begin(), ours.end()) < 0 || *std::min_element(ref.begin(), ref.end()) < 0) {
        std::printf("%s: a decode failed\n", label);
        return 1;
    }
    const double ob = *std::min_element(ours.begin(), ours.end()), rb = *std::min_element(ref.begin(), ref.end());
    const double om = median(ours), rm = median(ref);
    std::printf("%s, %.0f s of audio\n", label, audio);
    std::printf("  library  best %7.3f s (%6.1f x realtime), median %7.3f s\n", ob, audio / ob, om);
    std::printf("  opusdec  best %7.3f s (%6.1f x realtime), median %7.3f s\n", rb, audio / rb, rm);
    std::printf("  ratio opusdec / library: best %.2f, median %.2f\n", rb / ob, rm / om);
    std::printf("  open without prescan %.4f s, with prescan %.4f s, with a seek to the middle %.4f s\n",
                open_time(path, 0, false), open_time(path, BASS_STREAM_PRESCAN, false),
                open_time(path, BASS_STREAM_PRESCAN, true));
    std::remove(path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const double audio = argc > 1 ? std::atof(argv[1]) : 300;
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    const std::string secs = std::to_string(audio);
    const std::string wav = "/tmp/sarvel_bench_opus.wav";
    const std::string make = "sox -R -n -b 16 -r 48000 -c 2 " + wav + " synth " + secs +
                             " sine 200-2000 sine 350-2700 synth " + secs + " pinknoise mix tremolo 3 60 gain -8";
    if (std::system(make.c_str()) != 0) {
        std::printf("sox failed to make the input\n");
        return 1;
    }
    int rc = run("CELT stereo 128 kbit/s 20 ms", "/tmp/sarvel_bench_celt.opus",
                 "opusenc --quiet --bitrate 128 " + wav + " /tmp/sarvel_bench_celt.opus", audio);
    rc |= run("SILK/hybrid mono 16 kbit/s 20 ms", "/tmp/sarvel_bench_silk.opus",
              "opusenc --quiet --bitrate 16 --downmix-mono --speech " + wav + " /tmp/sarvel_bench_silk.opus", audio);
    std::remove(wav.c_str());
    return rc;
}
