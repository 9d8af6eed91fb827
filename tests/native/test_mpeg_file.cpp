// The MPEG audio file layer: tags, junk, sync, information frames, gapless arithmetic,
// damaged and odd streams. Fixtures are made at test time with sox and lame; the odd
// streams come from ../shared/testdata/mpeg-compliance (see its SOURCES.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/decoder.h"
#include "core/source.h"
#include "mpeg/file_walk.h"
#include "mpeg/gapless.h"
#include "mpeg/audio_range.h"
#include "mpeg/vbr.h"
#include "support.h"

using namespace testsupport;
using ByteVec = std::vector<uint8_t>;

namespace {

const char *kCompliance = "mpeg-compliance/";

// Fixtures shared by the tests of this file, made once per process.
std::string fixture_dir() { return process_scratch_dir("mpeg_file_fixtures"); }

// Makes dir/name by running cmd (with $OUT for the output path) once.
std::string make(const std::string &name, const std::string &cmd) {
    static std::map<std::string, bool> made;
    std::string path = fixture_dir() + "/" + name;
    if (!made[name]) {
        std::string c = cmd;
        for (size_t at; (at = c.find("$OUT")) != std::string::npos;) c.replace(at, 4, "'" + path + "'");
        run("cd '" + fixture_dir() + "' && " + c);
        made[name] = true;
    }
    return path;
}

std::string tone_wav() {
    return make("tone.wav", "sox -n -r 44100 -c 2 -b 16 $OUT synth 1.5 sine 300-3000 sine 440 gain -6");
}
// A clean CBR stream without information frame: every frame is audio.
std::string bare_mp3() { return make("bare.mp3", "lame --quiet -t -b 128 '" + tone_wav() + "' $OUT"); }
// 14 s of CBR with an Info frame and LAME's delay and padding: the first file of the joins.
std::string join_a_mp3() {
    const std::string wav = make("join_a.wav", "sox -n -r 44100 -c 2 -b 16 $OUT synth 14 sine 200-2000 sine 330 gain -9");
    return make("join_a.mp3", "lame --quiet -b 128 '" + wav + "' $OUT");
}
// Frames of other content in the same format, put inside tags: decoded, they would show.
ByteVec noise_frames(size_t count) {
    std::string p = make("noise.mp3",
                         "sox -n -r 44100 -c 2 -b 16 noise.wav synth 0.5 whitenoise gain -10 && "
                         "lame --quiet -t -b 128 noise.wav $OUT");
    ByteVec all = read_file(p);
    // 128 kbit/s at 44.1 kHz: 417 or 418 bytes; walk the headers.
    size_t pos = 0;
    for (size_t i = 0; i < count && pos + 4 <= all.size(); i++) {
        sarvel::mpeg::FrameHeader h;
        EXPECT_TRUE(sarvel::mpeg::parse_header(&all[pos], &h));
        pos += size_t(h.frame_bytes);
    }
    return ByteVec(all.begin(), all.begin() + long(pos));
}

ByteVec cat(std::initializer_list<ByteVec> parts) {
    ByteVec out;
    for (const ByteVec &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
ByteVec text(const std::string &s) { return ByteVec(s.begin(), s.end()); }

ByteVec id3v2(const ByteVec &body, int major = 3, bool footer = false, uint32_t declared = 0) {
    uint32_t n = declared ? declared : uint32_t(body.size());
    ByteVec h = {'I', 'D', '3', uint8_t(major), 0, uint8_t(footer ? 0x10 : 0), uint8_t(n >> 21 & 0x7F),
               uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)};
    ByteVec out = cat({h, body});
    if (footer) {
        ByteVec f = h;
        f[0] = '3';
        f[1] = 'D';
        f[2] = 'I';
        out = cat({out, f});
    }
    return out;
}
ByteVec id3v1() {
    ByteVec t(128, ' ');
    t[0] = 'T', t[1] = 'A', t[2] = 'G';
    return t;
}
ByteVec ape(const ByteVec &items, bool with_header) {
    auto block = [&](bool is_header) {
        ByteVec b = text("APETAGEX");
        auto le = [&](uint32_t v) {
            for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
        };
        le(2000);
        le(uint32_t(items.size() + 32));
        le(1);
        le((with_header ? 1u << 31 : 0) | (is_header ? 1u << 29 : 0));
        b.resize(32, 0);
        return b;
    };
    return with_header ? cat({block(true), items, block(false)}) : cat({items, block(false)});
}
ByteVec lyrics3v2(const ByteVec &field) {
    ByteVec body = cat({text("LYRICSBEGIN"), text("LYR"), text("00000"), field});
    // Field size: five digits; the tag size: six digits, then the end marker.
    std::string fs = std::to_string(field.size());
    for (size_t i = 0; i < fs.size(); i++) body[14 + 5 - fs.size() + i] = uint8_t(fs[i]);
    std::string ts = std::to_string(body.size());
    return cat({body, text(std::string(6 - ts.size(), '0') + ts), text("LYRICS200")});
}

struct Opened {
    int err = 0;
    std::unique_ptr<sarvel::Decoder> dec;
    std::unique_ptr<sarvel::Source> src;
    ByteVec bytes;
};
Opened open_bytes(const ByteVec &b, bool prescan) {
    Opened o;
    o.bytes = b;
    o.src = sarvel::open_memory_source(o.bytes.data(), o.bytes.size());
    sarvel::OpenOptions opt;
    opt.prescan = prescan;
    o.dec = sarvel::open_mpeg(*o.src, opt, &o.err);
    return o;
}
// Reads a decoder to its end in reads of `chunk` frames.
std::vector<float> read_all(sarvel::Decoder &d, size_t chunk = 1000) {
    std::vector<float> out, buf(chunk * d.info().channels);
    for (;;) {
        size_t n = d.read(buf.data(), chunk);
        if (n == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + long(n * d.info().channels));
    }
    return out;
}

size_t count_frames(const ByteVec &b, size_t from = 0) {
    size_t n = 0;
    sarvel::mpeg::FrameHeader h;
    while (from + 4 <= b.size() && sarvel::mpeg::parse_header(&b[from], &h) && h.frame_bytes > 0 &&
           from + size_t(h.frame_bytes) <= b.size()) {
        from += size_t(h.frame_bytes);
        n++;
    }
    return n;
}

}  // namespace

// Tags at both ends are left out of the audio, also when they hold frames of their own.
TEST(MpegFile, TagsAreLeftOutOfTheAudio) {
    const ByteVec bare = read_file(bare_mp3());
    ASSERT_GT(bare.size(), 10000u);
    Opened ref = open_bytes(bare, true);
    ASSERT_TRUE(ref.dec) << ref.err;
    const std::vector<float> want = read_all(*ref.dec);
    ASSERT_EQ(want.size(), ref.dec->length_frames() * 2);

    const ByteVec frames = noise_frames(6);
    const ByteVec v2 = id3v2(cat({text("TIT2"), frames}));
    const ByteVec v24 = id3v2(frames, 4, true);
    const ByteVec pad(300, 0);
    const ByteVec bogus = id3v2(text("TIT2 a title, and the size says 256 MB"), 3, false, 0x0FFFFFFF);
    const ByteVec lyr = lyrics3v2(frames);
    struct Case {
        const char *name;
        ByteVec head, tail;
        int64_t begin;  // where the audio range starts; -1: right after head
    } cases[] = {
        {"ID3v2.3", v2, {}, -1},
        {"ID3v2.4 with footer", v24, {}, -1},
        {"two ID3v2 with zero padding between", cat({v2, pad, v24}), {}, -1},
        // The damaged header is stepped over; its body is left to the sync search.
        {"ID3v2 whose size runs past the end", bogus, {}, 10},
        {"ID3v1", {}, id3v1(), -1},
        {"APEv2 with header", {}, ape(frames, true), -1},
        {"APE footer only", {}, ape(frames, false), -1},
        {"Lyrics3 v2 before ID3v1", {}, cat({lyr, id3v1()}), -1},
        {"APEv2 before ID3v1", {}, cat({ape(frames, true), id3v1()}), -1},
        {"ID3v2.4 appended at the end", {}, id3v2(frames, 4, true), -1},
        {"everything", cat({v2, v24}), cat({ape(frames, true), lyr, id3v1()}), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ByteVec file = cat({c.head, bare, c.tail});
        std::unique_ptr<sarvel::Source> src = sarvel::open_memory_source(file.data(), file.size());
        sarvel::mpeg::AudioRange r = sarvel::mpeg::find_audio_range(*src);
        EXPECT_EQ(r.begin, c.begin < 0 ? c.head.size() : uint64_t(c.begin));
        EXPECT_EQ(r.end, c.head.size() + bare.size());
        for (bool prescan : {true, false}) {
            Opened o = open_bytes(file, prescan);
            ASSERT_TRUE(o.dec) << o.err;
            std::vector<float> got = read_all(*o.dec, 777);
            ASSERT_EQ(got.size(), want.size());
            EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * 4), 0);
            EXPECT_EQ(o.dec->length_frames() * 2, want.size());
        }
    }
}

// Junk before the first frame is skipped; a short run of real-looking frames in it is
// not taken for the stream.
TEST(MpegFile, JunkBeforeTheFirstFrame) {
    const ByteVec bare = read_file(bare_mp3());
    Opened ref = open_bytes(bare, true);
    ASSERT_TRUE(ref.dec);
    const std::vector<float> want = read_all(*ref.dec);

    ByteVec noise(3000);
    uint32_t x = 12345;
    for (uint8_t &b : noise) b = uint8_t((x = x * 1103515245 + 12345) >> 24);
    // Headers that are valid alone, scattered in the junk.
    ByteVec sprinkled = noise;
    for (size_t at = 100; at + 4 < sprinkled.size(); at += 397) {
        const uint8_t h[4] = {0xFF, 0xFB, 0x90, 0x64};
        std::memcpy(&sprinkled[at], h, 4);
    }
    const ByteVec three = noise_frames(3);  // three chained frames: fewer than a sync run
    struct Case {
        const char *name;
        ByteVec junk;
    } cases[] = {
        {"random bytes", noise},
        {"lone valid headers", sprinkled},
        {"three real frames then junk", cat({three, ByteVec(noise.begin(), noise.begin() + 500)})},
        {"ID3v2 tag inside the junk", cat({ByteVec(noise.begin(), noise.begin() + 200), id3v2(noise_frames(5))})},
        // Every byte a sync candidate.
        {"200 KB of 0xFF", ByteVec(200000, 0xFF)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opened o = open_bytes(cat({c.junk, bare}), true);
        ASSERT_TRUE(o.dec) << o.err;
        std::vector<float> got = read_all(*o.dec);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * 4), 0);
    }
}

// Information frames written by lame in each layout: the counts and the LAME fields, and
// the arithmetic that turns them into the source's length.
TEST(MpegFile, XingInfoAndLameTag) {
    struct Case {
        const char *name, *sox, *lame;
        bool xing;  // "Xing" (VBR) rather than "Info" (CBR)
    } cases[] = {
        {"MPEG-1 stereo CBR", "-r 44100 -c 2", "-b 128", false},
        {"MPEG-1 stereo VBR", "-r 44100 -c 2", "-V 2", true},
        {"MPEG-1 mono", "-r 48000 -c 1", "-b 64", false},
        {"MPEG-2 stereo", "-r 22050 -c 2", "-V 6", true},
        {"MPEG-2 mono", "-r 16000 -c 1", "-b 48", false},
        {"MPEG-2.5 mono", "-r 8000 -c 1", "-b 24", false},
        {"with CRC", "-r 44100 -c 2", "-b 160 -p", false},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string n = "tag" + std::to_string(k++);
        std::string wav = make(n + ".wav", std::string("sox -n ") + c.sox + " -b 16 $OUT synth 1.1 sine 500");
        std::string rate = std::string(c.sox).substr(3, std::string(c.sox).find(' ', 3) - 3);
        std::string mp3 = make(n + ".mp3", std::string("lame --quiet --resample ") + std::to_string(std::stoi(rate) / 1000.0) +
                                               " " + c.lame + " '" + wav + "' $OUT");
        ByteVec b = read_file(mp3);
        sarvel::mpeg::FrameHeader h;
        ASSERT_TRUE(sarvel::mpeg::parse_header(b.data(), &h));
        sarvel::mpeg::VbrHeader v;
        ASSERT_TRUE(sarvel::mpeg::parse_vbr_header(h, b.data(), size_t(h.frame_bytes), &v));
        EXPECT_EQ(v.kind, c.xing ? sarvel::mpeg::VbrHeader::XING : sarvel::mpeg::VbrHeader::INFO);
        ASSERT_TRUE(v.has_frames && v.has_bytes && v.has_toc && v.has_lame);
        EXPECT_EQ(v.frames, count_frames(b) - 1);
        EXPECT_EQ(v.bytes, b.size());
        EXPECT_TRUE(v.lame_crc_ok);
        EXPECT_EQ(std::string(v.encoder).substr(0, 4), "LAME");
        for (int i = 1; i < 100; i++) EXPECT_LE(v.toc[i - 1], v.toc[i]);
        // N samples in, N samples out.
        sarvel::mpeg::StreamLength len(v, h.samples);
        ASSERT_TRUE(len.gapless());
        uint64_t source = uint64_t(std::stod(rate) * 1.1 + 0.5);
        EXPECT_EQ(len.exact(uint64_t(v.frames) * uint64_t(h.samples), v.frames), source);
        EXPECT_EQ(len.estimate(b.size(), 0), source);
        EXPECT_EQ(len.start(), uint64_t(v.enc_delay) + 529);
    }
}

// Damaged information frames: fields that would lie past the frame are absent, a bad CRC
// with a good encoder string still counts, a frame of zeros where the tag should be
// gives no LAME fields, and a hand-made VBRI header is read.
TEST(MpegFile, DamagedAndUnusualInformationFrames) {
    std::string wav = make("tag_d.wav", "sox -n -r 44100 -c 2 -b 16 $OUT synth 0.5 sine 500");
    ByteVec good = read_file(make("tag_d.mp3", "lame --quiet -b 128 '" + wav + "' $OUT"));
    sarvel::mpeg::FrameHeader h;
    ASSERT_TRUE(sarvel::mpeg::parse_header(good.data(), &h));
    const size_t n = size_t(h.frame_bytes);
    const size_t lame = 36 + 120;  // Xing offset of MPEG-1 stereo plus all Xing fields
    ASSERT_EQ(std::memcmp(&good[lame], "LAME", 4), 0);
    auto parse = [&](const ByteVec &frame, size_t size) {
        // An exact-size copy: the sanitizer catches any read past the frame.
        std::vector<uint8_t> copy(frame.begin(), frame.begin() + long(size));
        sarvel::mpeg::FrameHeader fh = h;
        fh.frame_bytes = int(size);
        sarvel::mpeg::VbrHeader v;
        bool found = sarvel::mpeg::parse_vbr_header(fh, copy.data(), copy.size(), &v);
        return std::make_pair(found, v);
    };
    {
        ByteVec b = good;
        b[lame + 34] ^= 0xFF;  // tag CRC
        auto r = parse(b, n);
        EXPECT_TRUE(r.first && r.second.has_lame);
        EXPECT_FALSE(r.second.lame_crc_ok);
        std::memset(&b[lame], 0, 9);  // and no encoder string: not a LAME tag
        r = parse(b, n);
        EXPECT_TRUE(r.first && r.second.has_frames);
        EXPECT_FALSE(r.second.has_lame);
    }
    {
        // 32 kbit/s: a 104-byte frame, too short for the seek table it announces.
        ByteVec b = good;
        b[2] = uint8_t((b[2] & 0x0F) | 0x10);
        auto r = parse(b, 104);
        EXPECT_TRUE(r.first && r.second.has_frames && r.second.has_bytes);
        EXPECT_FALSE(r.second.has_toc || r.second.has_lame);
    }
    {
        // Frame count 0: the tag gives no length and no trimming.
        ByteVec b = good;
        std::memset(&b[36 + 8], 0, 4);
        auto r = parse(b, n);
        sarvel::mpeg::StreamLength len(r.second, 1152);
        EXPECT_FALSE(len.gapless());
        EXPECT_EQ(len.tag_frames(), 0u);
    }
    {
        ByteVec b(n, 0);
        std::memcpy(b.data(), good.data(), 4);
        ByteVec vbri = {'V', 'B', 'R', 'I', 0, 1, 0x0A, 0xF2, 0, 75, 0, 1, 0x86, 0xA0, 0, 0, 0x01, 0x2C,
                      0, 3, 0, 1, 0, 2, 0, 100, 0x01, 0x10, 0x01, 0x20, 0x01, 0x30};
        std::memcpy(&b[36], vbri.data(), vbri.size());
        auto r = parse(b, n);
        ASSERT_TRUE(r.first);
        EXPECT_EQ(r.second.kind, sarvel::mpeg::VbrHeader::VBRI);
        EXPECT_EQ(r.second.bytes, 100000u);
        EXPECT_EQ(r.second.frames, 300u);
        EXPECT_EQ(r.second.vbri_toc_entries, 3u);
        EXPECT_EQ(r.second.vbri_frames_per_entry, 100u);
        EXPECT_FALSE(r.second.has_lame);
        // A table larger than the frame is not taken.
        b[36 + 18] = 0x7F;
        r = parse(b, n);
        EXPECT_FALSE(r.second.has_toc);
    }
}

// The trimming and length rules, case by case.
TEST(MpegFile, GaplessArithmetic) {
    auto tag = [](uint32_t frames, int delay, int padding) {
        sarvel::mpeg::VbrHeader v;
        v.kind = sarvel::mpeg::VbrHeader::INFO;
        v.has_frames = frames > 0;
        v.frames = frames;
        v.has_lame = delay >= 0;
        v.enc_delay = delay < 0 ? 0 : delay;
        v.enc_padding = padding;
        return v;
    };
    struct Case {
        const char *name;
        sarvel::mpeg::VbrHeader v;
        int spf;
        uint64_t frames;  // frames the walk found
        uint64_t start, length;
    } cases[] = {
        {"frames as the tag says", tag(116, 576, 756), 1152, 116, 1105, 132300},
        {"file cut short: no end trim", tag(116, 576, 756), 1152, 57, 1105, 57 * 1152 - 1105},
        {"frames appended (files joined): no end trim", tag(116, 576, 756), 1152, 232, 1105, 232 * 1152 - 1105},
        {"padding below the decoder delay", tag(10, 576, 100), 1152, 10, 1105, 11520 - 1105},
        {"LSF frames", tag(50, 576, 1000), 576, 50, 1105, 50 * 576 - 1576},
        {"delay and padding beyond the frames", tag(2, 4095, 4095), 1152, 2, 0, 2304},
        {"no LAME fields", tag(116, -1, 0), 1152, 116, 0, 116 * 1152},
        {"no frame count", tag(0, 576, 756), 1152, 116, 0, 116 * 1152},
        {"no tag", sarvel::mpeg::VbrHeader(), 1152, 40, 0, 40 * 1152},
        {"shorter than the delay", tag(1, 576, 0), 1152, 1, 1105, 47},
        {"nothing left after the delay", tag(1, 1000, 100), 1152, 1, 1529, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sarvel::mpeg::StreamLength len(c.v, c.spf);
        EXPECT_EQ(len.start(), c.start);
        EXPECT_EQ(len.exact(c.frames * uint64_t(c.spf), c.frames), c.length);
    }
    // Without a complete walk: the tag's length, else the bytes over the frame size.
    EXPECT_EQ(sarvel::mpeg::StreamLength(tag(116, 576, 756), 1152).estimate(1, 0), 132300u);
    EXPECT_EQ(sarvel::mpeg::StreamLength(sarvel::mpeg::VbrHeader(), 1152).estimate(417 * 100, 417.0), 115200u);
    EXPECT_EQ(sarvel::mpeg::StreamLength(sarvel::mpeg::VbrHeader(), 1152).estimate(1000, 0.0), 0u);
}

// Odd and broken streams of the compliance folder, and made ones: each opens or fails
// with a reason, reads to a length that matches what it said, never crashes.
TEST(MpegFile, OddStreamsOpenOrFailWithAReason) {
    const ByteVec bare = read_file(bare_mp3());
    ByteVec cut(bare.begin(), bare.begin() + long(bare.size() - 200));  // last frame cut
    ByteVec only_tag = id3v2(ByteVec(500, 'x'));
    ByteVec bogus_tag_only = id3v2(ByteVec(50, 'x'), 3, false, 0x00FFFFFF);
    ByteVec noise(20000);
    uint32_t x = 99;
    for (uint8_t &b : noise) b = uint8_t((x = x * 1103515245 + 12345) >> 24);

    struct Case {
        const char *name;
        ByteVec file;
        int err;          // expected open error, 0 = opens
        int64_t length;   // expected length in frames, -1 = not fixed here
        uint32_t rate, channels;
    } cases[] = {
        {"id3v2-only", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-id3v2-only.bit")), BASS_ERROR_FILEFORM, 0, 0, 0},
        {"small", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-small.bit")), BASS_ERROR_FILEFORM, 0, 0, 0},
        {"empty", {}, BASS_ERROR_FILEFORM, 0, 0, 0},
        {"only an ID3v2 tag", only_tag, BASS_ERROR_FILEFORM, 0, 0, 0},
        {"ID3v2 size past the end, nothing else", bogus_tag_only, BASS_ERROR_FILEFORM, 0, 0, 0},
        {"no sync at all", noise, BASS_ERROR_FILEFORM, 0, 0, 0},
        {"layer I frame longer than the file", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-sideinfo-size.bit")), BASS_ERROR_FILEFORM, 0, 0, 0},
        // One frame, with tags around it.
        {"id3v2", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-id3v2.bit")), 0, 1152, 48000, 1},
        {"id3v1", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-id3v1.bit")), 0, 1152, 48000, 1},
        {"apetag", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-apetag.bit")), 0, 1152, 48000, 1},
        {"id3v1-apetag", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-id3v1-apetag.bit")), 0, 1152, 48000, 1},
        // Only an information frame: a stream with no audio.
        {"vbrtag-only", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-vbrtag-only.bit")), 0, 0, 44100, 2},
        {"vbrtag-empty", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-vbrtag-empty.bit")), 0, 0, 44100, 2},
        {"vbrtag-noframes", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-vbrtag-noframes.bit")), 0, 0, 44100, 2},
        {"vbrtag-corrupted", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-vbrtag-corrupted.bit")), 0, 0, 44100, 2},
        {"vbrtag-oob-read", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-vbrtag-oob-read.bit")), 0, 0, 44100, 2},
        // Corrupt side information: every whole frame is still there (concealed where
        // needed); the 217th frame is cut short by the end of the file and left out.
        {"sideinfo-bigvalues", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-compl-sideinfo-bigvalues.bit")), 0, 216 * 1152, 48000, 1},
        {"sideinfo-blocktype", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-compl-sideinfo-blocktype.bit")), 0, 216 * 1152, 48000, 1},
        {"sideinfo-size", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-compl-sideinfo-size.bit")), 0, 216 * 1152, 48000, 1},
        // Rate switch after 410 frames: the 48 kHz frames are skipped.
        {"he_44_48khz", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-he_44_48khz.bit")), 0, 410 * 1152, 44100, 1},
        // Channel mode changes frame by frame: the first frame (mono) fixes the output.
        {"he_mode", read_file(testdata(std::string(kCompliance) + "l3-he_mode.bit")), 0, 128 * 1152, 44100, 1},
        // Free format, layer III, I and II.
        {"he_free", read_file(testdata(std::string(kCompliance) + "l3-he_free.bit")), 0, 68 * 1152, 44100, 2},
        // Three 32 kHz frames, then 44.1 kHz ones: three are too few to take for a
        // stream, so the 44.1 kHz frames are the stream (the last is cut short).
        {"free format layer I", read_file(testdata(std::string(kCompliance) + "l2-nonstandard-fl1_fl2_ff.bit")), 0, 4 * 384, 44100, 2},
        {"free format layer II", read_file(testdata(std::string(kCompliance) + "l2-nonstandard-free_format.bit")), 0, 49 * 1152, 32000, 2},
        // A LAME tag: trimmed (the same length as mpg123 gives).
        {"sin1k0db_lame_vbrtag", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-sin1k0db_lame_vbrtag.bit")), 0, 362880, 44100, 2},
        {"test32-size", read_file(testdata(std::string(kCompliance) + "l2-nonstandard-test32-size.bit")), 0, 63 * 1152, 24000, 2},
        {"big-iscf (MPEG-2.5 free format)", read_file(testdata(std::string(kCompliance) + "l3-nonstandard-big-iscf.bit")), 0, -1, 12000, 2},
        // Exactly one whole frame.
        {"cut l3-compl", read_file(testdata(std::string(kCompliance) + "fuzz/l3-compl-cut.mp3")), 0, 1152, 48000, 1},
        {"truncated last frame", cut, 0, int64_t(count_frames(cut)) * 1152, 44100, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool prescan : {true, false}) {
            SCOPED_TRACE(prescan ? "prescan" : "no prescan");
            Opened o = open_bytes(c.file, prescan);
            EXPECT_EQ(o.err, c.err);
            EXPECT_EQ(bool(o.dec), c.err == 0);
            if (!o.dec) continue;
            EXPECT_EQ(o.dec->info().rate, c.rate);
            EXPECT_EQ(o.dec->info().channels, c.channels);
            uint64_t said = o.dec->length_frames();
            std::vector<float> pcm = read_all(*o.dec, 1001);
            uint64_t frames = pcm.size() / c.channels;
            if (prescan) EXPECT_EQ(said, frames);
            EXPECT_EQ(o.dec->length_frames(), frames);
            EXPECT_EQ(o.dec->error(), 0);
            if (c.length >= 0) EXPECT_EQ(int64_t(frames), c.length);
            else EXPECT_GT(frames, 0u);
        }
    }
    // The channel type follows the layer; a lossy stream has no original resolution.
    const struct {
        const char *file;
        DWORD ctype;
    } layers[] = {{"l1-fl1.bit", BASS_CTYPE_STREAM_MP1}, {"l2-fl10.bit", BASS_CTYPE_STREAM_MP2}, {"l3-compl.bit", BASS_CTYPE_STREAM_MP3}};
    for (const auto &l : layers) {
        Decoded d = decode_file(testdata(std::string(kCompliance) + l.file));
        ASSERT_NE(d.h, 0u) << l.file;
        EXPECT_EQ(d.info.ctype, l.ctype) << l.file;
        EXPECT_EQ(d.info.origres, 0u) << l.file;
    }
    // Through the API the failure reason reaches BASS_ErrorGetCode.
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    std::string dir = scratch_dir();
    write_file(dir + "/tag_only.mp3", only_tag);
    EXPECT_EQ(BASS_StreamCreateFile(FALSE, (dir + "/tag_only.mp3").c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
}

// Without prescan: the tag's length when there is one, else an estimate from the first
// frames, which the first full read makes exact.
TEST(MpegFile, LengthWithoutPrescan) {
    std::string wav = make("len.wav", "sox -n -r 44100 -c 2 -b 16 $OUT synth 20 sine 60-9000 pinknoise remix 1,2 1,2 gain -8");
    const uint64_t n_in = 20 * 44100;
    struct Case {
        const char *name, *lame;
        bool exact_from_tag;
        double tolerance;  // of the estimate, relative
    } cases[] = {
        {"VBR with tag", "-V 2", true, 0},
        {"CBR without tag", "-t -b 128", false, 0.002},
        {"VBR without tag", "-t -V 2", false, 0.1},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ByteVec b = read_file(make("len" + std::to_string(k++) + ".mp3", std::string("lame --quiet ") + c.lame + " '" + wav + "' $OUT"));
        Opened exact = open_bytes(b, true);
        ASSERT_TRUE(exact.dec);
        const uint64_t truth = exact.dec->length_frames();
        if (c.exact_from_tag) EXPECT_EQ(truth, n_in);
        Opened o = open_bytes(b, false);
        ASSERT_TRUE(o.dec);
        const uint64_t est = o.dec->length_frames();
        if (c.exact_from_tag) EXPECT_EQ(est, truth);
        else EXPECT_NEAR(double(est), double(truth), c.tolerance * double(truth));
        std::vector<float> pcm = read_all(*o.dec, 4096);
        EXPECT_EQ(pcm.size() / 2, truth);
        EXPECT_EQ(o.dec->length_frames(), truth);
    }
}

// The free-format stream decodes to the reference (full accuracy, over the reference's
// length, which is one frame short of the stream).
TEST(MpegFile, FreeFormatMatchesItsReference) {
    Decoded d = decode_file(testdata(std::string(kCompliance) + "l3-he_free.bit"));
    ASSERT_NE(d.h, 0u);
    std::vector<int16_t> ref = read_s16(testdata(std::string(kCompliance) + "l3-he_free.pcm"));
    ASSERT_EQ(ref.size(), 154368u);
    ASSERT_GE(d.pcm.size(), ref.size());
    std::vector<float> r(ref.size()), got(d.pcm.begin(), d.pcm.begin() + long(ref.size()));
    for (size_t i = 0; i < ref.size(); i++) r[i] = float(ref[i]) / 32768.0f;
    // Rounded to 16 bits for the comparison, as the reference is.
    for (float &v : got) v = float(std::lrint(std::max(-32768.0f, std::min(32767.0f, v * 32768.0f)))) / 32768.0f;
    Diff diff = compare(got, r);
    EXPECT_LT(diff.rms, 8.81e-6);
    EXPECT_LE(diff.peak, 6.11e-5);
}

// Damage in the middle of a CBR stream: the timeline holds (lost frames become silence
// of their length), and a few frames later the output is the clean decode again.
TEST(MpegFile, DamageIsConcealedAndTheLengthHolds) {
    const ByteVec bare = read_file(bare_mp3());
    Opened ref = open_bytes(bare, true);
    ASSERT_TRUE(ref.dec);
    const std::vector<float> want = read_all(*ref.dec);
    std::vector<size_t> at;  // frame offsets
    for (size_t pos = 0; pos + 4 <= bare.size();) {
        sarvel::mpeg::FrameHeader h;
        ASSERT_TRUE(sarvel::mpeg::parse_header(&bare[pos], &h));
        at.push_back(pos);
        pos += size_t(h.frame_bytes);
    }
    ASSERT_GT(at.size(), 50u);
    struct Case {
        const char *name;
        ByteVec file;
        bool same_length;
    };
    ByteVec sync = bare, payload = bare, zeros = bare, junk = bare;
    sync[at[20]] = 0x00;                                            // one broken header
    for (size_t i = at[20] + 40; i < at[21] - 10; i++) payload[i] ^= 0x5A;  // one garbled frame body
    std::fill(zeros.begin() + long(at[20]), zeros.begin() + long(at[23]), 0);  // three frames zeroed
    junk.insert(junk.begin() + long(at[20]), 37, 0x33);            // bytes inserted between frames
    Case cases[] = {{"broken header", sync, true},
                    {"garbled frame", payload, true},
                    {"three frames zeroed", zeros, true},
                    {"junk between frames", junk, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool prescan : {true, false}) {
            Opened o = open_bytes(c.file, prescan);
            ASSERT_TRUE(o.dec);
            std::vector<float> got = read_all(*o.dec, 999);
            ASSERT_EQ(got.size(), want.size());
            size_t before = 19 * 1152 * 2, after = 30 * 1152 * 2;
            EXPECT_EQ(std::memcmp(got.data(), want.data(), before * 4), 0);
            EXPECT_EQ(std::memcmp(got.data() + after, want.data() + after, (want.size() - after) * 4), 0);
        }
    }
}

// MPEG audio inside WAV (format tag 0x55) decodes as the bare stream does.
TEST(MpegFile, MpegInsideWav) {
    std::string wav = make("inside.wav", "ffmpeg -nostdin -v error -y -i '" + bare_mp3() + "' -c:a copy -f wav $OUT");
    ByteVec w = read_file(wav);
    ASSERT_GT(w.size(), 40u);
    Decoded in_wav = decode_file(wav), bare = decode_file(bare_mp3());
    ASSERT_NE(in_wav.h, 0u) << BASS_ErrorGetCode();
    ASSERT_NE(bare.h, 0u);
    EXPECT_EQ(in_wav.info.ctype, DWORD(BASS_CTYPE_STREAM_MP3));
    EXPECT_EQ(in_wav.info.freq, 44100u);
    EXPECT_EQ(in_wav.length_bytes, bare.length_bytes);
    ASSERT_EQ(in_wav.pcm.size(), bare.pcm.size());
    EXPECT_EQ(std::memcmp(in_wav.pcm.data(), bare.pcm.data(), bare.pcm.size() * 4), 0);
}

namespace {
// A source with a bad stretch of 1000 bytes, as a file on a failing disk: reads that
// reach into it stop there and fail.
class FailingSource : public sarvel::Source {
public:
    FailingSource(const ByteVec &b, uint64_t fail_at) : b_(b), fail_at_(fail_at) {}
    uint64_t size() const override { return b_.size(); }

protected:
    size_t read_span(uint64_t pos, void *buf, size_t n) override {
        size_t avail = n;
        if (pos < fail_at_ + 1000 && pos + avail > fail_at_) {
            failed_ = true;
            avail = pos < fail_at_ ? size_t(fail_at_ - pos) : 0;
        }
        std::memcpy(buf, b_.data() + pos, avail);
        return avail;
    }

private:
    const ByteVec &b_;
    uint64_t fail_at_;
};
}  // namespace

// A read error is a failure, not the end of the stream: an open with prescan fails,
// and a read or a seek that meets it says so through error().
TEST(MpegFile, ReadErrorsAreNotTheEnd) {
    // 10 s at 128 kbit/s: 160 KB, 383 frames of 417 or 418 bytes; bad bytes from 100 KB.
    const ByteVec bare = read_file(make("long.mp3", "sox -n -r 44100 -c 2 -b 16 long.wav synth 10 sine 440 && "
                                                    "lame --quiet -t -b 128 long.wav $OUT"));
    const uint64_t fail_at = 100000;
    {
        FailingSource src(bare, fail_at);
        sarvel::OpenOptions opt;
        opt.prescan = true;
        int err = 0;
        EXPECT_FALSE(sarvel::open_mpeg(src, opt, &err));
        EXPECT_EQ(err, BASS_ERROR_FILEOPEN);
    }
    FailingSource src(bare, fail_at);
    int err = 0;
    std::unique_ptr<sarvel::Decoder> d = sarvel::open_mpeg(src, sarvel::OpenOptions(), &err);
    ASSERT_TRUE(d) << err;
    std::vector<float> pcm = read_all(*d, 1000);
    EXPECT_EQ(d->error(), BASS_ERROR_READ);
    // What lies before the bad bytes came out (239 whole frames), nothing after them.
    EXPECT_GT(pcm.size() / 2, 1152u * 200);
    EXPECT_LE(pcm.size() / 2, 1152u * 240);
    EXPECT_FALSE(d->seek(1152 * 300));
    EXPECT_EQ(d->error(), BASS_ERROR_READ);
}

namespace {

std::vector<size_t> frame_offsets(const ByteVec &b) {
    std::vector<size_t> at;
    sarvel::mpeg::FrameHeader h;
    for (size_t p = 0; p + 4 <= b.size() && sarvel::mpeg::parse_header(&b[p], &h) && h.frame_bytes > 0 &&
                       p + size_t(h.frame_bytes) <= b.size();
         p += size_t(h.frame_bytes))
        at.push_back(p);
    return at;
}
ByteVec slice(const ByteVec &b, size_t from, size_t to) {
    return ByteVec(b.begin() + long(from), b.begin() + long(std::min(to, b.size())));
}
// Inserts `frame` before frame k of b.
ByteVec insert_frame(const ByteVec &b, size_t k, const ByteVec &frame) {
    const size_t at = frame_offsets(b).at(k);
    return cat({slice(b, 0, at), frame, slice(b, at, b.size())});
}
// Sets bits of byte `byte` (0-3) of frames [k0, k1)' headers: v = (v & ~mask) | bits.
ByteVec set_header_bits(const ByteVec &b, size_t k0, size_t k1, int byte, uint8_t mask, uint8_t bits) {
    ByteVec out = b;
    const std::vector<size_t> at = frame_offsets(b);
    for (size_t k = k0; k < k1; k++) out[at.at(k) + size_t(byte)] = uint8_t((out[at[k] + size_t(byte)] & ~mask) | bits);
    return out;
}
int main_data_begin_of(const ByteVec &b, size_t k) {
    const size_t at = frame_offsets(b).at(k);
    return b[at + 4] << 1 | b[at + 5] >> 7;  // MPEG-1 without CRC
}
// The untrimmed decode of a lame file's audio frames: the file without its Info frame.
std::vector<float> raw_decode(const ByteVec &b) {
    return decode_memory(slice(b, frame_offsets(b).at(1), b.size())).pcm;
}

}  // namespace

// Files joined with cat, information and tag frames in the middle of a stream, and headers
// that are damaged or carry odd values, through the public calls (from a file and from
// memory, with and without prescan). Each row gives the output it must come to: the
// frames of the files as each decodes alone, nothing made up for a skipped information
// frame, nothing cut at a join or at the end; after damage, the stream as it decodes when
// it starts there. Seeks around the join or the damage land on what the straight decode
// gives.
TEST(MpegFile, JoinedAndDamagedStreams) {
    const std::string b_wav = make("join_b.wav", "sox -n -r 44100 -c 2 -b 16 $OUT synth 2 pinknoise sine 700 gain -12");
    // A: CBR with an Info frame; B: VBR with a Xing frame. Both carry LAME delay and padding.
    const ByteVec a = read_file(join_a_mp3());
    const ByteVec b = read_file(make("join_b.mp3", "lame --quiet -V 4 '" + b_wav + "' $OUT"));
    const ByteVec bare = read_file(bare_mp3());
    const std::vector<size_t> a_at = frame_offsets(a), b_at = frame_offsets(b), bare_at = frame_offsets(bare);
    ASSERT_GT(a_at.size(), 520u);
    ASSERT_GT(b_at.size(), 30u);
    ASSERT_GT(bare_at.size(), 40u);
    sarvel::mpeg::FrameHeader ah;
    sarvel::mpeg::VbrHeader a_tag, b_tag;
    ASSERT_TRUE(sarvel::mpeg::parse_header(a.data(), &ah));
    ASSERT_TRUE(sarvel::mpeg::parse_vbr_header(ah, a.data(), a_at[1], &a_tag) && a_tag.has_lame);
    ASSERT_EQ(a_tag.kind, sarvel::mpeg::VbrHeader::INFO);
    ASSERT_TRUE(sarvel::mpeg::parse_vbr_header(ah, b.data(), b_at[1], &b_tag) && b_tag.has_lame);
    ASSERT_EQ(b_tag.kind, sarvel::mpeg::VbrHeader::XING);
    const size_t a_start = size_t(a_tag.enc_delay) + 529;

    const std::vector<float> a_raw = raw_decode(a), b_raw = raw_decode(b);
    const std::vector<float> bare_raw = decode_memory(bare).pcm;  // no tag: nothing trimmed
    ASSERT_EQ(a_raw.size(), (a_at.size() - 1) * 1152 * 2);
    ASSERT_EQ(b_raw.size(), (b_at.size() - 1) * 1152 * 2);
    ASSERT_EQ(bare_raw.size(), bare_at.size() * 1152 * 2);
    auto joined = [&](const std::vector<float> &first, const std::vector<float> &second) {
        std::vector<float> v(first.begin() + long(a_start * 2), first.end());
        v.insert(v.end(), second.begin(), second.end());
        return v;
    };
    // A cut to 511 audio frames: B's Xing frame is then the 512th frame walked, and the
    // seek index's first point lies right after it.
    const ByteVec a511 = slice(a, 0, a_at[512]);
    const std::vector<float> a511_raw(a_raw.begin(), a_raw.begin() + 511 * 1152 * 2);

    // Frames put into bare: an information frame where the next frame reaches back into
    // the reservoir, so that the stream goes on undisturbed.
    size_t k = 20;
    while (main_data_begin_of(bare, k) == 0) k++;
    ASSERT_LT(k, 30u);
    ByteVec vbri(bare_at[1] - bare_at[0], 0);
    std::memcpy(vbri.data(), &bare[0], 4);
    const ByteVec vbri_fields = {'V', 'B', 'R', 'I', 0, 1, 0x0A, 0xF2, 0, 75, 0, 0, 0x40, 0, 0, 0, 0, 40, 0, 0, 0, 1, 0, 1, 0, 1};
    std::memcpy(&vbri[36], vbri_fields.data(), vbri_fields.size());
    // Bare's frames with the reserved emphasis value, copied in front of it as junk.
    const ByteVec lead = set_header_bits(slice(bare, 0, bare_at[6]), 0, 6, 3, 0x03, 0x02);
    const ByteVec a_info = slice(a, 0, a_at[1]);

    // After damage the stream goes on as a stream that starts there: the frame decoder
    // starts afresh at the frame found again.
    auto decode_from = [&](const ByteVec &file, size_t frame) {
        return decode_memory(slice(file, frame_offsets(file).at(frame), file.size())).pcm;
    };
    auto then = [](std::vector<float> v, const std::vector<float> &more) {
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    const std::vector<float> bare_before20(bare_raw.begin(), bare_raw.begin() + 20 * 1152 * 2);
    const std::vector<float> lost20 = then(then(bare_before20, std::vector<float>(1152 * 2, 0.0f)), decode_from(bare, 21));
    const ByteVec bitrate = set_header_bits(bare, 20, 21, 2, 0x10, uint8_t(~bare[bare_at[20] + 2] & 0x10));

    struct Row {
        const char *name;
        ByteVec file;
        std::vector<float> want;
        size_t lo, hi;  // frames of output [lo, hi) are not known here (0, 0: every frame is)
        size_t at;      // the output sample of the join or the damage, for the seeks
    } rows[] = {
        {"two files joined", cat({a, b}), joined(a_raw, b_raw), 0, 0, a_raw.size() / 2 - a_start},
        {"joined with the first file's ID3v1 and the second's ID3v2 between", cat({a, id3v1(), id3v2(text("TIT2 b")), b}),
         joined(a_raw, b_raw), 0, 0, a_raw.size() / 2 - a_start},
        {"joined after 511 frames", cat({a511, b}), joined(a511_raw, b_raw), 0, 0, 511 * 1152 - a_start},
        {"an Info frame in the middle", insert_frame(bare, k, a_info), bare_raw, 0, 0, k * 1152},
        {"a VBRI frame in the middle", insert_frame(bare, k, vbri), bare_raw, 0, 0, k * 1152},
        {"reserved emphasis in three headers", set_header_bits(bare, 20, 23, 3, 0x03, 0x02), bare_raw, 0, 0, 20 * 1152},
        {"copyright, original and private bits changed",
         set_header_bits(set_header_bits(bare, 20, 23, 3, 0x0C, 0x0C), 20, 23, 2, 0x01, 0x01), bare_raw, 0, 0, 20 * 1152},
        {"frames with reserved emphasis before the stream", cat({lead, bare}), bare_raw, 0, 0, 0},
        // One bit flipped in frame 20's header. No header there: the frame is lost, and
        // silence of its length stands in for it.
        {"bit flip: sync", set_header_bits(bare, 20, 21, 1, 0x80, 0x00), lost20, 0, 0, 20 * 1152},
        {"bit flip: layer (reserved value)", set_header_bits(bare, 20, 21, 1, 0x02, 0x00), lost20, 0, 0, 20 * 1152},
        {"bit flip: sample rate", set_header_bits(bare, 20, 21, 2, 0x04, 0x04), lost20, 0, 0, 20 * 1152},
        // A shorter frame that no header follows: decoded from its bytes, then sync is
        // found again at frame 21.
        {"bit flip: bitrate", bitrate, then(decode_memory(slice(bitrate, 0, bare_at[21])).pcm, decode_from(bare, 21)),
         0, 0, 20 * 1152},
        // A mono header is a valid one: the frame decodes as the mono frame it announces,
        // from the stereo frame's bits, and the next two draw on its reservoir.
        {"bit flip: channel mode", set_header_bits(bare, 20, 21, 3, 0x80, 0x80), bare_raw, 20, 23, 20 * 1152},
        // Six mono frames, more than a seek decodes before its target: the stereo frame
        // after them must not depend on the stereo frames before them, or a seek into it
        // differs from the straight decode.
        {"channel mode mono in six frames", set_header_bits(bare, 20, 26, 3, 0x80, 0x80), bare_raw, 20, 29,
         26 * 1152},
    };
    const std::string dir = scratch_dir();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.want.empty());
        write_file(dir + "/row.mp3", r.file);
        for (bool from_memory : {false, true}) {
            for (DWORD flags : {DWORD(BASS_STREAM_PRESCAN), DWORD(0)}) {
                SCOPED_TRACE(std::string(from_memory ? "memory" : "file") + (flags ? ", prescan" : ""));
                const Decoded d = from_memory ? decode_memory(r.file, flags, 4004) : decode_file(dir + "/row.mp3", flags, 4004);
                ASSERT_NE(d.h, 0u) << d.error;
                EXPECT_EQ(d.error, BASS_ERROR_ENDED);
                ASSERT_EQ(d.pcm.size(), r.want.size()) << "frames of output against the files' frames";
                if (flags) EXPECT_EQ(d.length_bytes, QWORD(r.want.size()) * 4);
                size_t differ = 0, first = SIZE_MAX, last = 0;
                for (size_t i = 0; i < d.pcm.size(); i++) {
                    const size_t frame = i / (1152 * 2);
                    ASSERT_TRUE(std::isfinite(d.pcm[i]));
                    if (frame >= r.lo && frame < r.hi) continue;
                    if (d.pcm[i] != r.want[i]) first = std::min(first, frame), last = frame, differ++;
                }
                EXPECT_EQ(differ, 0u) << "frames " << first << " to " << last << " are not what the frames decode to";
            }
        }
        // Seeks around the join or the damage give what the straight decode gives.
        BASS_Init(0, 44100, 0, nullptr, nullptr);
        const HSTREAM h = BASS_StreamCreateFile(TRUE, r.file.data(), 0, r.file.size(), BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
        ASSERT_NE(h, 0u);
        const Decoded straight = decode_memory(r.file);
        const size_t total = straight.pcm.size() / 2;
        for (size_t t : {size_t(0), r.at - std::min<size_t>(r.at, 1500), r.at - std::min<size_t>(r.at, 3), r.at + 5,
                         r.at + 1800, total - 3000}) {
            if (t >= total) continue;
            SCOPED_TRACE("seek to " + std::to_string(t));
            ASSERT_TRUE(BASS_ChannelSetPosition(h, QWORD(t) * 8, BASS_POS_BYTE));
            const std::vector<float> got = read_frames(h, 2500, 2);
            const size_t n = std::min<size_t>(2500, total - t) * 2;
            ASSERT_EQ(got.size(), n);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), straight.pcm.begin() + long(t * 2)));
        }
        BASS_StreamFree(h);
    }
}

// Past an information frame in the middle (a file joined after another), the seek index
// goes on: a seek far past the join walks from an index point near its target, so what
// it holds does not grow with the distance from the join.
TEST(MpegFile, SeeksFarPastAJoinWalkFromNearTheirTarget) {
    const ByteVec a = read_file(join_a_mp3());
    const ByteVec bare = read_file(bare_mp3());
    ByteVec file = a;
    file.insert(file.end(), a.begin(), a.end());
    while (file.size() < (ByteVec::size_type)(8 << 20)) file.insert(file.end(), bare.begin(), bare.end());
    Decoded whole = decode_memory(file);
    ASSERT_NE(whole.h, 0u);
    HSTREAM h = BASS_StreamCreateFile(TRUE, file.data(), 0, file.size(), BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    ASSERT_NE(h, 0u);
    const QWORD target = (QWORD(whole.pcm.size()) * 9 / 10) / 2 * 2 * sizeof(float);
    BOOL moved = FALSE;
    const long long largest = largest_allocation([&] { moved = BASS_ChannelSetPosition(h, target, BASS_POS_BYTE); });
    ASSERT_TRUE(moved);
    if (largest >= 0) EXPECT_LT(largest, 1 << 20) << "the seek walked from far before its target";
    std::vector<float> got = read_frames(h, 4096, 2);
    ASSERT_EQ(got.size(), 4096u * 2);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.pcm.begin() + long(target / sizeof(float))));
    BASS_StreamFree(h);
}
