// Ogg Vorbis decoding: files made by ffmpeg's libvorbis encoder, decoded here and by
// ffmpeg and compared; seeks against the straight decode; Ogg structures (trimmed starts
// and ends, chains, multiplexed streams, packets across pages); damaged and hostile input
// made by mutating a small valid file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

// A file whose packets are cut into one lacing value a page: any packet of 255 bytes or
// more continues over pages.
std::vector<uint8_t> one_lacing_per_page(const std::vector<uint8_t> &file) {
    Split s = split_file(file);
    std::vector<Page> small;
    for (const Page &pg : s.audio) {
        size_t off = pg.body();
        for (int i = 0; i < pg.nseg(); i++) {
            Page one;
            one.b.assign(pg.b.begin(), pg.b.begin() + 27);
            one.b[26] = 1;
            one.b.push_back(pg.lacing(i));
            one.b.insert(one.b.end(), pg.b.begin() + long(off), pg.b.begin() + long(off + pg.lacing(i)));
            off += pg.lacing(i);
            const bool last = i == pg.nseg() - 1;
            const bool continued = i > 0 ? pg.lacing(i - 1) == 255 : (pg.flags() & 1);
            one.b[5] = uint8_t((continued ? 1 : 0) | (last ? pg.flags() & 4 : 0));
            one.set_granule(last ? pg.granule() : -1);
            small.push_back(one);
        }
    }
    s.audio = small;
    return rebuild(s);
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

// The same samples as ffmpeg's own Vorbis decoder, whose channels are in the WAVE order
// too; the same length, exact, with and without a prescan.
TEST_P(OggDecode, MatchesFfmpeg) {
    const EncodeCase &c = GetParam();
    const std::string dir = scratch_dir();
    const std::string path = make_ogg(dir, c.name, c.channels, c.rate, c.seconds, c.layout, c.quality);
    const std::vector<float> ref = ffmpeg_decode(path);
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
        if (t > frames) continue;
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
    for (size_t i : {4u, 7u, 0u, 6u, 2u, 8u, 3u, 1u, 5u, 6u})
        if (targets[i] <= frames) expect_at(h, targets[i], "after other seeks:");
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

// One lacing value to a page: packets of 255 bytes or more continue over pages, and only
// the last piece of each original page keeps its granule (the others say -1).
TEST(OggSeek, PacketsAcrossPagesEqualStraightDecode) {
    const std::string dir = scratch_dir();
    const std::string orig = make_ogg(dir, "orig", 2, 22050, 2.0, "stereo", 6);
    const std::vector<uint8_t> file = one_lacing_per_page(read_file(orig));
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
    // A codec the library does not decode: a stream whose only packet is no codec's header.
    std::vector<Page> other = pages_for({{0x80, 't', 'h', 'e', 'o', 'r', 'a', 3, 2}}, 7, 255, 2, 0, 4);
    finish(&other);
    Decoded d = decode_memory(join(other));
    EXPECT_EQ(d.h, 0u);
    EXPECT_EQ(d.error, BASS_ERROR_CODEC);
    // FLAC in Ogg is another decoder's, not refused.
    const std::string flac = dir + "/flac.ogg";
    run("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=0.2 -c:a flac '" + flac + "'");
    Decoded f = decode_file(flac);
    EXPECT_NE(f.h, 0u);
    EXPECT_EQ(f.info.ctype, DWORD(BASS_CTYPE_STREAM_FLAC_OGG));

    int err = 0;
    const std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    std::unique_ptr<sarvel::Source> src = sarvel::open_memory_source(riff.data(), riff.size());
    EXPECT_EQ(sarvel::open_ogg(*src, {}, &err), nullptr);
    EXPECT_EQ(err, BASS_ERROR_FILEFORM);
}


// --- Damaged and hostile input -----------------------------------------------------------

// Vorbis bit fields, least significant bit first, for hand-made codebooks.
struct BitWriter {
    std::vector<uint8_t> b;
    size_t bits = 0;
    void put(uint64_t v, int n) {
        for (int i = 0; i < n; i++, bits++) {
            if (bits % 8 == 0) b.push_back(0);
            if (v >> i & 1) b.back() |= uint8_t(1u << (bits % 8));
        }
    }
    void copy(const std::vector<uint8_t> &src, size_t from, size_t to) {
        for (size_t i = from; i < to; i++) put(src[i / 8] >> (i % 8) & 1, 1);
    }
};
struct BitCursor {
    const std::vector<uint8_t> &b;
    size_t pos;
    uint64_t get(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; i++, pos++)
            if (pos / 8 < b.size() && (b[pos / 8] >> (pos % 8) & 1)) v |= uint64_t(1) << i;
        return v;
    }
};
int bits_for(uint64_t n) {
    int r = 0;
    while (n) r++, n >>= 1;
    return r;
}

// Bit position after the last codebook of a setup header (Vorbis I, 3.2.1).
size_t codebooks_end(const std::vector<uint8_t> &setup) {
    BitCursor c{setup, 56};
    const int count = int(c.get(8)) + 1;
    for (int i = 0; i < count; i++) {
        c.get(24);
        const uint64_t dims = c.get(16), entries = c.get(24);
        if (c.get(1)) {
            c.get(5);
            for (uint64_t cur = 0; cur < entries;) cur += c.get(bits_for(entries - cur));
        } else {
            const bool sparse = c.get(1);
            for (uint64_t j = 0; j < entries; j++)
                if (!sparse || c.get(1)) c.get(5);
        }
        const uint64_t lookup = c.get(4);
        if (lookup) {
            c.get(32);
            c.get(32);
            const uint64_t vb = c.get(4) + 1;
            c.get(1);
            uint64_t values = entries * dims;
            if (lookup == 1) {
                values = 0;
                for (;;) {
                    uint64_t p = 1;
                    for (uint64_t k = 0; k < dims && p <= entries; k++) p *= values + 1;
                    if (p > entries) break;
                    values++;
                }
            }
            c.pos += size_t(values * vb);
        }
    }
    return c.pos;
}

// The setup header with one more codebook after the others: no floor or residue refers
// to it, so a harmless one changes nothing at all.
std::vector<uint8_t> with_codebook(const std::vector<uint8_t> &setup, const std::function<void(BitWriter &)> &book) {
    const size_t end = codebooks_end(setup);
    BitWriter w;
    w.copy(setup, 0, 56);
    w.put(setup[7] + 1u, 8);
    w.copy(setup, 64, end);
    book(w);
    w.copy(setup, end, setup.size() * 8);
    return w.b;
}
void book_head(BitWriter &w, uint32_t dims, uint32_t entries) {
    w.put(0x564342, 24);
    w.put(dims, 16);
    w.put(entries, 24);
}
void lookup_head(BitWriter &w, int type) {
    w.put(uint64_t(type), 4);
    w.put(0x60000000, 32);  // minimum
    w.put(0x60000000, 32);  // delta
    w.put(0, 4);            // one bit per value
    w.put(0, 1);
}

uint32_t le32_at(const std::vector<uint8_t> &b, size_t p) {
    return uint32_t(b[p] | b[p + 1] << 8 | b[p + 2] << 16 | uint32_t(b[p + 3]) << 24);
}
void put32_at(std::vector<uint8_t> *b, size_t p, uint32_t v) {
    for (int i = 0; i < 4; i++) (*b)[p + size_t(i)] = uint8_t(v >> (8 * i));
}

// After a full read the length is what was read, and it stays so: reading again after a
// seek to the start does not move it (found by the fuzzer: in a stream whose granules
// contradict each other, such a decode ended earlier and shortened the length), and every
// position up to it can be sought.
void expect_stable_length(const std::vector<uint8_t> &bytes) {
    std::unique_ptr<sarvel::Source> src = sarvel::open_memory_source(bytes.data(), bytes.size());
    int err = 0;
    std::unique_ptr<sarvel::Decoder> d = sarvel::open_ogg(*src, {}, &err);
    ASSERT_NE(d, nullptr);
    const size_t ch = d->info().channels;
    std::vector<float> buf(1000 * ch);
    auto read_all = [&]() {
        uint64_t n = 0;
        for (size_t k; (k = d->read(buf.data(), 1000)) > 0;) n += k;
        return n;
    };
    const uint64_t total = read_all();
    const uint64_t length = d->length_frames();
    EXPECT_GE(length, total);
    ASSERT_TRUE(d->seek(0));
    read_all();
    EXPECT_EQ(d->length_frames(), length);
    for (uint64_t t : {length / 3, length * 7 / 8, length}) EXPECT_TRUE(d->seek(t)) << t << " of " << length;
    EXPECT_FALSE(d->seek(length + 1));
}

enum class Expect {
    kSame,      // opens and decodes exactly as the untouched file
    kRefused,   // the open fails with `code`
    kCleanEnd,  // opens; reads end without an error, never past the length
};
struct BadCase {
    const char *name;
    Expect expect;
    int code;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t> &)> mutate;
};

// Mutations of the identification header (a field at its place in the packet).
std::function<std::vector<uint8_t>(const std::vector<uint8_t> &)> id_field(size_t at, uint32_t value, int bytes) {
    return [=](const std::vector<uint8_t> &f) {
        Split s = split_file(f);
        for (int i = 0; i < bytes; i++) s.id[at + size_t(i)] = uint8_t(value >> (8 * i));
        return rebuild(s);
    };
}
std::function<std::vector<uint8_t>(const std::vector<uint8_t> &)> comment(
    const std::function<void(std::vector<uint8_t> *)> &edit) {
    return [=](const std::vector<uint8_t> &f) {
        Split s = split_file(f);
        edit(&s.comment);
        return rebuild(s);
    };
}
std::function<std::vector<uint8_t>(const std::vector<uint8_t> &)> extra_book(
    const std::function<void(BitWriter &)> &book) {
    return [=](const std::vector<uint8_t> &f) {
        Split s = split_file(f);
        s.setup = with_codebook(s.setup, book);
        return rebuild(s);
    };
}
std::function<std::vector<uint8_t>(const std::vector<uint8_t> &)> pages(
    const std::function<void(std::vector<Page> *)> &edit) {
    return [=](const std::vector<uint8_t> &f) {
        std::vector<Page> p = split_pages(f);
        edit(&p);
        return join(p);
    };
}

const BadCase kBadCases[] = {
    // Identification header.
    {"channels_0", Expect::kRefused, BASS_ERROR_FORMAT, id_field(11, 0, 1)},
    {"channels_17", Expect::kRefused, BASS_ERROR_FORMAT, id_field(11, 17, 1)},
    {"rate_0", Expect::kRefused, BASS_ERROR_FORMAT, id_field(12, 0, 4)},
    {"version_1", Expect::kRefused, BASS_ERROR_FORMAT, id_field(7, 1, 4)},
    {"blocksize_short_2^5", Expect::kRefused, BASS_ERROR_FORMAT, id_field(28, 0xB5, 1)},
    {"blocksize_long_2^14", Expect::kRefused, BASS_ERROR_FORMAT, id_field(28, 0xE8, 1)},
    {"blocksize_short_above_long", Expect::kRefused, BASS_ERROR_FORMAT, id_field(28, 0x9A, 1)},
    {"id_framing_bit_0", Expect::kRefused, BASS_ERROR_FORMAT, id_field(29, 0, 1)},
    // Comment header: never parsed, whatever its lengths say.
    {"vendor_length_-1", Expect::kSame, 0, comment([](std::vector<uint8_t> *c) { put32_at(c, 7, 0xFFFFFFFFu); })},
    {"vendor_length_past_packet", Expect::kSame, 0,
     comment([](std::vector<uint8_t> *c) { put32_at(c, 7, uint32_t(c->size()) + 1000); })},
    {"comment_count_2^31-1", Expect::kSame, 0,
     comment([](std::vector<uint8_t> *c) { put32_at(c, 11 + le32_at(*c, 7), 0x7FFFFFFFu); })},
    {"comment_length_-1", Expect::kSame, 0,
     comment([](std::vector<uint8_t> *c) { put32_at(c, 15 + le32_at(*c, 7), 0xFFFFFFFFu); })},
    {"comment_cut_after_magic", Expect::kSame, 0, comment([](std::vector<uint8_t> *c) { c->resize(7); })},
    {"comment_wrong_type", Expect::kRefused, BASS_ERROR_FORMAT, comment([](std::vector<uint8_t> *c) { (*c)[0] = 4; })},
    // Setup header: one more codebook after the file's own.
    {"extra_codebook_harmless", Expect::kSame, 0,
     extra_book([](BitWriter &w) {
         book_head(w, 1, 2);
         w.put(0, 2);     // not ordered, not sparse
         w.put(0, 10);    // two lengths of 1
         w.put(0, 4);     // no lookup
     })},
    {"codebook_entries_x_dims_overflow", Expect::kRefused, BASS_ERROR_FORMAT,
     extra_book([](BitWriter &w) {
         book_head(w, 65535, 40000);
         w.put(1, 1);       // ordered
         w.put(15, 5);      // all of length 16
         w.put(40000, 16);
         lookup_head(w, 2);  // 40000 * 65535 values: past an int
     })},
    {"codebook_lookup1_power_overflow", Expect::kRefused, BASS_ERROR_FORMAT,
     extra_book([](BitWriter &w) {
         book_head(w, 40, 1);
         w.put(0, 2);
         w.put(0, 5);
         lookup_head(w, 1);  // one value; 2^40 in stb_vorbis's float arithmetic
         w.put(0, 1);
     })},
    {"codebook_2^24_entries_in_4_bytes", Expect::kRefused, BASS_ERROR_MEM,
     extra_book([](BitWriter &w) {
         book_head(w, 1, 0xFFFFFF);
         w.put(1, 1);
         w.put(0, 5);
         w.put(0xFFFFFF, 24);
         w.put(0, 4);
     })},
    // Found by the fuzzer: stb_vorbis masks codes of small books with (1 << length) - 1.
    {"codebook_2_entries_length_31", Expect::kRefused, BASS_ERROR_FORMAT,
     extra_book([](BitWriter &w) {
         book_head(w, 1, 2);
         w.put(0, 2);
         w.put(0, 5);   // length 1
         w.put(30, 5);  // length 31
         w.put(0, 4);
     })},
    {"codebook_overfull_tree", Expect::kRefused, BASS_ERROR_FORMAT,
     extra_book([](BitWriter &w) {
         book_head(w, 1, 3);
         w.put(0, 2);
         w.put(0, 15);  // three codes of length 1
         w.put(0, 4);
     })},
    {"setup_cut_short", Expect::kRefused, BASS_ERROR_FORMAT,
     [](const std::vector<uint8_t> &f) {
         Split s = split_file(f);
         s.setup.resize(s.setup.size() - 40);
         return rebuild(s);
     }},
    // Pages.
    {"first_page_bad_crc", Expect::kRefused, BASS_ERROR_FORMAT, pages([](std::vector<Page> *p) { (*p)[0].b[40] ^= 1; })},
    {"audio_page_bad_crc", Expect::kCleanEnd, 0, pages([](std::vector<Page> *p) { (*p)[p->size() / 2].b.back() ^= 0x55; })},
    {"audio_page_missing", Expect::kCleanEnd, 0,
     pages([](std::vector<Page> *p) { p->erase(p->begin() + long(p->size() / 2)); })},
    {"audio_page_version_1", Expect::kCleanEnd, 0,
     pages([](std::vector<Page> *p) {
         (*p)[p->size() / 2].b[4] = 1;
         (*p)[p->size() / 2].fix_crc();
     })},
    {"file_cut_inside_a_page", Expect::kCleanEnd, 0,
     [](const std::vector<uint8_t> &f) {
         std::vector<uint8_t> c = f;
         std::vector<Page> p = split_pages(f);
         size_t at = 0;
         for (size_t i = 0; i < p.size() / 2; i++) at += p[i].b.size();
         c.resize(at + p[p.size() / 2].b.size() / 2);
         return c;
     }},
    {"stream_ends_inside_a_packet", Expect::kCleanEnd, 0,
     [](const std::vector<uint8_t> &f) {
         std::vector<Page> p = split_pages(one_lacing_per_page(f));
         size_t cut = p.size() / 2;
         while (cut < p.size() && p[cut].lacing(0) != 255) cut++;
         p.resize(std::min(cut + 1, p.size()));
         return join(p);
     }},
    {"no_granules_at_all", Expect::kCleanEnd, 0,
     pages([](std::vector<Page> *p) {
         for (size_t i = 3; i < p->size(); i++) (*p)[i].set_granule(-1), (*p)[i].fix_crc();
     })},
    {"granule_2^62_on_last_page", Expect::kCleanEnd, 0,
     pages([](std::vector<Page> *p) { p->back().set_granule(int64_t(1) << 62), p->back().fix_crc(); })},
    {"granules_backwards", Expect::kCleanEnd, 0,
     pages([](std::vector<Page> *p) {
         for (size_t i = p->size() / 2; i < p->size(); i++) (*p)[i].set_granule(1000), (*p)[i].fix_crc();
     })},
    {"headers_only", Expect::kCleanEnd, 0,
     pages([](std::vector<Page> *p) { p->resize(packets_of(*p).end_page.at(2) + 1); })},
    {"capture_pattern_only", Expect::kRefused, BASS_ERROR_FORMAT,
     [](const std::vector<uint8_t> &) { return std::vector<uint8_t>{'O', 'g', 'g', 'S'}; }},
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class OggBadInput : public ::testing::TestWithParam<BadCase> {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::string(process_scratch_dir("OggBadInput"));
        // 22.05 kHz stereo in 100 ms pages: about 15 audio pages, packets of 100 to 500 bytes.
        const std::string path = make_ogg(*dir_, "valid", 2, 22050, 1.5, "stereo", 7, "-page_duration 100000");
        valid_ = new std::vector<uint8_t>(read_file(path));
        good_ = new Direct(decode_direct(*valid_));
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete valid_;
        delete good_;
    }
    static std::string *dir_;
    static std::vector<uint8_t> *valid_;
    static Direct *good_;
};
std::string *OggBadInput::dir_;
std::vector<uint8_t> *OggBadInput::valid_;
Direct *OggBadInput::good_;

TEST_P(OggBadInput, ErrorOrCleanEnd) {
    const BadCase &c = GetParam();
    ASSERT_EQ(good_->err, 0);
    ASSERT_GT(split_pages(*valid_).size(), 12u);
    const std::vector<uint8_t> bad = c.mutate(*valid_);
    ASSERT_NE(bad, *valid_);

    Direct d, plain;
    const long long largest = largest_allocation([&] {
        d = decode_direct(bad);
        plain = decode_direct(bad, false);
    });
    // Nothing here justifies more than the read window and stb_vorbis's tables for a
    // small stereo stream.
    if (largest >= 0) EXPECT_LT(largest, 1 << 20);

    switch (c.expect) {
    case Expect::kRefused:
        EXPECT_EQ(d.err, c.code);
        EXPECT_EQ(plain.err, c.code);
        break;
    case Expect::kSame:
        ASSERT_EQ(d.err, 0);
        EXPECT_EQ(d.length, good_->length);
        EXPECT_EQ(d.pcm, good_->pcm);
        EXPECT_EQ(plain.pcm, good_->pcm);
        break;
    case Expect::kCleanEnd:
        ASSERT_EQ(d.err, 0);
        ASSERT_EQ(plain.err, 0);
        EXPECT_EQ(d.error, 0);
        EXPECT_EQ(plain.error, 0);
        // A full read leaves the length at what was read.
        EXPECT_EQ(d.pcm.size(), d.length * 2);
        EXPECT_EQ(plain.pcm.size(), plain.length * 2);
        EXPECT_LE(d.length, good_->length + 1000);
        expect_stable_length(bad);
        break;
    }
    // Through the API as well, from memory.
    Decoded api = decode_memory(bad);
    EXPECT_EQ(api.h != 0, d.err == 0);
    if (api.h) EXPECT_EQ(api.pcm, d.pcm);
}

INSTANTIATE_TEST_SUITE_P(Mutations, OggBadInput, ::testing::ValuesIn(kBadCases),
                         [](const auto &info) {
                             std::string n = info.param.name;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Lost data in the middle: positions keep to the granules. The hole is silence, and the
// samples after it are those of the untouched file, from the first whole packet after it.
TEST(OggDamage, LostPageKeepsPositions) {
    const std::string dir = scratch_dir();
    const std::string path = make_ogg(dir, "v", 2, 22050, 2.0, "stereo", 5, "-page_duration 100000");
    const std::vector<uint8_t> file = read_file(path);
    Direct good = decode_direct(file);
    std::vector<Page> p = split_pages(file);
    const size_t lost = p.size() / 2;
    const int64_t hole_start = p[lost - 1].granule(), hole_end = p[lost].granule();
    ASSERT_GT(hole_start, 0);
    for (int how = 0; how < 2; how++) {
        std::vector<Page> q = p;
        if (how == 0)
            q.erase(q.begin() + long(lost));
        else
            q[lost].b[q[lost].body() + 3] ^= 0x40;  // CRC mismatch
        Direct d = decode_direct(join(q));
        ASSERT_EQ(d.err, 0);
        EXPECT_TRUE(d.repaired);
        EXPECT_EQ(d.length, good.length);
        ASSERT_EQ(d.pcm.size(), good.pcm.size()) << (how ? "bad CRC" : "missing page");
        // Up to the last centre before the hole, and from a block after it on: the same.
        EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.begin() + hole_start * 2, good.pcm.begin()));
        const size_t after = size_t(hole_end + 2048) * 2;
        EXPECT_TRUE(std::equal(d.pcm.begin() + long(after), d.pcm.end(), good.pcm.begin() + long(after)));
    }
}

// A page lost just before the last one: the last page's packets have no block before
// them to count from and are dropped, so the stream ends at the hole, and the length
// that the prescan gives is where it ends, with or without a prescan; everything
// before the hole is as in the untouched file. Through the public calls.
TEST(OggDamage, LostPageBeforeTheLastEndsTheStreamThere) {
    const std::string dir = scratch_dir();
    const std::string path = make_ogg(dir, "v", 2, 22050, 2.0, "stereo", 5, "-page_duration 100000");
    const std::vector<uint8_t> file = read_file(path);
    Decoded good = decode_memory(file);
    ASSERT_NE(good.h, 0u);
    std::vector<Page> p = split_pages(file);
    ASSERT_GT(p.size(), 6u);
    const size_t lost = p.size() - 2;
    const int64_t hole_start = p[lost - 1].granule();
    ASSERT_GT(hole_start, 0);
    for (int how = 0; how < 2; how++) {
        SCOPED_TRACE(how ? "bad CRC" : "missing page");
        std::vector<Page> q = p;
        if (how == 0)
            q.erase(q.begin() + long(lost));
        else
            q[lost].b[q[lost].body() + 3] ^= 0x40;
        const std::vector<uint8_t> bad = join(q);
        for (DWORD flags : {DWORD(BASS_STREAM_PRESCAN), DWORD(0)}) {
            Decoded d = decode_memory(bad, flags);
            ASSERT_NE(d.h, 0u);
            const size_t frames = d.pcm.size() / 2;
            ASSERT_GE(frames, size_t(hole_start)) << "audio before the hole was lost";
            EXPECT_LT(frames, good.pcm.size() / 2);
            EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.begin() + hole_start * 2, good.pcm.begin()));
            if (flags & BASS_STREAM_PRESCAN) EXPECT_EQ(d.length_bytes, d.pcm.size() * 4) << "the length is what plays";
        }
    }
}

// A seek in a file cut short: up to the new length as in its straight decode; past it, no.
TEST(OggDamage, SeekInTruncatedFile) {
    const std::string dir = scratch_dir();
    const std::string path = make_ogg(dir, "v", 2, 44100, 2.0, "stereo", 4, "-page_duration 200000");
    std::vector<uint8_t> file = read_file(path);
    ASSERT_GT(split_pages(file).size(), 10u);
    file.resize(file.size() * 2 / 3);
    const std::string cut = dir + "/cut.ogg";
    write_file(cut, file);
    Decoded whole = decode_file(path), d = decode_file(cut);
    ASSERT_NE(d.h, 0u);
    ASSERT_LT(d.pcm.size(), whole.pcm.size());
    EXPECT_EQ(d.length_bytes, QWORD(d.pcm.size()) * 4);
    EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.end(), whole.pcm.begin()));
    check_seeks(cut, file);
}

// Found by the fuzzer: a stream with headers and no audio has length 0, and a seek to
// frame 0, its end, must succeed (and the next read give nothing), as at any other end.
TEST(OggDamage, SeekToTheEndOfAStreamWithoutAudio) {
    const std::string dir = scratch_dir();
    const std::string path = make_ogg(dir, "v", 1, 8000, 0.5, "mono", 0);
    std::vector<Page> p = split_pages(read_file(path));
    p.resize(packets_of(p).end_page.at(2) + 1);  // up to the page with the setup header
    const std::vector<uint8_t> headers = join(p);
    for (bool prescan : {true, false}) {
        std::unique_ptr<sarvel::Source> src = sarvel::open_memory_source(headers.data(), headers.size());
        sarvel::OpenOptions opt;
        opt.prescan = prescan;
        int err = 0;
        std::unique_ptr<sarvel::Decoder> d = sarvel::open_ogg(*src, opt, &err);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->length_frames(), 0u);
        EXPECT_FALSE(d->seek(1));
        EXPECT_TRUE(d->seek(0));
        float buf[16];
        EXPECT_EQ(d->read(buf, 16), 0u);
        EXPECT_EQ(d->error(), 0);
    }
}

// A fuzz reproducer's file: the input without its options byte and seek targets, with
// the page CRCs recomputed when the options ask for it (see fuzz/fuzz_ogg.cpp).
std::vector<uint8_t> repro_file(const std::string &name) {
    const std::vector<uint8_t> in = read_file(std::string(SARVEL_SOURCE_DIR) + "/fuzz/repro/fuzz_ogg/" + name);
    if (in.empty()) return in;
    std::vector<uint8_t> f(in.begin() + 1 + 4 * (in[0] & 3), in.end());
    if (in[0] & 8) {
        std::vector<Page> p = split_pages(f);
        size_t whole = 0;
        for (Page &pg : p) pg.fix_crc(), whole += pg.b.size();
        std::vector<uint8_t> rest(f.begin() + long(whole), f.end());
        f = join(p);
        f.insert(f.end(), rest.begin(), rest.end());
    }
    return f;
}

// Found by the fuzzer: granules that contradict each other, so that a decode after a seek
// to the start ends earlier than the straight decode did; the length moved with it and
// seeks within the length read at first were refused.
TEST(OggDamage, RepairedStreamKeepsItsLength) {
    const std::vector<uint8_t> f = repro_file("repaired-stream-length-moved-by-seek.in");
    ASSERT_FALSE(f.empty());
    Direct d = decode_direct(f, false);
    ASSERT_EQ(d.err, 0);
    EXPECT_TRUE(d.repaired);
    expect_stable_length(f);
}

// Found by the fuzzer: a 31-bit code in a two-entry book, on which stb_vorbis's linear
// code search overflows an int; refused with the setup header.
TEST(OggDamage, ThirtyOneBitCodeInSmallBook) {
    const std::vector<uint8_t> f = repro_file("codebook-31-bit-code-in-small-book.in");
    ASSERT_FALSE(f.empty());
    Direct d = decode_direct(f);
    EXPECT_EQ(d.err, BASS_ERROR_FORMAT);
}

// A source that starts failing at a given byte once armed.
class FailingSource : public sarvel::Source {
public:
    explicit FailingSource(const std::vector<uint8_t> &b) : b_(b) {}
    uint64_t size() const override { return b_.size(); }

protected:
    size_t read_span(uint64_t pos, void *buf, size_t n) override {
        if (armed_ && pos + n > fail_at_) {
            n = pos < fail_at_ ? size_t(fail_at_ - pos) : 0;
            failed_ = true;
        }
        std::memcpy(buf, b_.data() + pos, n);
        return n;
    }

public:
    void arm(uint64_t at) {
        armed_ = true;
        fail_at_ = at;
    }

private:
    const std::vector<uint8_t> &b_;
    bool armed_ = false;
    uint64_t fail_at_ = 0;
};

// A read error part way ends the stream with the error set, never as a clean end.
TEST(OggDamage, ReadErrorIsReported) {
    const std::string dir = scratch_dir();
    // Noise at the highest quality: some 60 KB a second.
    const std::string path = dir + "/noise.ogg";
    run(with_file("ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=d=8:r=44100:a=0.5 -ac 2 -c:a libvorbis -q:a 10 $F",
                  path));
    const std::vector<uint8_t> file = read_file(path);
    ASSERT_GT(file.size(), size_t(3) << 17) << "the failure must lie past the read window";

    FailingSource src(file);
    int err = 0;
    std::unique_ptr<sarvel::Decoder> d = sarvel::open_ogg(src, {}, &err);
    ASSERT_NE(d, nullptr);
    const uint64_t length = d->length_frames();
    std::vector<float> buf(2 * 4096);
    ASSERT_EQ(d->read(buf.data(), 4096), 4096u);
    src.arm(file.size() / 2);
    uint64_t total = 4096;
    for (size_t n; (n = d->read(buf.data(), 4096)) > 0;) total += n;
    EXPECT_LT(total, length);
    EXPECT_EQ(d->error(), BASS_ERROR_READ);
    EXPECT_EQ(d->read(buf.data(), 4096), 0u);
    EXPECT_EQ(d->error(), BASS_ERROR_READ);
    EXPECT_EQ(d->length_frames(), length) << "a failure is no end of the stream";
    EXPECT_FALSE(d->seek(length - 10));
    EXPECT_EQ(d->error(), BASS_ERROR_READ);

    // With a prescan the failure is met while opening.
    FailingSource early(file);
    early.arm(file.size() / 2);
    sarvel::OpenOptions opt;
    opt.prescan = true;
    EXPECT_EQ(sarvel::open_ogg(early, opt, &err), nullptr);
    EXPECT_EQ(err, BASS_ERROR_READ);
}

}  // namespace
