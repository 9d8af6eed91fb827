// The MPEG audio frame decoder: header parsing, the transforms against their
// defining sums, the Huffman tables, accuracy on the compliance vectors, MPEG-2.5
// against mpg123, and robustness on damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mpeg/frame.h"
#include "mpeg/frame_internal.h"
#include "mpeg/huffman.h"
#include "mpeg/tables.h"
#include "mpeg_compliance.h"
#include "mpeg_walk.h"
#include "support.h"

using namespace sarvel::mpeg;

namespace {

std::vector<uint8_t> vector_file(const std::string &name) {
    return testsupport::read_file(testsupport::testdata("mpeg-compliance/" + name));
}

using compliance::compare_s16;
using compliance::Figures;
using compliance::kFullPeakLsb;
using compliance::kFullRmsLsb;

}  // namespace

// ---------------------------------------------------------------- header

TEST(MpegFrameHeader, FieldsAndFrameLengths) {
    struct Case {
        uint8_t b[4];
        Version version;
        int layer, kbps, rate, channels, frame_bytes, samples;
        bool crc;
    } cases[] = {
        {{0xFF, 0xFB, 0x90, 0x64}, MPEG1, 3, 128, 44100, 2, 417, 1152, false},
        {{0xFF, 0xFB, 0x92, 0x64}, MPEG1, 3, 128, 44100, 2, 418, 1152, false},  // padded
        {{0xFF, 0xFA, 0x94, 0xC0}, MPEG1, 3, 128, 48000, 1, 384, 1152, true},
        {{0xFF, 0xFD, 0xD8, 0x04}, MPEG1, 2, 320, 32000, 2, 1440, 1152, false},
        {{0xFF, 0xFF, 0x14, 0x00}, MPEG1, 1, 32, 48000, 2, 32, 384, false},
        {{0xFF, 0xFF, 0xE2, 0x00}, MPEG1, 1, 448, 44100, 2, 4 * (12 * 448000 / 44100 + 1), 384, false},
        {{0xFF, 0xF3, 0x80, 0xC4}, MPEG2, 3, 64, 22050, 1, 208, 576, false},
        {{0xFF, 0xF5, 0xE4, 0x44}, MPEG2, 2, 160, 24000, 2, 960, 1152, false},
        {{0xFF, 0xF7, 0xE0, 0x44}, MPEG2, 1, 256, 22050, 2, 4 * (12 * 256000 / 22050), 384, false},
        {{0xFF, 0xE3, 0x88, 0xC4}, MPEG25, 3, 64, 8000, 1, 576, 576, false},
        {{0xFF, 0xE3, 0x14, 0xC4}, MPEG25, 3, 8, 12000, 1, 48, 576, false},
        {{0xFF, 0xFB, 0x00, 0x44}, MPEG1, 3, 0, 44100, 2, 0, 1152, false},  // free format
    };
    for (const Case &c : cases) {
        FrameHeader h;
        ASSERT_TRUE(parse_header(c.b, &h)) << std::hex << (int)c.b[1] << " " << (int)c.b[2];
        EXPECT_EQ(h.version, c.version);
        EXPECT_EQ(h.layer, c.layer);
        EXPECT_EQ(h.bitrate_kbps, c.kbps);
        EXPECT_EQ(h.sample_rate, c.rate);
        EXPECT_EQ(h.channels, c.channels);
        EXPECT_EQ(h.frame_bytes, c.frame_bytes) << "header " << std::hex << (int)c.b[1] << (int)c.b[2];
        EXPECT_EQ(h.samples, c.samples);
        EXPECT_EQ(h.crc, c.crc);
    }
    const uint8_t bad[][4] = {
        {0xFF, 0xEB, 0x90, 0x64},  // reserved version
        {0xFF, 0xF9, 0x90, 0x64},  // reserved layer
        {0xFF, 0xFB, 0xF0, 0x64},  // bitrate index 15
        {0xFF, 0xFB, 0x9C, 0x64},  // rate index 3
        {0xFE, 0xFB, 0x90, 0x64},  // no sync
        {0xFF, 0x7B, 0x90, 0x64},
    };
    for (const auto &b : bad) {
        FrameHeader h;
        EXPECT_FALSE(parse_header(b, &h)) << std::hex << (int)b[0] << (int)b[1] << (int)b[2];
    }
}

// ---------------------------------------------------------------- transforms and tables

TEST(MpegFrameTransforms, MatchTheirDefiningSums) {
    uint32_t seed = 12345;
    auto rnd = [&] {
        seed = seed * 1103515245u + 12345u;
        return (float)((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    };
    double worst36 = 0, worst12 = 0, worst32 = 0;
    for (int trial = 0; trial < 50; trial++) {
        float in[32], out[36];
        for (float &v : in) v = rnd();
        imdct36(in, out);
        for (int i = 0; i < 36; i++) {
            double s = 0;
            for (int k = 0; k < 18; k++) s += in[k] * std::cos(kPi / 72 * (2 * i + 1 + 18) * (2 * k + 1));
            worst36 = std::max(worst36, std::fabs(s - out[i]));
        }
        imdct12(in, out);
        for (int i = 0; i < 12; i++) {
            double s = 0;
            for (int k = 0; k < 6; k++) s += in[k] * std::cos(kPi / 24 * (2 * i + 1 + 6) * (2 * k + 1));
            worst12 = std::max(worst12, std::fabs(s - out[i]));
        }
        dct32(in, out);
        for (int n = 0; n < 32; n++) {
            double s = 0;
            for (int k = 0; k < 32; k++) s += in[k] * std::cos((2 * k + 1) * n * kPi / 64);
            worst32 = std::max(worst32, std::fabs(s - out[n]));
        }
    }
    EXPECT_LT(worst36, 2e-5);
    EXPECT_LT(worst12, 1e-5);
    EXPECT_LT(worst32, 2e-5);
}

TEST(MpegFrameTransforms, SynthesisMatchesTheStandardsFilterAndPathsAgree) {
    // The polyphase filter as the standard writes it: V by the 64 x 32 cosine matrix
    // into a 1024-value FIFO, U from it, 16 windowed terms per output sample.
    const float *win = synth_window();
    SynthChannel fast, portable;
    synth_reset(fast);
    synth_reset(portable);
    std::vector<double> fifo(1024, 0.0);
    uint32_t seed = 99;
    double worst = 0, worst_paths = 0;
    for (int t = 0; t < 40; t++) {
        float s[1][32];
        for (int k = 0; k < 32; k++) {
            seed = seed * 1664525u + 1013904223u;
            s[0][k] = ((float)(seed >> 9) / 8388608.0f - 0.5f) * (k < 20 ? 1.0f : 0.1f);
        }
        float a[32], b[32];
        synth_run(fast, s, 1, a, 1);
        synth_run_portable(portable, s, 1, b, 1);
        for (int i = 1023; i >= 64; i--) fifo[i] = fifo[i - 64];
        for (int i = 0; i < 64; i++) {
            double v = 0;
            for (int k = 0; k < 32; k++) v += std::cos((16 + i) * (2 * k + 1) * kPi / 64) * s[0][k];
            fifo[i] = v;
        }
        for (int j = 0; j < 32; j++) {
            double acc = 0;
            for (int i = 0; i < 8; i++) {
                acc += fifo[128 * i + j] * win[64 * i + j];
                acc += fifo[128 * i + 96 + j] * win[64 * i + 32 + j];
            }
            worst = std::max(worst, std::fabs(acc - a[j]));
            worst_paths = std::max(worst_paths, (double)std::fabs(a[j] - b[j]));
        }
    }
    EXPECT_LT(worst, 1e-5);
    EXPECT_EQ(worst_paths, 0.0);
    // The window's largest coefficient, D[256] = 1.144989014 in the standard.
    EXPECT_NEAR(win[256], 1.144989014, 1e-9);
    EXPECT_FLOAT_EQ(win[1], -win[511]);
    EXPECT_FLOAT_EQ(win[64], win[448]);
}

TEST(MpegFrameHuffman, CodeTablesAreCompletePrefixCodes) {
    // A mistyped code word or length breaks one of these: the lengths of a complete
    // prefix code satisfy Kraft's equality, and no word is a prefix of another.
    const int tables[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 24, 32};
    for (int n : tables) {
        const uint8_t *len;
        const uint16_t *code;
        const int count = huff_code_lengths(n, &len, &code);
        ASSERT_GT(count, 0) << n;
        double kraft = 0;
        for (int i = 0; i < count; i++) kraft += std::ldexp(1.0, -len[i]);
        EXPECT_DOUBLE_EQ(kraft, 1.0) << "table " << n;
        for (int i = 0; i < count; i++)
            for (int j = 0; j < count; j++) {
                if (i == j || len[i] > len[j]) continue;
                EXPECT_NE((uint32_t)code[j] >> (len[j] - len[i]), (uint32_t)code[i])
                    << "table " << n << ": word " << i << " is a prefix of word " << j;
            }
    }
    // The lookup decodes every word back to its (x, y).
    for (int n : {1, 7, 13, 16, 24}) {
        const uint8_t *len;
        const uint16_t *code;
        const int count = huff_code_lengths(n, &len, &code);
        const int side = (int)std::lround(std::sqrt((double)count));
        for (int i = 0; i < count; i++) {
            uint8_t buf[8] = {0};
            uint32_t w = (uint32_t)code[i] << (32 - len[i]);
            for (int k = 0; k < 4; k++) buf[k] = (uint8_t)(w >> (24 - 8 * k));
            BitReader br(buf, sizeof buf);
            uint32_t v = huff_decode(*huff_table(n), br);
            EXPECT_EQ(v, (uint32_t)((i / side) << 4 | (i % side))) << "table " << n << " word " << i;
            EXPECT_EQ(br.pos(), (size_t)len[i]);
        }
    }
}

// ---------------------------------------------------------------- compliance vectors

TEST(MpegFrameCompliance, EveryVectorMeetsFullAccuracy) {
    const std::string why = compliance::missing();
    ASSERT_TRUE(why.empty()) << why;
    std::printf("%-28s %6s %10s %9s %6s\n", "vector", "frames", "values", "rms LSB", "peak");
    for (const compliance::Vector &v : compliance::vectors()) {
        SCOPED_TRACE(v.name);
        const std::vector<uint8_t> bits = vector_file(std::string(v.name) + ".bit");
        const std::vector<int16_t> ref = compliance::read_s16(compliance::path(std::string(v.name) + ".pcm"));
        const std::vector<mpegwalk::Frame> frames = mpegwalk::walk(bits);
        ASSERT_EQ(frames.size(), size_t(v.frames));
        EXPECT_EQ(frames.back().truncated, v.last_cut);
        EXPECT_EQ(frames[0].h.samples, v.samples);
        EXPECT_EQ(frames[0].h.channels, v.channels);
        const mpegwalk::Decoded d = mpegwalk::decode_all(bits);
        const size_t frame_values = size_t(v.samples) * size_t(v.channels);
        EXPECT_EQ(d.pcm.size(), size_t(v.frames) * frame_values);
        if (v.layer == 3)
            EXPECT_EQ(ref.size(), size_t(v.frames - v.ref_skip_frames - v.ref_short_frames) * frame_values);
        else
            EXPECT_GE(ref.size(), d.pcm.size());
        // Frames the reference leaves out reach before the stream's start: decode()
        // returns 0 for them and the rest decode in full.
        for (size_t i = 0; i < d.produced.size(); i++)
            EXPECT_EQ(d.produced[i] > 0, (int)i >= v.ref_skip_frames) << "frame " << i;
        const compliance::Span span = compliance::reference_span(v, d.pcm.size(), ref.size());
        const Figures f = compare_s16(d.pcm, span.skip, ref, span.n);
        std::printf("%-28s %6zu %10zu %9.4f %6.0f\n", v.name, frames.size(), f.n, f.rms_lsb, f.peak_lsb);
        EXPECT_LT(f.rms_lsb, kFullRmsLsb);
        EXPECT_LE(f.peak_lsb, kFullPeakLsb);
    }
}

// ---------------------------------------------------------------- damaged input

namespace {

struct Stats {
    size_t values = 0, frames = 0, decoded = 0;
    double peak = 0;
    bool finite = true;
};

Stats decode_stats(const std::vector<uint8_t> &bits) {
    Stats s;
    const mpegwalk::Decoded d = mpegwalk::decode_all(bits);
    s.values = d.pcm.size();
    s.frames = d.produced.size();
    for (int n : d.produced) s.decoded += n > 0;
    for (float v : d.pcm) {
        if (!std::isfinite(v)) s.finite = false;
        s.peak = std::max(s.peak, (double)std::fabs(v));
    }
    return s;
}

}  // namespace

TEST(MpegFrameRobustness, DamagedAndNonstandardVectorsDecodeWithoutFault) {
    // Every file of the set that is not an accuracy reference: illegal and damaged
    // layer II streams, nonstandard streams, the two streams whose references the
    // public decoders disagree with, and a fuzzer-found cut.
    const char *names[] = {
        "ILL2_center2.bit", "ILL2_dual.bit", "ILL2_dynx22.bit", "ILL2_dynx31.bit", "ILL2_dynx32.bit",
        "ILL2_ext_switching.bit", "ILL2_layer1.bit", "ILL2_layer3.bit", "ILL2_mono.bit", "ILL2_multilingual.bit",
        "ILL2_overalloc1.bit", "ILL2_overalloc2.bit", "ILL2_prediction.bit", "ILL2_samples.bit", "ILL2_scf63.bit",
        "ILL2_tca21.bit", "ILL2_tca30.bit", "ILL2_tca30_PC.bit", "ILL2_tca31_PC.bit", "ILL2_tca31_mtx0.bit",
        "ILL2_tca31_mtx2.bit", "ILL2_tca32_PC.bit", "ILL2_wrongcrc.bit", "ILL4_ext_id1.bit", "ILL4_sync.bit",
        "ILL4_wrong_length1.bit", "ILL4_wrong_length2.bit", "ILL4_wrongcrc.bit",
        "l2-nonstandard-fl1_fl2_ff.bit", "l2-nonstandard-test32-size.bit",
        "l3-nonstandard-apetag.bit", "l3-nonstandard-big-iscf.bit", "l3-nonstandard-compl-sideinfo-bigvalues.bit",
        "l3-nonstandard-compl-sideinfo-blocktype.bit", "l3-nonstandard-compl-sideinfo-size.bit",
        "l3-nonstandard-he_44_48khz.bit", "l3-nonstandard-id3v1-apetag.bit", "l3-nonstandard-id3v1.bit",
        "l3-nonstandard-id3v2-only.bit", "l3-nonstandard-id3v2.bit", "l3-nonstandard-sideinfo-size.bit",
        "l3-nonstandard-sin1k0db_lame_vbrtag.bit", "l3-nonstandard-small.bit", "l3-nonstandard-vbrtag-corrupted.bit",
        "l3-nonstandard-vbrtag-empty.bit", "l3-nonstandard-vbrtag-noframes.bit", "l3-nonstandard-vbrtag-only.bit",
        "l3-nonstandard-vbrtag-oob-read.bit", "l3-he_mode.bit",
        "fuzz/l3-compl-cut.mp3",
    };
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bits = vector_file(name);
        ASSERT_FALSE(bits.empty());
        const Stats s = decode_stats(bits);
        EXPECT_TRUE(s.finite);
        // Output is bounded by the frames found: at most one frame of stereo per frame.
        EXPECT_LE(s.values, s.frames * kMaxFrameSamples * 2);
        std::printf("%-46s frames %4zu decoded %4zu peak %.3f\n", name, s.frames, s.decoded, s.peak);
    }
}

namespace {

// Frame k's side information starts here (after the header and any CRC).
size_t side_info_at(const mpegwalk::Frame &f) { return f.offset + 4 + (f.h.crc ? 2 : 0); }

void put_bits(std::vector<uint8_t> &d, size_t byte0, int bit, int n, uint32_t v) {
    for (int i = 0; i < n; i++) {
        const size_t b = byte0 + (size_t)(bit + i) / 8;
        const int sh = 7 - (bit + i) % 8;
        const int val = (v >> (n - 1 - i)) & 1;
        d[b] = (uint8_t)((d[b] & ~(1 << sh)) | val << sh);
    }
}

}  // namespace

TEST(MpegFrameRobustness, CorruptSideInformationIsConcealedAndContained) {
    // Fields of granule 0 in frame 60 of a mono MPEG-1 layer III stream (side
    // information offsets in bits: part2_3_length 18, big_values 30, global_gain 39,
    // scalefac_compress 47, window_switching 51, then block type / tables).
    const std::vector<uint8_t> clean = vector_file("l3-compl.bit");
    const std::vector<mpegwalk::Frame> frames = mpegwalk::walk(clean);
    ASSERT_GT(frames.size(), 70u);
    const int k = 60;
    ASSERT_EQ(frames[k].h.channels, 1);
    ASSERT_EQ(frames[k].h.version, MPEG1);
    const mpegwalk::Decoded ref = mpegwalk::decode_all(clean);
    struct Case {
        const char *what;
        std::vector<std::array<uint32_t, 3>> fields;  // bit, width, value
    } cases[] = {
        {"big_values above 288", {{30, 9, 400}}},
        {"part2_3_length past the main data", {{18, 12, 4095}}},
        {"part2_3_length of zero", {{18, 12, 0}}},
        {"window switching with block type 0", {{51, 1, 1}, {52, 2, 0}}},
        {"undefined Huffman table 4", {{51, 1, 0}, {52, 5, 4}, {30, 9, 200}}},
        {"undefined Huffman table 14", {{51, 1, 0}, {57, 5, 14}, {30, 9, 288}}},
        {"region counts past the last band", {{51, 1, 0}, {67, 4, 15}, {71, 3, 7}}},
        {"global gain at its largest", {{39, 8, 255}}},
        {"main_data_begin past the reservoir", {{0, 9, 511}}},
    };
    const size_t fv = (size_t)frames[0].h.samples;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = clean;
        for (const auto &f : c.fields) put_bits(bad, side_info_at(frames[k]), (int)f[0], (int)f[1], f[2]);
        const mpegwalk::Decoded d = mpegwalk::decode_all(bad);
        ASSERT_EQ(d.pcm.size(), ref.pcm.size());
        for (float v : d.pcm) ASSERT_TRUE(std::isfinite(v));
        // Frames before k are untouched; from k + 2 on (past the overlap) the decode
        // is the clean one again, except where the damage is a legal large gain.
        for (size_t i = 0; i < k * fv; i++) ASSERT_EQ(d.pcm[i], ref.pcm[i]);
        if (c.fields[0][0] != 39)
            for (size_t i = (k + 2) * fv; i < d.pcm.size(); i++) ASSERT_EQ(d.pcm[i], ref.pcm[i]) << i;
    }
}

TEST(MpegFrameRobustness, RandomBitDamageNeverFaults) {
    // Bit flips anywhere in the first frames of streams of every layer and version,
    // decoded under the sanitizers of the native build.
    const char *names[] = {"l3-compl.bit", "l3-hecommon.bit", "M2L3_noise.bit", "l3-he_free.bit",
                           "l2-fl16.bit", "l1-fl7.bit", "l2-test32.bit", "l3-si_block.bit"};
    uint32_t seed = 2024;
    auto rnd = [&] {
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        return seed;
    };
    for (const char *name : names) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> clean = vector_file(name);
        clean.resize(std::min<size_t>(clean.size(), 12000));
        for (int iter = 0; iter < 60; iter++) {
            std::vector<uint8_t> bad = clean;
            const int flips = 1 + (int)(rnd() % 64);
            for (int i = 0; i < flips; i++) bad[rnd() % bad.size()] ^= (uint8_t)(1u << (rnd() % 8));
            const Stats s = decode_stats(bad);
            ASSERT_TRUE(s.finite);
            ASSERT_LE(s.values, s.frames * kMaxFrameSamples * 2);
        }
    }
}

TEST(MpegFrameChannels, ModeChangesFrameByFrame) {
    // l3-he_mode switches mono / dual / stereo / joint every few frames; each frame
    // comes out with its own channel count, as in the reference. mpg123 keeps one
    // channel count and so differs from the reference; a per-frame decode agrees.
    const std::vector<uint8_t> bits = vector_file("l3-he_mode.bit");
    const std::vector<mpegwalk::Frame> frames = mpegwalk::walk(bits);
    ASSERT_EQ(frames.size(), 128u);
    const int expect_channels[] = {1, 2, 2, 2, 1};
    const int starts[] = {0, 10, 20, 30, 110};
    for (int i = 0; i < 5; i++) EXPECT_EQ(frames[starts[i]].h.channels, expect_channels[i]) << starts[i];
    EXPECT_EQ(frames[10].h.mode, DUAL_CHANNEL);
    EXPECT_EQ(frames[30].h.mode, JOINT_STEREO);
    const mpegwalk::Decoded d = mpegwalk::decode_all(bits);
    size_t expect = 0;
    for (const mpegwalk::Frame &f : frames) expect += (size_t)f.h.samples * f.h.channels;
    EXPECT_EQ(d.pcm.size(), expect);
    for (int n : d.produced) EXPECT_EQ(n, 1152);
    // The reference has every frame, each with its own channel count.
    const std::vector<int16_t> ref = testsupport::read_s16(testsupport::testdata("mpeg-compliance/l3-he_mode.pcm"));
    EXPECT_EQ(ref.size(), d.pcm.size());
    const Figures head = compare_s16(d.pcm, 0, ref, 10 * 1152);
    const Figures all = compare_s16(d.pcm, 0, ref, std::min(ref.size(), d.pcm.size()));
    std::printf("l3-he_mode: first 10 (mono) frames rms %.4f LSB peak %.0f; whole stream rms %.4f peak %.0f\n",
                head.rms_lsb, head.peak_lsb, all.rms_lsb, all.peak_lsb);
    EXPECT_LT(all.rms_lsb, kFullRmsLsb);
    EXPECT_LE(all.peak_lsb, kFullPeakLsb);
}

// ---------------------------------------------------------------- MPEG-2.5 against mpg123

TEST(MpegFrameOracle, Mpeg25MatchesMpg123) {
    // Streams made at test time: lame resamples a two-tone sweep to each MPEG-2.5 rate
    // (-t: no Info frame, so both decoders see the same frames).
    const std::string dir = testsupport::scratch_dir();
    ASSERT_EQ(testsupport::run("sox -n -r 44100 -c 2 " + dir + "/src.wav synth 3 sine 150-5000 sine 400-900 gain -8"), 0);
    struct Case {
        const char *rate;
        const char *args;
    } cases[] = {
        {"8", "-b 16"}, {"8", "-m m -b 8"}, {"11.025", "-b 32"}, {"11.025", "-V 2"}, {"12", "-m m -b 24"},
        {"12", "-m j -b 48"}, {"12", "-m s -V 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " kHz " + c.args);
        const std::string mp3 = dir + "/t.mp3", f32 = dir + "/t.f32";
        ASSERT_EQ(testsupport::run(std::string("lame --quiet -t --resample ") + c.rate + " " + c.args + " " + dir +
                                   "/src.wav " + mp3),
                  0);
        ASSERT_EQ(testsupport::run("mpg123 -q --no-gapless -e f32 -O " + f32 + " " + mp3), 0);
        const std::vector<uint8_t> bits = testsupport::read_file(mp3);
        const std::vector<mpegwalk::Frame> frames = mpegwalk::walk(bits);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames[0].h.version, MPEG25);
        const mpegwalk::Decoded d = mpegwalk::decode_all(bits);
        const std::vector<float> theirs = testsupport::read_f32(f32);
        EXPECT_EQ(d.pcm.size(), theirs.size());
        const testsupport::Diff diff = testsupport::compare(d.pcm, theirs);
        std::printf("MPEG-2.5 %6s kHz %-10s frames %4zu rms %.3g peak %.3g\n", c.rate, c.args, frames.size(),
                    diff.rms, diff.peak);
        EXPECT_LT(diff.rms, std::ldexp(1.0, -15) / std::sqrt(12.0));
    }
}

// ---------------------------------------------------------------- exact decoding after a seek

namespace {

// The latest frame to start a fresh decoder at for frame k to come out exactly: the
// decode_history frames before k must find their main_data_begin in what was fed.
int exact_start(const std::vector<uint8_t> &bits, const std::vector<mpegwalk::Frame> &frames, int k) {
    const int need = FrameDecoder::decode_history(frames[k].h);
    for (int start = std::max(0, k - need); start >= 0; start--) {
        bool ok = true;
        for (int j = std::max(0, k - need); j < k && ok; j++) {
            long fed = 0;
            for (int i = start; i < j; i++) fed += main_data_size(frames[i].h);
            const int begin = main_data_begin(frames[j].h, bits.data() + frames[j].offset,
                                              bits.size() - frames[j].offset);
            ok = begin >= 0 && begin <= fed;
        }
        if (ok) return start;
    }
    return -1;
}

// Decodes frames [start, end) with a fresh decoder; the output of frames >= from.
std::vector<float> decode_range(const std::vector<uint8_t> &bits, const std::vector<mpegwalk::Frame> &frames,
                                int start, int from) {
    FrameDecoder dec;
    std::vector<float> buf(kMaxFrameSamples * 2), out;
    for (int i = start; i < (int)frames.size(); i++) {
        const mpegwalk::Frame &f = frames[i];
        std::vector<uint8_t> frame(bits.begin() + (std::ptrdiff_t)f.offset,
                                   bits.begin() + (std::ptrdiff_t)std::min(bits.size(), f.offset + f.h.frame_bytes));
        frame.resize((size_t)f.h.frame_bytes, 0);
        const int n = dec.decode(f.h, frame.data(), frame.size(), buf.data());
        if (i >= from) {
            const size_t count = (size_t)f.h.samples * f.h.channels;
            if (n > 0)
                out.insert(out.end(), buf.begin(), buf.begin() + (std::ptrdiff_t)count);
            else
                out.insert(out.end(), count, 0.0f);
        }
    }
    return out;
}

}  // namespace

TEST(MpegFrameSeek, DecodeHistoryGivesExactOutput) {
    // Every layer, MPEG-1 and LSF, mono and stereo, free format; for each, starting one
    // frame later than the rule must break some target (the rule is not padded).
    const char *names[] = {"l3-compl.bit", "l3-hecommon.bit", "M2L3_noise.bit", "M2L3_bitrate_22_all.bit",
                           "l2-fl16.bit", "l1-fl7.bit", "l3-he_free.bit"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bits = vector_file(name);
        const std::vector<mpegwalk::Frame> frames = mpegwalk::walk(bits);
        ASSERT_GT(frames.size(), 25u);
        const std::vector<float> straight = decode_range(bits, frames, 0, 0);
        bool later_breaks = false;
        for (int k : {3, 11, 17, (int)frames.size() / 2, (int)frames.size() - 2}) {
            const int start = exact_start(bits, frames, k);
            ASSERT_GE(start, 0) << "frame " << k;
            size_t at = 0;
            for (int i = 0; i < k; i++) at += (size_t)frames[i].h.samples * frames[i].h.channels;
            const std::vector<float> tail = decode_range(bits, frames, start, k);
            ASSERT_EQ(tail.size(), straight.size() - at);
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), straight.begin() + (std::ptrdiff_t)at))
                << "from frame " << start << " for frame " << k;
            const std::vector<float> late = decode_range(bits, frames, start + 1, k);
            if (!std::equal(late.begin(), late.end(), straight.begin() + (std::ptrdiff_t)at)) later_breaks = true;
        }
        EXPECT_TRUE(later_breaks) << "the history is longer than the output needs";
    }
}

TEST(MpegFrameRobustness, ConcealedRightChannelKeepsTheLeftInIntensityFrames) {
    // l3-he_mode has MPEG-1 intensity stereo; breaking the right channel's side
    // information in one granule must not move the left channel's sound away (its
    // zeroed scalefactors are no intensity positions).
    const std::vector<uint8_t> clean = vector_file("l3-he_mode.bit");
    const std::vector<mpegwalk::Frame> frames = mpegwalk::walk(clean);
    int k = -1;
    for (int i = 40; i < (int)frames.size() && k < 0; i++)
        if (frames[i].h.mode == JOINT_STEREO && (frames[i].h.mode_ext & 1)) k = i;
    ASSERT_GE(k, 0);
    std::vector<uint8_t> bad = clean;
    // Stereo MPEG-1 side information: 20 bits, then 59 per granule and channel;
    // big_values of granule 0, channel 1 sits 12 bits into its block.
    put_bits(bad, side_info_at(frames[k]), 20 + 59 + 12, 9, 500);
    const mpegwalk::Decoded a = mpegwalk::decode_all(clean), b = mpegwalk::decode_all(bad);
    ASSERT_EQ(a.pcm.size(), b.pcm.size());
    size_t at = 0;
    for (int i = 0; i < k; i++) at += (size_t)frames[i].h.samples * frames[i].h.channels;
    double ea = 0, eb = 0;
    for (size_t i = at; i < at + 2 * 1152; i += 2) {
        ea += (double)a.pcm[i] * a.pcm[i];
        eb += (double)b.pcm[i] * b.pcm[i];
    }
    ASSERT_GT(ea, 0.0);
    EXPECT_GT(eb / ea, 0.5) << "left channel energy of the damaged frame against the clean one";
}
