// Ogg Vorbis decoding: files made by ffmpeg's libvorbis encoder, decoded here and by
// ffmpeg and compared; seeks against the straight decode; Ogg structures (trimmed starts
// and ends, chains, multiplexed streams, packets across pages); damaged and hostile input
// made by mutating a small valid file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/decoder.h"
#include "core/source.h"
#include "ogg/ogg.h"
#include "ogg/ogg_pages.h"
#include "support.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SARVEL_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SARVEL_TEST_ASAN 1
#endif
#ifdef SARVEL_TEST_ASAN
// The sanitizer runtime's allocation hooks (GCC installs no header that declares them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                          void (*free_hook)(const volatile void *));
#endif

using namespace testsupport;

namespace {

// The accuracy asked of the decoder: the RMS of 16-bit rounding, 2^-15 / sqrt(12).
const double kTolerance = std::ldexp(1.0, -15) / std::sqrt(12.0);

std::string with_file(std::string cmd, const std::string &f) {
    size_t p = cmd.find("$F");
    cmd.replace(p, 2, "'" + f + "'");
    return cmd;
}

// A test signal per channel: a tone of its own frequency and level, so that a channel in
// the wrong place shows, and clicks every 0.23 s, so that the encoder switches between
// long and short blocks.
std::string signal(int channels, int rate, double seconds, const char *layout) {
    std::string e;
    for (int c = 0; c < channels; c++) {
        char one[160];
        std::snprintf(one, sizeof one, "%s%.2f*sin(2*PI*%d*t)+0.4*lt(mod(t+%.3f\\,0.23)\\,0.003)", c ? "|" : "",
                      0.1 + 0.05 * c, 180 + 97 * c, 0.011 * c);
        e += one;
    }
    char tail[96];
    std::snprintf(tail, sizeof tail, ":s=%d:d=%.3f:c=%s", rate, seconds, layout);
    return "aevalsrc=" + e + tail;
}

// Makes dir/name.ogg with ffmpeg's libvorbis encoder.
std::string make_ogg(const std::string &dir, const std::string &name, int channels, int rate, double seconds,
                     const char *layout, int quality, const std::string &extra = "") {
    const std::string path = dir + "/" + name + ".ogg";
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i \"" + signal(channels, rate, seconds, layout) +
                            "\" -c:a libvorbis -q:a " + std::to_string(quality) + " " + extra + " $F";
    run(with_file(cmd, path));
    return path;
}

// Vorbis keeps channels in the order of its specification (4.3.9: L C R for three, then
// the rears, the LFE last); ffmpeg's decoder reorders them to its own layouts (3.0, quad,
// 5.0, 5.1, 6.1, 7.1). kFfmpegIndex[n][j] is where ffmpeg puts Vorbis channel j of n.
const int kFfmpegIndex[9][8] = {
    {},
    {0},
    {0, 1},
    {0, 2, 1},
    {0, 1, 2, 3},
    {0, 2, 1, 3, 4},
    {0, 2, 1, 4, 5, 3},
    {0, 2, 1, 5, 6, 4, 3},
    {0, 2, 1, 6, 7, 4, 5, 3},
};

std::vector<float> to_vorbis_order(const std::vector<float> &ff, int channels) {
    std::vector<float> out(ff.size());
    for (size_t i = 0; i + size_t(channels) <= ff.size(); i += size_t(channels))
        for (int j = 0; j < channels; j++) out[i + size_t(j)] = ff[i + size_t(kFfmpegIndex[channels][j])];
    return out;
}

// --- Ogg pages, for building fixtures --------------------------------------------------

struct Page {
    std::vector<uint8_t> b;
    uint8_t flags() const { return b[5]; }
    int64_t granule() const {
        uint64_t g = 0;
        for (int i = 7; i >= 0; i--) g = g << 8 | b[6 + size_t(i)];
        return int64_t(g);
    }
    void set_granule(int64_t g) {
        for (int i = 0; i < 8; i++) b[6 + size_t(i)] = uint8_t(uint64_t(g) >> (8 * i));
    }
    uint32_t serial() const { return uint32_t(b[14] | b[15] << 8 | b[16] << 16 | uint32_t(b[17]) << 24); }
    void set_seq(uint32_t s) {
        for (int i = 0; i < 4; i++) b[18 + size_t(i)] = uint8_t(s >> (8 * i));
    }
    int nseg() const { return b[26]; }
    uint8_t lacing(int i) const { return b[27 + size_t(i)]; }
    size_t body() const { return 27 + size_t(nseg()); }
    void fix_crc() {
        std::memset(&b[22], 0, 4);
        const uint32_t c = sarvel::ogg::crc32(b.data(), b.size());
        for (int i = 0; i < 4; i++) b[22 + size_t(i)] = uint8_t(c >> (8 * i));
    }
};

std::vector<Page> split_pages(const std::vector<uint8_t> &f) {
    std::vector<Page> out;
    size_t p = 0;
    while (p + 27 <= f.size() && std::memcmp(&f[p], "OggS", 4) == 0) {
        size_t n = 27 + f[p + 26];
        for (int i = 0; i < f[p + 26]; i++) n += f[p + 27 + size_t(i)];
        if (p + n > f.size()) break;
        out.push_back({std::vector<uint8_t>(f.begin() + long(p), f.begin() + long(p + n))});
        p += n;
    }
    return out;
}

std::vector<uint8_t> join(const std::vector<Page> &pages) {
    std::vector<uint8_t> out;
    for (const Page &pg : pages) out.insert(out.end(), pg.b.begin(), pg.b.end());
    return out;
}

// The packets that end on a page, with the bytes carried in from earlier pages.
struct Packets {
    std::vector<std::vector<uint8_t>> list;
    std::vector<size_t> end_page;  // page index on which each packet ends
};
Packets packets_of(const std::vector<Page> &pages) {
    Packets out;
    std::vector<uint8_t> cur;
    for (size_t i = 0; i < pages.size(); i++) {
        size_t off = pages[i].body();
        for (int s = 0; s < pages[i].nseg(); s++) {
            const size_t len = pages[i].lacing(s);
            cur.insert(cur.end(), pages[i].b.begin() + long(off), pages[i].b.begin() + long(off + len));
            off += len;
            if (len < 255) {
                out.list.push_back(cur);
                out.end_page.push_back(i);
                cur.clear();
            }
        }
    }
    return out;
}

// Pages carrying `packets` in order; a page holds at most `per_page` lacing values.
// Only the page on which the last packet ends gets `granule`; pages on which no packet
// ends get -1; flags go on the first page (continuation flags are set as needed).
std::vector<Page> pages_for(const std::vector<std::vector<uint8_t>> &packets, uint32_t serial, int per_page,
                            uint8_t first_flags, int64_t granule, uint8_t last_flags = 0) {
    std::vector<uint8_t> lacing, data;
    for (const auto &p : packets) {
        lacing.insert(lacing.end(), p.size() / 255, uint8_t(255));
        lacing.push_back(uint8_t(p.size() % 255));
        data.insert(data.end(), p.begin(), p.end());
    }
    std::vector<Page> out;
    size_t li = 0, di = 0;
    while (li < lacing.size()) {
        const size_t k = std::min<size_t>(size_t(per_page), lacing.size() - li);
        Page pg;
        pg.b.assign(27, 0);
        std::memcpy(pg.b.data(), "OggS", 4);
        pg.b[5] = uint8_t((li == 0 ? first_flags : 0) | (li > 0 && lacing[li - 1] == 255 ? 1 : 0));
        for (int i = 0; i < 4; i++) pg.b[14 + size_t(i)] = uint8_t(serial >> (8 * i));
        pg.b[26] = uint8_t(k);
        size_t body = 0;
        bool ends = false;
        for (size_t j = 0; j < k; j++) {
            pg.b.push_back(lacing[li + j]);
            body += lacing[li + j];
            ends = ends || lacing[li + j] < 255;
        }
        pg.b.insert(pg.b.end(), data.begin() + long(di), data.begin() + long(di + body));
        di += body;
        li += k;
        const bool last = li == lacing.size();
        pg.set_granule(last ? granule : ends ? granule : -1);
        if (last) pg.b[5] |= last_flags;
        out.push_back(pg);
    }
    return out;
}

// Renumbers the pages of each serial from 0 and fixes every CRC.
void finish(std::vector<Page> *pages) {
    std::vector<std::pair<uint32_t, uint32_t>> seq;
    for (Page &pg : *pages) {
        auto it = std::find_if(seq.begin(), seq.end(), [&](auto &s) { return s.first == pg.serial(); });
        if (it == seq.end()) it = seq.insert(seq.end(), {pg.serial(), 0});
        pg.set_seq(it->second++);
        pg.fix_crc();
    }
}

// Header pages (0: id, 1..: comment and setup) and the audio pages of a simple file.
struct Split {
    std::vector<uint8_t> id, comment, setup;
    std::vector<Page> audio;
    uint32_t serial = 0;
};
Split split_file(const std::vector<uint8_t> &file) {
    std::vector<Page> pages = split_pages(file);
    Packets pk = packets_of(pages);
    Split s;
    s.serial = pages.at(0).serial();
    s.id = pk.list.at(0);
    s.comment = pk.list.at(1);
    s.setup = pk.list.at(2);
    s.audio.assign(pages.begin() + long(pk.end_page.at(2)) + 1, pages.end());
    return s;
}
std::vector<uint8_t> rebuild(const Split &s) {
    std::vector<Page> pages = pages_for({s.id}, s.serial, 255, 2, 0);
    std::vector<Page> rest = pages_for({s.comment, s.setup}, s.serial, 255, 0, 0);
    pages.insert(pages.end(), rest.begin(), rest.end());
    pages.insert(pages.end(), s.audio.begin(), s.audio.end());
    finish(&pages);
    return join(pages);
}

// --- Decoding through the internal interface ---------------------------------------------

struct Direct {
    int err = 0;
    uint64_t length = 0;
    std::vector<float> pcm;
    int error = 0;  // error() after the last read
    bool repaired = false;
};
Direct decode_direct(const std::vector<uint8_t> &bytes, bool prescan = true, size_t chunk = 4096) {
    Direct r;
    std::unique_ptr<sarvel::Source> src = sarvel::open_memory_source(bytes.data(), bytes.size());
    sarvel::OpenOptions opt;
    opt.prescan = prescan;
    std::unique_ptr<sarvel::Decoder> d = sarvel::open_ogg(*src, opt, &r.err);
    if (!d) return r;
    r.length = d->length_frames();
    const size_t ch = d->info().channels;
    std::vector<float> buf(chunk * ch);
    for (;;) {
        size_t n = d->read(buf.data(), chunk);
        if (n == 0) break;
        r.pcm.insert(r.pcm.end(), buf.begin(), buf.begin() + long(n * ch));
    }
    r.error = d->error();
    r.repaired = sarvel::ogg_stream_repaired(*d);
    return r;
}

// --- The decode table --------------------------------------------------------------------

struct EncodeCase {
    const char *name;
    int channels;
    const char *layout;
    int rate;
    double seconds;
    int quality;
};

const EncodeCase kEncodeCases[] = {
    {"mono_8000", 1, "mono", 8000, 3.0, 3},       {"stereo_44100", 2, "stereo", 44100, 3.0, 4},
    {"stereo_11025_q0", 2, "stereo", 11025, 2.0, 0}, {"ch3_32000", 3, "3.0", 32000, 2.0, 4},
    {"quad_22050", 4, "quad", 22050, 2.0, 4},     {"ch5_44100", 5, "5.0", 44100, 1.5, 4},
    {"ch6_48000", 6, "5.1", 48000, 2.0, 5},       {"ch6_96000", 6, "5.1", 96000, 1.5, 6},
    {"ch7_44100", 7, "6.1", 44100, 1.5, 4},       {"ch8_48000", 8, "7.1", 48000, 1.5, 4},
    {"mono_96000_q10", 1, "mono", 96000, 2.0, 10},
};

void PrintTo(const EncodeCase &c, std::ostream *os) { *os << c.name; }

class OggDecode : public ::testing::TestWithParam<EncodeCase> {};

// The same samples as ffmpeg's own Vorbis decoder, channel order aside; the same length,
// exact, with and without a prescan.
TEST_P(OggDecode, MatchesFfmpeg) {
    const EncodeCase &c = GetParam();
    const std::string dir = scratch_dir();
    const std::string path = make_ogg(dir, c.name, c.channels, c.rate, c.seconds, c.layout, c.quality);
    const std::vector<float> ref = to_vorbis_order(ffmpeg_decode(path), c.channels);
    ASSERT_FALSE(ref.empty());

    Decoded d = decode_file(path);
    ASSERT_NE(d.h, 0u) << "error " << d.error;
    EXPECT_EQ(d.info.freq, DWORD(c.rate));
    EXPECT_EQ(d.info.chans, DWORD(c.channels));
    EXPECT_EQ(d.info.ctype, DWORD(BASS_CTYPE_STREAM_OGG));
    EXPECT_EQ(d.info.origres, 0u);
    EXPECT_EQ(d.pcm.size(), ref.size());
    EXPECT_EQ(d.length_bytes, QWORD(ref.size()) * 4);
    const Diff diff = compare(d.pcm, ref);
    EXPECT_LE(diff.rms, kTolerance) << "peak " << diff.peak;
    std::printf("[ ogg ] %-16s %d ch %6d Hz: %zu frames, rms %.3g, peak %.3g\n", c.name, c.channels, c.rate,
                d.pcm.size() / size_t(c.channels), diff.rms, diff.peak);

    // Without a prescan the length comes from the last page; read in pieces that divide
    // no block size, the output is the same to the bit.
    Decoded plain = decode_file(path, 0, 4 * DWORD(c.channels) * 1009);
    EXPECT_EQ(plain.length_bytes, d.length_bytes);
    EXPECT_EQ(plain.pcm, d.pcm);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, OggDecode, ::testing::ValuesIn(kEncodeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- Seeks -------------------------------------------------------------------------------

// The first page boundary after the start: the granule of the first audio page that
// completes samples.
int64_t first_audio_granule(const std::vector<uint8_t> &file) {
    Split s = split_file(file);
    for (const Page &pg : s.audio)
        if (pg.granule() > 0) return pg.granule();
    return -1;
}

void check_seeks(const std::string &path, const std::vector<uint8_t> &file, bool sweep = false) {
    Decoded whole = decode_file(path);
    ASSERT_NE(whole.h, 0u);
    const uint64_t ch = whole.info.chans;
    const uint64_t frames = whole.pcm.size() / ch;
    ASSERT_EQ(whole.length_bytes, frames * ch * 4);
    const int64_t g1 = first_audio_granule(file);
    ASSERT_GT(g1, 2);

    const uint64_t targets[] = {0, 1, 100, uint64_t(g1) - 1, uint64_t(g1), uint64_t(g1) + 1, frames / 2 + 17,
                                frames - 1, frames};
    const size_t kRead = 3000;
    auto expect_at = [&](HSTREAM h, uint64_t t, const char *how) {
        ASSERT_TRUE(BASS_ChannelSetPosition(h, t * ch * 4, BASS_POS_BYTE)) << how << " " << t;
        // Reads of 1009 frames: no block size divides them.
        std::vector<float> got;
        while (got.size() < kRead * ch) {
            std::vector<float> part = read_frames(h, 1009, unsigned(ch));
            if (part.empty()) break;
            got.insert(got.end(), part.begin(), part.end());
        }
        const size_t want = size_t(std::min<uint64_t>(frames - t, kRead)) * ch;
        ASSERT_GE(got.size(), want) << how << " " << t;
        got.resize(want);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.pcm.begin() + long(t * ch)))
            << how << " seek to frame " << t;
    };
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    for (uint64_t t : targets) {
        HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
        ASSERT_NE(h, 0u);
        expect_at(h, t, "fresh stream:");
        BASS_StreamFree(h);
    }
    // Just after every page boundary: a seek restarts at the page's first whole packet,
    // and with one packet to a page that is the packet whose centre is the boundary,
    // whose samples after its centre come from the block alone.
    if (sweep) {
        HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
        ASSERT_NE(h, 0u);
        for (const Page &pg : split_file(file).audio) {
            const int64_t g = pg.granule();
            if (g < 0) continue;
            for (int64_t d : {0, 7, 100, 300}) {
                const uint64_t t = uint64_t(g + d);
                if (t >= frames) continue;
                ASSERT_TRUE(BASS_ChannelSetPosition(h, t * ch * 4, BASS_POS_BYTE));
                std::vector<float> got = read_frames(h, 500, unsigned(ch));
                const size_t want = size_t(std::min<uint64_t>(frames - t, 500)) * ch;
                ASSERT_EQ(got.size(), want);
                EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.pcm.begin() + long(t * ch)))
                    << "seek to frame " << t << ", " << d << " after a page boundary";
            }
        }
        BASS_StreamFree(h);
    }
    // One stream through all of them, out of order, without a prescan.
    HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    for (size_t i : {4u, 7u, 0u, 6u, 2u, 8u, 3u, 1u, 5u, 6u}) expect_at(h, targets[i], "after other seeks:");
    EXPECT_FALSE(BASS_ChannelSetPosition(h, (frames + 1) * ch * 4, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    // At the end itself the seek succeeds and the next read reports the end.
    ASSERT_TRUE(BASS_ChannelSetPosition(h, frames * ch * 4, BASS_POS_BYTE));
    float one[8];
    EXPECT_EQ(BASS_ChannelGetData(h, one, sizeof one | BASS_DATA_FLOAT), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    BASS_StreamFree(h);
}

TEST(OggSeek, StereoEqualsStraightDecode) {
    const std::string dir = scratch_dir();
    const std::string path = make_ogg(dir, "stereo", 2, 44100, 3.0, "stereo", 4);
    check_seeks(path, read_file(path));
}

TEST(OggSeek, SixChannelsEqualsStraightDecode) {
    const std::string dir = scratch_dir();
    const std::string path = make_ogg(dir, "ch6", 6, 48000, 2.0, "5.1", 3);
    check_seeks(path, read_file(path));
}

// One packet to a page (ffmpeg's muxer with 1 us pages), each page with its granule.
TEST(OggSeek, OnePacketPerPageEqualsStraightDecode) {
    const std::string dir = scratch_dir();
    const std::string path = make_ogg(dir, "one", 1, 22050, 1.5, "mono", 4, "-page_duration 1");
    const std::vector<uint8_t> file = read_file(path);
    ASSERT_GT(split_file(file).audio.size(), 50u) << "the fixture should have a page per packet";
    check_seeks(path, file, true);
}

// Small pages: most packets continue from one page to the next, and many pages have no
// packet ending on them (granule -1).
TEST(OggSeek, PacketsAcrossPagesEqualStraightDecode) {
    const std::string dir = scratch_dir();
    const std::string orig = make_ogg(dir, "orig", 2, 22050, 2.0, "stereo", 6);
    Split s = split_file(read_file(orig));
    std::vector<Page> small;
    for (const Page &pg : s.audio) {
        std::vector<uint8_t> body(pg.b.begin() + long(pg.body()), pg.b.end());
        // One lacing value per page: every packet longer than 254 bytes spans pages.
        size_t off = 0;
        for (int i = 0; i < pg.nseg(); i++) {
            Page one;
            one.b.assign(pg.b.begin(), pg.b.begin() + 27);
            one.b[26] = 1;
            one.b.push_back(pg.lacing(i));
            one.b.insert(one.b.end(), body.begin() + long(off), body.begin() + long(off + pg.lacing(i)));
            off += pg.lacing(i);
            const bool last = i == pg.nseg() - 1;
            const bool continued = i > 0 ? pg.lacing(i - 1) == 255 : (pg.flags() & 1);
            one.b[5] = uint8_t((continued ? 1 : 0) | (last ? pg.flags() & 4 : 0));
            // The page's own granule stays on its last piece; pieces on which a packet
            // ends before it get the next granule they can know of: none.
            one.set_granule(last ? pg.granule() : -1);
            small.push_back(one);
        }
    }
    s.audio = small;
    const std::vector<uint8_t> file = rebuild(s);
    const std::string path = dir + "/small_pages.ogg";
    write_file(path, file);

    Decoded a = decode_file(orig), b = decode_file(path);
    ASSERT_NE(b.h, 0u) << b.error;
    EXPECT_EQ(b.length_bytes, a.length_bytes);
    EXPECT_EQ(b.pcm, a.pcm);
    check_seeks(path, file, true);
}

// A stream may start with any packet (a file cut from a longer one keeps its granules):
// decoded from there it gives the straight decode's samples from that packet's centre on,
// also when the first block is a long one before a short one, whose samples after its
// centre come out with it alone.
TEST(OggStructure, StartAtAnyPacket) {
    const std::string dir = scratch_dir();
    const std::string path = make_ogg(dir, "base", 1, 22050, 1.5, "mono", 4);
    const std::vector<uint8_t> base = read_file(path);
    Direct whole = decode_direct(base);
    ASSERT_EQ(whole.err, 0);
    Split s = split_file(base);
    Packets pk = packets_of(s.audio);
    const int64_t last = s.audio.back().granule();
    for (size_t drop = 1; drop <= 24; drop++) {
        Split cut = s;
        cut.audio.clear();
        for (size_t i = 0; i < s.audio.size(); i++) {
            std::vector<std::vector<uint8_t>> keep;
            for (size_t k = drop; k < pk.list.size(); k++)
                if (pk.end_page[k] == i) keep.push_back(pk.list[k]);
            if (keep.empty()) continue;
            std::vector<Page> pages = pages_for(keep, s.serial, 255, 0, s.audio[i].granule(), s.audio[i].flags() & 4);
            cut.audio.insert(cut.audio.end(), pages.begin(), pages.end());
        }
        Direct d = decode_direct(rebuild(cut));
        ASSERT_EQ(d.err, 0) << drop;
        ASSERT_EQ(d.error, 0);
        EXPECT_FALSE(d.repaired) << drop;
        // The first kept packet's centre is where the stream now starts.
        const int64_t start = last - int64_t(d.length);
        ASSERT_GT(start, 0) << drop;
        ASSERT_EQ(d.pcm.size(), d.length);
        EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.end(), whole.pcm.begin() + start))
            << "stream starting with audio packet " << drop + 1;
    }
}

// --- Ogg structures ----------------------------------------------------------------------

// A first page whose granule is smaller than the samples it completes asks for the
// difference to be dropped at the start (Vorbis I, A.2); one that is larger starts the
// stream at an offset, which shortens nothing. A last page's granule below what its
// packets complete cuts the end. (ffmpeg 5.1 applies none of the start rules; its
// output for the untouched file is the reference for the samples.)
TEST(OggStructure, GranulesTrimTheStartAndTheEnd) {
    const std::string dir = scratch_dir();
    const std::string path = make_ogg(dir, "base", 2, 44100, 2.0, "stereo", 4);
    const std::vector<uint8_t> base = read_file(path);
    const std::vector<float> ref = ffmpeg_decode(path);
    const size_t frames = ref.size() / 2;

    auto shifted = [&](int64_t by, int64_t end_cut) {
        std::vector<Page> pages = split_pages(base);
        for (size_t i = 0; i < pages.size(); i++) {
            Page &pg = pages[i];
            if (pg.granule() <= 0) continue;
            pg.set_granule(pg.granule() + by - (i + 1 == pages.size() ? end_cut : 0));
            pg.fix_crc();
        }
        return join(pages);
    };
    struct Case {
        int64_t by, end_cut;
        size_t skip, frames;  // expected: ref frames skipped at the start, frames out
    } cases[] = {
        {-300, 0, 300, frames - 300},  // start trimmed
        {+5000, 0, 0, frames},         // stream starting at an offset
        {0, 777, 0, frames - 777},     // end trimmed
        {-64, 1000, 64, frames - 64 - 1000},
    };
    for (const Case &c : cases) {
        Direct d = decode_direct(shifted(c.by, c.end_cut));
        ASSERT_EQ(d.err, 0);
        EXPECT_EQ(d.length, c.frames) << c.by << " " << c.end_cut;
        ASSERT_EQ(d.pcm.size(), c.frames * 2);
        std::vector<float> want(ref.begin() + long(c.skip * 2), ref.begin() + long((c.skip + c.frames) * 2));
        EXPECT_LE(compare(d.pcm, want).rms, kTolerance) << c.by << " " << c.end_cut;
        EXPECT_FALSE(d.repaired);
        EXPECT_EQ(decode_direct(shifted(c.by, c.end_cut), false).length, c.frames);
    }
}

// A file whose only audio page is also its last: the granule tells the end only, the
// start is at 0 (ffmpeg 5.1 decodes the same samples but gets this count wrong, 6615 of
// a 0.3 s file at 22050 Hz becoming 7040; the reference decoder libvorbis gives 6615).
TEST(OggStructure, OneAudioPage) {
    const std::string dir = scratch_dir();
    const std::string path = make_ogg(dir, "short", 2, 22050, 0.3, "stereo", 4);
    std::vector<Page> pages = split_pages(read_file(path));
    ASSERT_EQ(pages.size(), 3u) << "the fixture should have one audio page";
    const int64_t granule = pages[2].granule();
    Decoded d = decode_file(path);
    ASSERT_NE(d.h, 0u);
    EXPECT_EQ(int64_t(d.pcm.size() / 2), granule);
    EXPECT_EQ(d.length_bytes, QWORD(granule) * 8);
    std::vector<float> ref = ffmpeg_decode(path);
    EXPECT_LE(compare(d.pcm, ref).rms, kTolerance);
}

// Chained: the first logical stream plays, and the length is its own.
TEST(OggStructure, ChainPlaysTheFirstStream) {
    const std::string dir = scratch_dir();
    const std::string a = make_ogg(dir, "a", 2, 44100, 1.5, "stereo", 4);
    const std::string b = make_ogg(dir, "b", 1, 22050, 1.0, "mono", 2);
    std::vector<uint8_t> chain = read_file(a), second = read_file(b);
    chain.insert(chain.end(), second.begin(), second.end());
    const std::string path = dir + "/chain.ogg";
    write_file(path, chain);
    Decoded first = decode_file(a);
    for (DWORD flags : {DWORD(BASS_STREAM_PRESCAN), DWORD(0)}) {
        Decoded d = decode_file(path, flags);
        ASSERT_NE(d.h, 0u);
        EXPECT_EQ(d.info.chans, 2u);
        EXPECT_EQ(d.length_bytes, first.length_bytes);
        EXPECT_EQ(d.pcm, first.pcm);
    }
}

// Two logical streams with their pages interleaved: the first Vorbis one is decoded.
TEST(OggStructure, MultiplexedStreams) {
    const std::string dir = scratch_dir();
    const std::string a = make_ogg(dir, "a", 2, 44100, 1.5, "stereo", 4);
    const std::string b = make_ogg(dir, "b", 1, 22050, 2.0, "mono", 2);
    const std::string path = dir + "/mux.ogg";
    run("ffmpeg -nostdin -v error -y -i '" + a + "' -i '" + b + "' -map 0 -map 1 -c copy '" + path + "'");
    std::vector<Page> pages = split_pages(read_file(path));
    ASSERT_GE(pages.size(), 4u);
    ASSERT_NE(pages[0].serial(), pages[1].serial()) << "the fixture should start two streams";
    Decoded first = decode_file(a);
    for (DWORD flags : {DWORD(BASS_STREAM_PRESCAN), DWORD(0)}) {
        Decoded d = decode_file(path, flags);
        ASSERT_NE(d.h, 0u);
        EXPECT_EQ(d.length_bytes, first.length_bytes);
        EXPECT_EQ(d.pcm, first.pcm);
    }
}

// Ogg with another codec is Ogg (no other container is tried) but not decodable here.
TEST(OggStructure, OtherCodecsAndOtherFiles) {
    const std::string dir = scratch_dir();
    const std::string flac = dir + "/flac.ogg";
    run("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=0.2 -c:a flac '" + flac + "'");
    Decoded d = decode_file(flac);
    EXPECT_EQ(d.h, 0u);
    EXPECT_EQ(d.error, BASS_ERROR_CODEC);

    int err = 0;
    const std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    std::unique_ptr<sarvel::Source> src = sarvel::open_memory_source(riff.data(), riff.size());
    EXPECT_EQ(sarvel::open_ogg(*src, {}, &err), nullptr);
    EXPECT_EQ(err, BASS_ERROR_FILEFORM);
}

}  // namespace
