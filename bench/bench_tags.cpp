// What reading tags costs at open: a 180 s 128 kbit/s MP3 opened through
// BASS_StreamCreateFile (with and without prescan) as it is, and the same audio behind an
// ID3v2.3 tag holding a title and a 5 MB cover picture. Prints the best open time of
// several runs, the heap's peak during the open and what the open stream holds. Inputs
// are made with sox and lame in a temporary folder. Figures are printed, never judged.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "decoder_api.h"
#include "counting_heap.h"
#include "timing.h"


namespace {

constexpr size_t kPictureBytes = 5u << 20;

int sh(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()); }

void put_be32(std::vector<uint8_t> &v, uint32_t x) {
    for (int i = 3; i >= 0; i--)
        v.push_back(uint8_t(x >> (8 * i)));
}

// An ID3v2.3 tag: TIT2 and an APIC frame of `picture` bytes of noise after a JPEG start.
std::vector<uint8_t> tag_with_picture(size_t picture) {
    std::vector<uint8_t> frames;
    const std::string title = "A title";
    frames.insert(frames.end(), {'T', 'I', 'T', '2'});
    put_be32(frames, uint32_t(title.size() + 1));
    frames.insert(frames.end(), {0, 0, 0});
    frames.insert(frames.end(), title.begin(), title.end());
    const std::string head = std::string("\0image/jpeg\0\x03\0", 14);
    frames.insert(frames.end(), {'A', 'P', 'I', 'C'});
    put_be32(frames, uint32_t(head.size() + picture));
    frames.insert(frames.end(), {0, 0});
    frames.insert(frames.end(), head.begin(), head.end());
    uint32_t x = 2463534242u;
    frames.insert(frames.end(), {0xFF, 0xD8, 0xFF, 0xE0});
    for (size_t i = 4; i < picture; i++) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        frames.push_back(uint8_t(x >> 24));
    }
    const uint32_t n = uint32_t(frames.size());
    std::vector<uint8_t> tag = {'I',
                                'D',
                                '3',
                                3,
                                0,
                                0,
                                uint8_t(n >> 21 & 0x7F),
                                uint8_t(n >> 14 & 0x7F),
                                uint8_t(n >> 7 & 0x7F),
                                uint8_t(n & 0x7F)};
    tag.insert(tag.end(), frames.begin(), frames.end());
    return tag;
}

struct Figures {
    double seconds = 1e300;
    long long peak = 0, held = 0;
    DWORD items = 0, picture = 0;
};

Figures open_file(const std::string &path, DWORD flags, int rounds) {
    Figures f;
    for (int r = 0; r < rounds; r++) {
        const long long base = bench::g_heap.load();
        bench::g_heap_peak = base;
        const double t0 = bench::now();
        HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, flags | BASS_STREAM_DECODE);
        const double t = bench::now() - t0;
        if (!h) {
            std::printf("  cannot open %s: error %d\n", path.c_str(), BASS_ErrorGetCode());
            return f;
        }
        f.seconds = std::min(f.seconds, t);
        f.peak = bench::g_heap_peak.load() - base;
        f.held = bench::g_heap.load() - base;
        BASS_TAG tag;
        f.items = 0;
        for (; BASS_ChannelGetTag(h, f.items, &tag); f.items++)
            if (tag.type == BASS_TAG_PICTURE) f.picture = tag.length;
        BASS_StreamFree(h);
    }
    return f;
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    char tmpl[] = "/tmp/bench_tags.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl, wav = dir + "/src.wav", plain = dir + "/plain.mp3", tagged = dir + "/picture.mp3";
    std::printf("making inputs in %s (sox, lame)...\n", dir.c_str());
    if (sh("sox -n -r 44100 -c 2 -b 16 '" + wav +
           "' synth 180 sine 50-12000 sine 220 pinknoise remix 1,3 2,3 gain -6") ||
        sh("lame --quiet -b 128 '" + wav + "' '" + plain + "'")) {
        std::printf("could not make the inputs (sox and lame are needed)\n");
        return 1;
    }
    {
        std::vector<uint8_t> bytes = tag_with_picture(kPictureBytes);
        FILE *in = std::fopen(plain.c_str(), "rb"), *out = std::fopen(tagged.c_str(), "wb");
        if (!in || !out) return 1;
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        char chunk[1 << 16];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;)
            std::fwrite(chunk, 1, n, out);
        std::fclose(in);
        std::fclose(out);
    }

    BASS_Init(0, 44100, 0, nullptr, nullptr);
    open_file(plain, 0, 1);  // the tables the library shares between streams, built once
    std::printf("open and free, best of %d runs, files in the page cache\n", rounds);
    for (DWORD flags : {DWORD(0), DWORD(BASS_STREAM_PRESCAN)}) {
        for (const std::string *path : {&plain, &tagged}) {
            Figures f = open_file(*path, flags, rounds);
            std::printf("  %-26s %-11s %8.3f ms  peak heap %8.1f KB  held %8.1f KB  %u items, picture %u bytes\n",
                        path == &plain ? "180 s MP3 without tags" : "same with a 5 MB picture",
                        flags ? "prescan" : "no prescan", f.seconds * 1e3, double(f.peak) / 1024.0,
                        double(f.held) / 1024.0, f.items, f.picture);
        }
    }
    sh("rm -rf '" + dir + "'");
    return 0;
}
