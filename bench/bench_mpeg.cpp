// Whole-file MPEG audio decoding through the library's API, one thread: a 300 s
// 128 kbit/s stereo MP3 and a VBR one, against libmpg123 (float output) and the ffmpeg
// program on the same files in the same run; and the prescan of a one-hour file beside
// libmpg123's mpg123_scan of it. Inputs are made with sox and lame in a temporary
// folder. libmpg123 is loaded at run time, so nothing else links it. Figures are
// printed, never judged.
#include <dlfcn.h>
#include <mpg123.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "decoder_api.h"
#include "counting_heap.h"
#include "timing.h"


namespace {

using bench::now;

// Linux gives ru_maxrss in kilobytes. It is the highest resident size so far and does not fall
// when memory is freed, so the difference of two readings shows only growth beyond the earlier
// peak.
long maxrss_kb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// The exit status passes through, so main can treat any nonzero value as failure. Output is
// dropped to keep the tools' messages out of the figures, and an empty stdin keeps a tool from
// waiting for input. Callers put the single quotes around paths themselves.
int sh(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()); }

// One timed decode. The huge starting time marks a run that produced nothing: when main keeps the
// smaller time, any finished run beats it. A frame here is one sample per channel, not an MPEG
// frame. The checksum takes one float per read, so that the decoded output is really looked at.
struct Result {
    double seconds = 1e300;
    unsigned long long frames = 0;
    double checksum = 0;
};

// Our library: open (prescan, as the filter opens files), read everything as float.
Result ours(const std::string &path, long long *heap_peak) {
    Result r;
    std::vector<float> buf(1 << 16);
    // The peak is pulled down to the present level first, so an earlier, higher peak cannot leak
    // into this run. The output buffer is already allocated at this point and therefore belongs to
    // the base, not to the stream's figure.
    bench::g_heap_peak = bench::g_heap.load();
    long long base = bench::g_heap.load();
    double t0 = now();
    HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    if (!h) return r;
    BASS_CHANNELINFO ci{};
    BASS_ChannelGetInfo(h, &ci);
    unsigned long long values = 0;
    for (;;) {
        // The request is in bytes and shares its DWORD with the flag: 65536 floats make 262144
        // bytes. The return value is in bytes too, hence the division by 4 below. Both an error
        // (-1) and an empty read end the loop.
        DWORD n = BASS_ChannelGetData(h, buf.data(), DWORD(buf.size() * 4) | BASS_DATA_FLOAT);
        if (n == DWORD(-1) || n == 0) break;
        values += n / 4;
        r.checksum += buf[100];
    }
    BASS_StreamFree(h);
    r.seconds = now() - t0;
    // Interleaved values become frames: 26,460,000 stereo values are 13,230,000 frames, or 300 s
    // at 44100 Hz. A channel count of 0 is treated as 1 to avoid dividing by zero.
    r.frames = values / (ci.chans ? ci.chans : 1);
    *heap_peak = bench::g_heap_peak.load() - base;
    return r;
}

// Function pointers into libmpg123, found at run time. decltype takes each signature from the
// header without creating a link dependency. The pointers have no initial value, so the other
// members may be used only after load() has returned true.
struct Mpg123 {
    void *lib = nullptr;
    decltype(&mpg123_init) init;
    decltype(&mpg123_new) make;
    decltype(&mpg123_delete) del;
    decltype(&mpg123_param) param;
    decltype(&mpg123_format_none) format_none;
    decltype(&mpg123_format) format;
    decltype(&mpg123_open) open;
    decltype(&mpg123_close) close;
    decltype(&mpg123_read) read;
    decltype(&mpg123_scan) scan;
    decltype(&mpg123_length) length;
    decltype(&mpg123_getformat) getformat;
    bool load() {
        lib = dlopen("libmpg123.so.0", RTLD_NOW);
        if (!lib) return false;
        bool ok = true;
        // Casts the symbol to the type of the pointer it fills. Once one name is missing, ok stays
        // false, and load() reports failure without calling into the library.
        auto get = [&](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            ok = ok && fn;
        };
        get(init, "mpg123_init");
        get(make, "mpg123_new");
        get(del, "mpg123_delete");
        get(param, "mpg123_param");
        get(format_none, "mpg123_format_none");
        get(format, "mpg123_format");
        get(open, "mpg123_open");
        get(close, "mpg123_close");
        get(read, "mpg123_read");
        get(scan, "mpg123_scan");
        get(length, "mpg123_length");
        get(getformat, "mpg123_getformat");
        if (ok) init();
        return ok;
    }
    // Makes a handle that delivers 32-bit float at the file's own rate. The format list is emptied
    // and then refilled with float only, in mono and stereo for each listed rate, so the work
    // compares with our float decode. The caller must release the handle with del.
    mpg123_handle *handle() {
        int err = 0;
        mpg123_handle *m = make(nullptr, &err);
        if (!m) return nullptr;
        param(m, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
        format_none(m);
        static const long rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
        for (long rate : rates) format(m, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        return m;
    }
};

// Counterpart of ours(): opening, decoding and closing all lie inside the timed span, and the
// buffer of 1 << 18 bytes equals the 65536 floats used there.
Result mpg123_decode(Mpg123 &lib, const std::string &path) {
    Result r;
    std::vector<unsigned char> buf(1 << 18);
    double t0 = now();
    mpg123_handle *m = lib.handle();
    if (!m || lib.open(m, path.c_str()) != MPG123_OK) return r;
    long rate = 0;
    int ch = 1, enc = 0;
    unsigned long long bytes = 0;
    for (;;) {
        size_t done = 0;
        int e = lib.read(m, buf.data(), buf.size(), &done);
        // The first read normally reports the format before any audio arrives, which is where the
        // channel count comes from. This status is not an end, so the loop goes on.
        if (e == MPG123_NEW_FORMAT) lib.getformat(m, &rate, &ch, &enc);
        bytes += done;
        // Float number 100 occupies bytes 400 to 403, so at least 404 bytes must have arrived. The
        // end is tested only afterwards, so that bytes delivered together with the final status
        // still count.
        if (done >= 404) r.checksum += reinterpret_cast<float *>(buf.data())[100];
        if (e == MPG123_DONE || (e != MPG123_OK && e != MPG123_NEW_FORMAT)) break;
    }
    lib.close(m);
    lib.del(m);
    r.seconds = now() - t0;
    r.frames = bytes / 4 / unsigned(ch ? ch : 1);
    return r;
}

// Times opening plus a scan through the whole file, without decoding it to output. The length is
// asked after the scan, when it rests on counted frames rather than an estimate. A result of -1
// means the file did not open.
double mpg123_scan_time(Mpg123 &lib, const std::string &path, long long *length) {
    double t0 = now();
    mpg123_handle *m = lib.handle();
    if (!m || lib.open(m, path.c_str()) != MPG123_OK) return -1;
    lib.scan(m);
    *length = (long long)lib.length(m);
    lib.close(m);
    lib.del(m);
    return now() - t0;
}

double ours_prescan_time(const std::string &path, unsigned long long *frames) {
    double t0 = now();
    HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    if (!h) return -1;
    // The clock is read before the queries and the release below, so the figure covers the open
    // with its prescan alone.
    double t = now() - t0;
    BASS_CHANNELINFO ci{};
    BASS_ChannelGetInfo(h, &ci);
    *frames = BASS_ChannelGetLength(h, BASS_POS_BYTE) / 4 / (ci.chans ? ci.chans : 1);
    BASS_StreamFree(h);
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    // Zero, a negative number or text that is no number gives one run; no argument gives three.
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char tmpl[] = "/tmp/bench_mpeg.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    const std::string wav = dir + "/src.wav", cbr = dir + "/cbr128.mp3", vbr = dir + "/vbr.mp3",
                      raw = dir + "/raw.mp3", hour = dir + "/hour.mp3";
    std::printf("making inputs in %s (sox, lame)...\n", dir.c_str());
    // 300 s of something with the spectrum of music rather than a tone: a slow sweep, a
    // chord and pink noise, so every frame carries real work.
    if (sh("sox -n -r 44100 -c 2 -b 16 '" + wav +
           "' synth 300 sine 50-12000 sine 220 sine 277 pinknoise remix 1,3,4 2,3,4 gain -6") ||
        sh("lame --quiet -b 128 '" + wav + "' '" + cbr + "'") || sh("lame --quiet -V 2 '" + wav + "' '" + vbr + "'") ||
        sh("lame --quiet -t -b 128 '" + wav + "' '" + raw + "'")) {
        std::printf("could not make the inputs (sox and lame are needed)\n");
        return 1;
    }
    // One hour: twelve copies of the 300 s stream without information frame.
    {
        // An information frame would state the length of a single copy, which is why the raw
        // stream is used. Twelve times 300 s is 3600 s; at 16000 bytes per second that is about
        // 57.6 MB.
        FILE *in = std::fopen(raw.c_str(), "rb"), *out = std::fopen(hour.c_str(), "wb");
        if (!in || !out) return 1;
        std::vector<char> bytes;
        char chunk[1 << 16];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
        for (int i = 0; i < 12; i++) std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(in);
        std::fclose(out);
    }

    // Device 0 is the "no sound" device: decoding streams need an initialised library but no audio
    // hardware.
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    Mpg123 lib;
    const bool have_mpg123 = lib.load();
    if (!have_mpg123) std::printf("libmpg123.so.0 not found: no libmpg123 figures\n");
    // A first decode builds what the library shares between streams (tables), so that
    // the heap figures below are those of one stream.
    long long first_heap = 0;
    ours(cbr, &first_heap);
    std::printf("first stream of the process: peak heap %.1f KB (shared tables included)\n", double(first_heap) / 1024.0);

    struct Input {
        const char *name;
        std::string path;
    } inputs[] = {{"300 s CBR 128 kbit/s stereo", cbr}, {"300 s VBR (lame -V 2) stereo", vbr}};
    std::printf("best of %d runs, one thread\n", repeats);
    for (const Input &in : inputs) {
        // The times start at 1e300 so that the first success replaces them, and -1 marks a heap
        // figure not yet taken. Keeping the best run filters out disturbance by other processes.
        Result a, b;
        double f = 1e300;
        long long heap = -1;
        long rss0 = maxrss_kb();
        for (int i = 0; i < repeats; i++) {
            long long hp = 0;
            Result r = ours(in.path, &hp);
            if (r.seconds < a.seconds) a = r;
            heap = heap < 0 ? hp : std::min(heap, hp);
            if (have_mpg123) {
                Result m = mpg123_decode(lib, in.path);
                if (m.seconds < b.seconds) b = m;
            }
            double t = bench::ffmpeg_seconds(in.path, 1);
            if (t >= 0) f = std::min(f, t);
        }
        long rss1 = maxrss_kb();
        // The inputs are generated at 44100 Hz, so 13,230,000 frames are 300 s; decoded in 0.5 s,
        // that would print as 600 x realtime.
        double audio = double(a.frames) / 44100.0;
        std::printf("\n%s\n", in.name);
        std::printf("  ours     %8.3f s  %7.1f x realtime  %llu frames  peak heap %.1f KB  maxrss growth %ld KB\n",
                    a.seconds, audio / a.seconds, a.frames, double(heap) / 1024.0, rss1 - rss0);
        if (have_mpg123)
            std::printf("  libmpg123 %7.3f s  %7.1f x realtime  %llu frames  time ratio ours/libmpg123 %.2f\n",
                        b.seconds, audio / b.seconds, b.frames, a.seconds / b.seconds);
        // Still at its starting value, f means that no ffmpeg run gave a time, and the line is
        // left out.
        if (f < 1e300)
            std::printf("  ffmpeg   %8.3f s  %7.1f x realtime  (program, start-up included)  ratio ours/ffmpeg %.2f\n", f,
                        audio / f, a.seconds / f);
    }

    double ps = 1e300, ms = 1e300;
    unsigned long long frames = 0;
    long long mlen = 0;
    for (int i = 0; i < repeats; i++) {
        ps = std::min(ps, ours_prescan_time(hour, &frames));
        if (have_mpg123) ms = std::min(ms, mpg123_scan_time(lib, hour, &mlen));
    }
    // Size worked out from the length: frames / 44100 gives seconds, and 128 kbit/s is 16000 bytes
    // per second.
    std::printf("\none hour CBR 128 kbit/s (%.1f MB): prescan (open with BASS_STREAM_PRESCAN) %.3f s, %llu frames\n",
                double(frames) / 44100.0 * 16000.0 / 1e6, ps, frames);
    {
        // The seek index the prescan built: measured as heap growth of an open stream.
        long long before = bench::g_heap.load();
        // Both streams stay open until the figures are printed. Each one's cost is the step in
        // heap level across its own open, so freeing the first before the last reading would spoil
        // the second difference.
        HSTREAM h = BASS_StreamCreateFile(FALSE, hour.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
        long long with = bench::g_heap.load();
        HSTREAM h2 = BASS_StreamCreateFile(FALSE, cbr.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
        long long with2 = bench::g_heap.load();
        std::printf("  heap of an open stream: one hour %.1f KB, 300 s %.1f KB (the difference is the seek index)\n",
                    double(with - before) / 1024.0, double(with2 - with) / 1024.0);
        BASS_StreamFree(h);
        BASS_StreamFree(h2);
    }
    // A ratio below 1 means our prescan took less time than libmpg123's open and scan.
    if (have_mpg123) std::printf("  mpg123_open + mpg123_scan %.3f s, %lld frames; ratio ours/mpg123 %.2f\n", ms, mlen, ps / ms);

    sh("rm -rf '" + dir + "'");
    return 0;
}
