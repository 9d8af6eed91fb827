// Decode speed of the MPEG audio frame decoder against libmpg123 with float output,
// one thread, on a 300 s 128 kbit/s stereo MP3 (made with sox and lame on first use,
// or the file given as argument). libmpg123 is loaded at run time, so the library
// and this program do not link it.
#include <dlfcn.h>
#include <mpg123.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mpeg/frame.h"
#include "timing.h"

using namespace sarvel::mpeg;

namespace {

using bench::now;

// Where a frame starts in the file and its parsed header, so that the timed loop in ours() need
// not search for frames.
struct Frame {
    size_t offset;
    FrameHeader h;
};

std::vector<Frame> walk(const std::vector<uint8_t> &d) {
    std::vector<Frame> out;
    size_t p = 0;
    // An ID3v2 tag is skipped by its size, stored as four bytes of 7 bits after the first six: 0,
    // 0, 2, 1 means 2 * 128 + 1 = 257, and with the 10-byte tag header the search starts at 267.
    if (d.size() > 10 && !std::memcmp(d.data(), "ID3", 3))
        p = 10 + ((size_t)(d[6] & 0x7F) << 21 | (size_t)(d[7] & 0x7F) << 14 | (size_t)(d[8] & 0x7F) << 7 | d[9]);
    while (p + 4 <= d.size()) {
        FrameHeader h;
        // A frame must have a valid header, a known length and lie wholly within the data.
        // Otherwise the search moves on by one byte, which finds the next frame after junk; a
        // length of 0 would never advance.
        if (!parse_header(&d[p], &h) || !h.frame_bytes || p + (size_t)h.frame_bytes > d.size()) {
            p++;
            continue;
        }
        out.push_back({p, h});
        p += (size_t)h.frame_bytes;
    }
    return out;
}

double ours(const std::vector<uint8_t> &d, const std::vector<Frame> &frames, size_t *samples, double *checksum) {
    // A new decoder for each run, so that every run starts from the same state; it then sees the
    // frames in file order.
    FrameDecoder dec;
    std::vector<float> out(kMaxFrameSamples * 2);
    const double t0 = now();
    size_t n = 0;
    double sum = 0;
    for (const Frame &f : frames) {
        // The length passed runs to the end of the file and not to the end of the frame.
        int got = dec.decode(f.h, d.data() + f.offset, d.size() - f.offset, out.data());
        // A frame that yields nothing is counted with the length its header states, so that the
        // total still matches the duration of the file.
        n += (size_t)(got ? got : f.h.samples);
        // Uses the output of each decode; the sum is printed at the end of the program.
        sum += out[100];
    }
    const double t = now() - t0;
    *samples = n;
    *checksum = sum;
    return t;
}

struct Mpg123 {
    void *lib = nullptr;
    decltype(&mpg123_init) init;
    decltype(&mpg123_new) make;
    decltype(&mpg123_delete) del;
    decltype(&mpg123_format_none) format_none;
    decltype(&mpg123_format) format;
    decltype(&mpg123_param) param;
    decltype(&mpg123_open_feed) open_feed;
    decltype(&mpg123_decode) decode;
    bool load() {
        lib = dlopen("libmpg123.so.0", RTLD_NOW);
        if (!lib) return false;
#define SYM(field, name) field = (decltype(field))dlsym(lib, name)
        SYM(init, "mpg123_init");
        SYM(make, "mpg123_new");
        SYM(del, "mpg123_delete");
        SYM(format_none, "mpg123_format_none");
        SYM(format, "mpg123_format");
        SYM(param, "mpg123_param");
        SYM(open_feed, "mpg123_open_feed");
        SYM(decode, "mpg123_decode");
#undef SYM
        // One missing function makes the whole library count as absent, so theirs() is called only
        // with a complete set.
        return init && make && del && format_none && format && param && open_feed && decode;
    }
};

// Feeds the file from memory, so that reading from disk is no part of the time, just as in ours().
// Creating and setting up the handle also comes before the clock starts.
double theirs(Mpg123 &m, const std::vector<uint8_t> &d, int rate, int channels, size_t *samples) {
    m.init();
    int err = 0;
    mpg123_handle *h = m.make(nullptr, &err);
    m.param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    m.format_none(h);
    // The only format allowed is float at the file's own rate and channel count, so the output can
    // be compared frame for frame.
    m.format(h, rate, channels == 2 ? MPG123_STEREO : MPG123_MONO, MPG123_ENC_FLOAT_32);
    m.open_feed(h);
    std::vector<unsigned char> out(1 << 16);
    size_t bytes = 0, done = 0;
    const double t0 = now();
    // The first call hands over the whole file; the later ones pass no input and only fetch
    // output, at most 65536 bytes each, which is 8192 stereo frames.
    int r = m.decode(h, d.data(), d.size(), out.data(), out.size(), &done);
    bytes += done;
    // Goes on through the announcement of a format and ends when the decoder asks for more input,
    // that is, when everything fed has been decoded, or on an error.
    while (r == MPG123_OK || r == MPG123_NEW_FORMAT) {
        r = m.decode(h, nullptr, 0, out.data(), out.size(), &done);
        bytes += done;
    }
    const double t = now() - t0;
    m.del(h);
    *samples = bytes / 4 / (size_t)channels;
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    std::string path = argc > 1 ? argv[1] : "/tmp/sarvel_bench_frame_300s_128k.mp3";
    if (argc <= 1) {
        // The default file is kept between runs, so sox and lame are needed only when it cannot be
        // opened.
        std::ifstream probe(path, std::ios::binary);
        if (!probe) {
            // Music-like content: two gliding tones over pink noise, 300 s, stereo.
            const std::string cmd =
                "sox -n -r 44100 -c 2 /tmp/sarvel_bench_frame.wav synth 300 pinknoise sine 220-880 sine 3000-300 "
                "gain -10 && lame --quiet -b 128 /tmp/sarvel_bench_frame.wav " + path +
                " && rm -f /tmp/sarvel_bench_frame.wav";
            std::printf("making %s: %s\n", path.c_str(), cmd.c_str());
            // The commands are joined with &&, so a failure of any of them gives a non-zero
            // status.
            if (std::system(cmd.c_str()) != 0) return 1;
        }
    }
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), {});
    const std::vector<Frame> frames = walk(d);
    if (frames.empty()) {
        std::printf("no frames in %s\n", path.c_str());
        return 1;
    }
    // Taken from the first frame and applied to the whole file: the durations below assume that
    // rate and channels do not change later.
    const int rate = frames[0].h.sample_rate, channels = frames[0].h.channels;
    std::printf("%s: %zu frames, %d Hz, %d channels, %zu bytes\n", path.c_str(), frames.size(), rate, channels,
                d.size());
    // The two decoders take turns, so that a change in the machine's load between
    // runs falls on both; each keeps its best time.
    const int runs = 7;
    double best_ours = 1e9, best_theirs = 1e9, checksum = 0;
    size_t n_ours = 0, n_theirs = 0;
    Mpg123 m;
    const bool have_mpg123 = m.load();
    for (int i = 0; i < runs; i++) {
        best_ours = std::min(best_ours, ours(d, frames, &n_ours, &checksum));
        if (have_mpg123) best_theirs = std::min(best_theirs, theirs(m, d, rate, channels, &n_theirs));
    }
    // Samples are counted per channel, so dividing by the rate is enough: 13,230,000 at 44100 Hz
    // are 300 s.
    const double seconds = (double)n_ours / rate;
    std::printf("frame decoder : %.3f s for %.1f s of audio, %.1f x realtime\n", best_ours, seconds,
                seconds / best_ours);
    if (have_mpg123) {
        std::printf("libmpg123 f32 : %.3f s for %.1f s of audio, %.1f x realtime\n", best_theirs,
                    (double)n_theirs / rate, (double)n_theirs / rate / best_theirs);
        std::printf("time ratio ours / libmpg123: %.2f\n", best_ours / best_theirs);
    } else {
        std::printf("libmpg123 not found: no comparison\n");
    }
    // The checksum is that of the last run, since each run overwrites it.
    std::printf("(best of %d runs, one thread; checksum %g)\n", runs, checksum);
    return 0;
}
