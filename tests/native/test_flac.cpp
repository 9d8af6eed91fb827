// FLAC decoding through the library's public calls: files that the reference encoder
// (`flac`, Debian's package) makes from samples written here, decoded bit-exactly to
// those samples with their exact length, over encoder settings that between them reach
// every coding mode (checked against the encoder's own analysis, `flac -a`); hand-made
// files for what the encoder never writes (variable block sizes, escape-coded residuals,
// a total of 0 in STREAMINFO), checked against `flac -d` too; seeks against the straight
// decode; damaged, cut and tagged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/decoder.h"
#include "core/source.h"
#include "support.h"

using namespace testsupport;

namespace {

// --- Samples and the files the encoder makes of them ------------------------------------

// Deterministic test samples of `bits` bits, channel after channel interleaved. Stretches
// of a quarter second each call for another coding: a smooth chirp (high-order
// prediction), digital silence (constant subframes), full-scale noise (verbatim), a
// chirp with its three low bits zero (wasted bits), a quiet chirp with a little noise.
// Channels are related (each a scaled copy of the first, plus its own tone), so that the
// stereo decorrelation modes pay.
std::vector<int32_t> make_samples(int channels, int rate, int bits, double seconds) {
    const size_t frames = size_t(seconds * rate);
    std::vector<int32_t> s(frames * size_t(channels));
    const double full = std::ldexp(1.0, bits - 1) - 1;
    uint64_t lcg = 0x2545F4914F6CDD1Dull;
    auto noise = [&]() {
        lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
        return double(int64_t(lcg >> 11) - (int64_t(1) << 52)) / std::ldexp(1.0, 52);
    };
    const size_t stretch = size_t(rate / 4);
    for (size_t i = 0; i < frames; i++) {
        const double t = double(i) / rate;
        const double chirp = std::sin(2 * M_PI * (200 + 1500 * t) * t);
        const int kind = int(i / stretch % 5);
        for (int c = 0; c < channels; c++) {
            double v = 0;
            const double own = 0.1 * std::sin(2 * M_PI * (300 + 70 * c) * t);
            switch (kind) {
                case 0: v = 0.6 * chirp * (1 - 0.1 * c) + own; break;
                case 1: v = 0; break;
                case 2: v = noise(); break;
                case 3: v = 0.7 * chirp + own; break;
                default: v = 0.05 * chirp + 0.002 * noise(); break;
            }
            int64_t x = std::llround(std::max(-1.0, std::min(1.0, v)) * full);
            if (kind == 3 && bits > 4) x &= ~int64_t(7);
            s[i * size_t(channels) + size_t(c)] = int32_t(x);
        }
    }
    return s;
}

// A WAVE_FORMAT_EXTENSIBLE file of those samples, left-justified in whole bytes with the
// valid bits given, in the default speaker order for the channel count.
std::vector<uint8_t> wav_of(const std::vector<int32_t> &s, int channels, int rate, int bits) {
    static const uint32_t kMasks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};
    const int bytes = (bits + 7) / 8;
    Bytes b;
    const uint32_t data = uint32_t(s.size() * size_t(bytes));
    b.id("RIFF").le32(4 + 8 + 40 + 8 + data).id("WAVE");
    b.id("fmt ").le32(40).le16(0xFFFE).le16(uint16_t(channels)).le32(uint32_t(rate));
    b.le32(uint32_t(rate * channels * bytes)).le16(uint16_t(channels * bytes)).le16(uint16_t(bytes * 8));
    b.le16(22).le16(uint16_t(bits)).le32(kMasks[channels]);
    // KSDATAFORMAT_SUBTYPE_PCM
    b.le32(1).le16(0).le16(0x10).raw({0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    b.id("data").le32(data);
    for (int32_t v : s) {
        uint32_t u = uint32_t(v) << (bytes * 8 - bits);
        if (bytes == 1) u += 128;  // 8-bit WAV samples are unsigned
        for (int i = 0; i < bytes; i++) b.u8(uint8_t(u >> (8 * i)));
    }
    return b.v;
}

struct EncodeCase {
    const char *name;
    int channels, rate, bits;
    double seconds;
    const char *options;  // of the flac encoder
    bool ogg;
};

const EncodeCase kEncodeCases[] = {
    // The files of the issue: CD audio, high resolution, 8-bit mono, 5.1, FLAC in Ogg.
    {"cd_default", 2, 44100, 16, 3, "-5", false},
    {"hires_24bit_96k", 2, 96000, 24, 2, "-8", false},
    {"mono_8bit", 1, 22050, 8, 3, "-5", false},
    {"six_channels", 6, 48000, 16, 2, "-5", false},
    {"cd_in_ogg", 2, 44100, 16, 3, "-5", true},
    // Fixed predictors only, channels independent.
    {"fixed_only", 2, 44100, 16, 2, "-0", false},
    // Every stereo decorrelation (left/side, side/right, mid/side) tried on every frame.
    {"exhaustive_stereo", 2, 44100, 16, 2, "-l 8 -m -b 1152", false},
    // The highest LPC order and coefficient precision, and the lowest precision.
    {"lpc_order_32_precision_15", 2, 44100, 24, 1.5, "--lax -l 32 -q 15 -b 4608", false},
    {"lpc_precision_5", 1, 44100, 16, 1.5, "-l 12 -q 5", false},
    // Partition orders: none, and 8 on every subframe that can have it; a search over
    // every model.
    {"partition_order_0", 2, 44100, 16, 1.5, "-l 8 -r 0", false},
    {"partition_order_8", 2, 44100, 16, 1.5, "-l 8 -r 8,8 -b 4096", false},
    {"exhaustive_model_search", 2, 44100, 16, 1, "-l 12 -e -p -b 2304", false},
    // Sizes the format allows beside the usual ones, and the largest block.
    {"bits_4", 1, 8000, 4, 2, "--lax -5", false},
    {"bits_12", 2, 32000, 12, 2, "-5", false},
    {"bits_20", 2, 48000, 20, 2, "-5", false},
    {"bits_32", 2, 44100, 32, 1.5, "-5", false},
    {"bits_32_in_ogg", 1, 44100, 32, 1.5, "-5", true},
    {"eight_channels_block_65535", 8, 44100, 16, 2, "--lax -b 65535 -l 4", false},
    {"three_channels_192k", 3, 192000, 24, 1, "-5", false},
    {"odd_rate_block_192", 1, 11127, 16, 2, "-b 192 -l 4", false},
};

void PrintTo(const EncodeCase &c, std::ostream *os) { *os << c.name; }

std::string sh_quote(const std::string &s) { return "'" + s + "'"; }

struct Encoded {
    std::string path;
    std::vector<int32_t> samples;
};

Encoded encode(const std::string &dir, const EncodeCase &c) {
    Encoded e;
    e.samples = make_samples(c.channels, c.rate, c.bits, c.seconds);
    const std::string wav = dir + "/" + c.name + ".wav";
    write_file(wav, wav_of(e.samples, c.channels, c.rate, c.bits));
    e.path = dir + "/" + c.name + (c.ogg ? ".oga" : ".flac");
    run(std::string("flac -s -f ") + (c.ogg ? "--ogg " : "") + c.options + " " + sh_quote(wav) + " -o " + sh_quote(e.path));
    return e;
}

// Each value of the float output times 2^(bits-1) is the original sample: exactly, for
// up to 24 bits; for more, the float nearest to it (the output has a 24-bit mantissa).
void expect_exact(const std::vector<float> &got, const std::vector<int32_t> &want, int bits, const std::string &what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    const float scale = std::ldexp(1.0f, 1 - bits);
    size_t bad = 0, first = 0;
    for (size_t i = 0; i < want.size(); i++) {
        if (got[i] != float(want[i]) * scale && bad++ == 0) first = i;
    }
    EXPECT_EQ(bad, 0u) << what << ": first difference at value " << first << ": " << got[first] * std::ldexp(1.0, bits - 1)
                       << " for " << want[first];
}

class FlacEncoded : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(FlacEncoded, BitExactWithExactLength) {
    const EncodeCase &c = GetParam();
    const Encoded e = encode(scratch_dir(), c);
    for (DWORD flags : {DWORD(BASS_STREAM_PRESCAN), DWORD(0)}) {
        // Reads of 1000 frames' bytes, a count that divides no block size.
        Decoded d = decode_file(e.path, flags, 1000 * 4 * DWORD(c.channels));
        ASSERT_NE(d.h, 0u) << "error " << d.error;
        EXPECT_EQ(d.info.freq, DWORD(c.rate));
        EXPECT_EQ(d.info.chans, DWORD(c.channels));
        EXPECT_EQ(d.info.origres, DWORD(c.bits));
        EXPECT_EQ(d.info.ctype, DWORD(c.ogg ? BASS_CTYPE_STREAM_FLAC_OGG : BASS_CTYPE_STREAM_FLAC));
        EXPECT_EQ(d.length_bytes, QWORD(e.samples.size()) * 4);
        EXPECT_EQ(d.error, BASS_ERROR_ENDED);
        expect_exact(d.pcm, e.samples, c.bits, flags ? "with prescan" : "without prescan");
    }
}

INSTANTIATE_TEST_SUITE_P(Encoder, FlacEncoded, ::testing::ValuesIn(kEncodeCases),
                         [](const ::testing::TestParamInfo<EncodeCase> &i) { return std::string(i.param.name); });

// What the encoder's analysis (`flac -a`) says the files of kEncodeCases code: each
// subframe kind, fixed order, residual coding method, channel assignment and partition
// order that occurs, and whether wasted bits and LPC precisions do.
std::set<std::string> coding_modes(const std::string &flac_path) {
    const std::string ana = flac_path + ".ana";
    run("flac -s -f -a " + sh_quote(flac_path) + " -o " + sh_quote(ana));
    std::ifstream in(ana);
    std::set<std::string> modes;
    std::string line;
    auto field = [&](const std::string &key) {
        const size_t p = line.find("\t" + key + "=");
        if (p == std::string::npos) return std::string();
        const size_t b = p + key.size() + 2;
        return line.substr(b, line.find('\t', b) - b);
    };
    while (std::getline(in, line)) {
        if (!field("channel_assignment").empty()) modes.insert("assignment " + field("channel_assignment"));
        const std::string type = field("type");
        if (type.empty()) continue;
        modes.insert("type " + type);
        if (type == "FIXED") modes.insert("fixed order " + field("order"));
        if (type == "LPC") {
            const int order = std::stoi(field("order")), precision = std::stoi(field("qlp_coeff_precision"));
            if (order == 32) modes.insert("lpc order 32");
            if (order <= 4) modes.insert("lpc order <= 4");
            if (precision == 15) modes.insert("lpc precision 15");
            if (precision <= 5) modes.insert("lpc precision <= 5");
        }
        if (field("wasted_bits") != "" && field("wasted_bits") != "0") modes.insert("wasted bits");
        if (!field("residual_type").empty()) modes.insert("residual " + field("residual_type"));
        if (!field("partition_order").empty()) modes.insert("partition order " + field("partition_order"));
    }
    return modes;
}

// The cases above are only worth their names if the encoder really coded what they are
// for: every mode of the format that the encoder can write occurs in some file.
TEST(FlacEncoded, CasesReachEveryCodingMode) {
    const std::string dir = scratch_dir();
    std::set<std::string> seen;
    for (const EncodeCase &c : kEncodeCases) {
        if (c.ogg) continue;  // the analysis reads native files
        const std::set<std::string> m = coding_modes(encode(dir, c).path);
        seen.insert(m.begin(), m.end());
    }
    const char *wanted[] = {
        "type CONSTANT", "type VERBATIM", "type FIXED", "type LPC",
        "fixed order 0", "fixed order 1", "fixed order 2", "fixed order 3", "fixed order 4",
        "lpc order 32", "lpc order <= 4", "lpc precision 15", "lpc precision <= 5",
        "residual RICE", "residual RICE2", "wasted bits",
        "assignment INDEPENDENT", "assignment LEFT_SIDE", "assignment RIGHT_SIDE", "assignment MID_SIDE",
        "partition order 0", "partition order 8",
    };
    for (const char *w : wanted) EXPECT_TRUE(seen.count(w)) << "no fixture codes " << w;
}

// --- Hand-made files --------------------------------------------------------------------

// MSB-first bits, as FLAC frames are written.
struct BitWriter {
    std::vector<uint8_t> b;
    int used = 8;  // bits of the last byte filled
    void put(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; i--) {
            if (used == 8) {
                b.push_back(0);
                used = 0;
            }
            if (v >> i & 1) b.back() |= uint8_t(0x80 >> used);
            used++;
        }
    }
    void put_signed(int64_t v, int n) { put(uint64_t(v) & (n == 64 ? ~0ull : (1ull << n) - 1), n); }
    void align() { used = 8; }
};

uint8_t crc8(const std::vector<uint8_t> &p) {
    uint8_t c = 0;
    for (uint8_t x : p) {
        c ^= x;
        for (int i = 0; i < 8; i++) c = uint8_t(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
    }
    return c;
}

uint16_t crc16(const std::vector<uint8_t> &p) {
    uint16_t c = 0;
    for (uint8_t x : p) {
        c ^= uint16_t(x << 8);
        for (int i = 0; i < 8; i++) c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
    }
    return c;
}

// How one hand-made subframe is coded.
enum class Coding { kVerbatim, kConstant, kFixed2Rice, kFixed1Escape, kLpc3Rice2 };

// One frame of a variable-block-size (sample-numbered) or fixed stream, with the given
// samples (channel-major), the channels independent or as side/right.
std::vector<uint8_t> make_frame(uint64_t number, bool variable, const std::vector<std::vector<int64_t>> &ch,
                                int bits, bool side_right, Coding coding) {
    const uint32_t block = uint32_t(ch[0].size());
    BitWriter w;
    w.put(0x7FFC, 15);
    w.put(variable, 1);
    w.put(7, 4);   // block size in 16 bits at the end of the header
    w.put(0, 4);   // rate from STREAMINFO
    w.put(side_right ? 9 : ch.size() - 1, 4);
    w.put(bits == 32 ? 7 : bits == 24 ? 6 : bits == 16 ? 4 : 0, 3);
    w.put(0, 1);
    // The coded number.
    if (number < 0x80) {
        w.put(number, 8);
    } else {
        int extra = 1;
        while (number >> (6 * extra) >= (1u << (6 - extra))) extra++;
        w.put((0xFF00u >> (extra + 1)) & 0xFF | (number >> (6 * extra)), 8);
        for (int i = extra - 1; i >= 0; i--) w.put(0x80 | (number >> (6 * i) & 0x3F), 8);
    }
    w.put(block - 1, 16);
    w.b.push_back(crc8(w.b));
    for (size_t c = 0; c < ch.size(); c++) {
        std::vector<int64_t> s = ch[c];
        const int sb = bits + (side_right && c == 0 ? 1 : 0);
        if (side_right && c == 0)
            for (uint32_t i = 0; i < block; i++) s[i] = ch[0][i] - ch[1][i];
        Coding k = coding;
        // A block shorter than the predictor's warm-up cannot be predicted.
        if (ch[c].size() <= 3 && k != Coding::kConstant) k = Coding::kVerbatim;
        if (k == Coding::kConstant && std::any_of(s.begin(), s.end(), [&](int64_t v) { return v != s[0]; }))
            k = Coding::kVerbatim;
        const uint32_t order = k == Coding::kFixed2Rice ? 2 : k == Coding::kFixed1Escape ? 1 : 3;
        std::vector<int64_t> res(block);
        if (k != Coding::kVerbatim && k != Coding::kConstant) {
            for (uint32_t i = order; i < block; i++) {
                const int64_t p = order == 1 ? s[i - 1] : order == 2 ? 2 * s[i - 1] - s[i - 2]
                                                                     : 3 * s[i - 1] - 3 * s[i - 2] + s[i - 3];
                res[i] = s[i] - p;
                // Residuals have 32 bits at most: an encoder codes such a block verbatim.
                if (res[i] != int64_t(int32_t(res[i]))) k = Coding::kVerbatim;
            }
        }
        w.put(0, 1);
        if (k == Coding::kVerbatim) {
            w.put(1, 6);
            w.put(0, 1);
            for (int64_t v : s) w.put_signed(v, sb);
            continue;
        }
        if (k == Coding::kConstant) {
            w.put(0, 6);
            w.put(0, 1);
            w.put_signed(s[0], sb);
            continue;
        }
        // LPC order 3 with coefficients (3, -3, 1) and no shift: the fixed predictor of
        // order 3 written as LPC, at a precision of 4 bits.
        w.put(k == Coding::kLpc3Rice2 ? 32 + order - 1 : 8 + order, 6);
        w.put(0, 1);
        for (uint32_t i = 0; i < order; i++) w.put_signed(s[i], sb);
        if (k == Coding::kLpc3Rice2) {
            w.put(4 - 1, 4);
            w.put(0, 5);
            for (int coef : {3, -3, 1}) w.put_signed(coef, 4);
        }
        // One partition (order 0) for Rice; order 1 halves for the escape case, the first
        // escaped with raw bits of the residual's width, the second with 0 bits if all zero.
        uint64_t mean = 0;
        for (uint32_t i = order; i < block; i++) mean += uint64_t(std::llabs(res[i]));
        // The 5-bit parameters (method 1) on the LPC subframes, and wherever 4 bits are too few.
        const bool method1 = k == Coding::kLpc3Rice2 || (uint64_t(1) << 15) * (block - order) < mean;
        const int pbits = method1 ? 5 : 4;
        if (k == Coding::kFixed1Escape && block % 2 == 0 && block / 2 >= order) {
            w.put(0, 2);
            w.put(1, 4);
            for (int part = 0; part < 2; part++) {
                const uint32_t from = part == 0 ? order : block / 2, to = part == 0 ? block / 2 : block;
                int width = 0;
                for (uint32_t i = from; i < to; i++)
                    while (width < 31 && (res[i] < -(int64_t(1) << std::max(0, width - 1)) ||
                                          res[i] >= (int64_t(1) << std::max(0, width - 1)) || (width == 0 && res[i])))
                        width++;
                w.put(15, 4);
                w.put(uint64_t(width), 5);
                for (uint32_t i = from; i < to; i++) w.put_signed(res[i], width);
            }
            continue;
        }
        w.put(method1 ? 1 : 0, 2);
        w.put(0, 4);
        int param = 0;
        while (param < (method1 ? 30 : 14) && (uint64_t(1) << (param + 1)) * (block - order) < mean) param++;
        w.put(uint64_t(param), pbits);
        for (uint32_t i = order; i < block; i++) {
            const uint64_t u = res[i] >= 0 ? uint64_t(res[i]) << 1 : (uint64_t(-res[i]) << 1) - 1;
            for (uint64_t q = u >> param; q; q--) w.put(0, 1);
            w.put(1, 1);
            w.put(u & ((1ull << param) - 1), param);
        }
    }
    w.align();
    const uint16_t crc = crc16(w.b);
    w.b.push_back(uint8_t(crc >> 8));
    w.b.push_back(uint8_t(crc));
    return w.b;
}

std::vector<uint8_t> stream_info(uint32_t min_block, uint32_t max_block, int rate, int channels, int bits,
                                 uint64_t total, bool last) {
    BitWriter w;
    w.put(last ? 0x80 : 0, 8);
    w.put(34, 24);
    w.put(min_block, 16);
    w.put(max_block, 16);
    w.put(0, 24);
    w.put(0, 24);
    w.put(uint64_t(rate), 20);
    w.put(uint64_t(channels - 1), 3);
    w.put(uint64_t(bits - 1), 5);
    w.put(total, 36);
    w.put(0, 64);
    w.put(0, 64);  // no MD5: the decoders' check of it is left out
    return w.b;
}

struct HandMade {
    std::vector<uint8_t> file;
    std::vector<int32_t> samples;  // interleaved
    std::vector<uint64_t> frame_offsets;
};

// A file of the given block sizes, each frame coded in turn as the codings list says.
// Variable streams number samples; fixed ones frames. The total goes into STREAMINFO
// unless unknown_total.
HandMade hand_made(int channels, int rate, int bits, const std::vector<uint32_t> &blocks, bool variable,
                   bool unknown_total, bool side_right) {
    uint64_t total = 0;
    for (uint32_t b : blocks) total += b;
    const std::vector<int32_t> all = make_samples(channels, rate, bits, double(total + 1) / rate);
    HandMade h;
    h.samples.assign(all.begin(), all.begin() + long(total * uint64_t(channels)));
    const auto [mn, mx] = std::minmax_element(blocks.begin(), blocks.end());
    h.file = {'f', 'L', 'a', 'C'};
    const std::vector<uint8_t> si = stream_info(variable ? *mn : *mx, *mx, rate, channels, bits,
                                                unknown_total ? 0 : total, true);
    h.file.insert(h.file.end(), si.begin(), si.end());
    const Coding codings[] = {Coding::kFixed2Rice, Coding::kVerbatim, Coding::kFixed1Escape, Coding::kLpc3Rice2,
                              Coding::kConstant};
    uint64_t first = 0;
    for (size_t f = 0; f < blocks.size(); f++) {
        std::vector<std::vector<int64_t>> ch(static_cast<size_t>(channels));
        for (int c = 0; c < channels; c++)
            for (uint32_t i = 0; i < blocks[f]; i++) ch[size_t(c)].push_back(h.samples[(first + i) * size_t(channels) + size_t(c)]);
        h.frame_offsets.push_back(h.file.size());
        const std::vector<uint8_t> fr = make_frame(variable ? first : f, variable, ch, bits, side_right && channels == 2,
                                                   codings[f % 5]);
        h.file.insert(h.file.end(), fr.begin(), fr.end());
        first += blocks[f];
    }
    return h;
}

// The reference decoder's reading of a file, as 32-bit values (flac writes raw samples of
// the file's own width, little-endian).
std::vector<int32_t> flac_reference(const std::string &path, int bits) {
    const std::string raw = path + ".raw";
    if (run("flac -s -f -d --force-raw-format --endian=little --sign=signed " + sh_quote(path) + " -o " + sh_quote(raw)) != 0)
        return {};
    const std::vector<uint8_t> b = read_file(raw);
    const int bytes = (bits + 7) / 8;
    std::vector<int32_t> out;
    for (size_t i = 0; i + size_t(bytes) <= b.size(); i += size_t(bytes)) {
        uint32_t u = 0;
        for (int k = 0; k < bytes; k++) u |= uint32_t(b[i + size_t(k)]) << (8 * k);
        u <<= 32 - 8 * bytes;
        out.push_back(int32_t(u) >> (32 - 8 * bytes));
    }
    return out;
}

struct HandCase {
    const char *name;
    int channels, rate, bits;
    std::vector<uint32_t> blocks;
    bool variable, unknown_total, side_right;
};

const HandCase kHandCases[] = {
    // Block sizes of every kind in one stream, sample-numbered; 32-bit stereo with a
    // 33-bit side channel; no total.
    {"variable_32bit_side_right_no_total", 2, 44100, 32, {4096, 37, 1, 1000, 16, 65535, 300, 4096, 999, 5}, true, true, true},
    {"variable_16bit_mono", 1, 48000, 16, {1152, 17, 4608, 2, 256, 513}, true, false, false},
    // A fixed stream of an odd block size with a shorter last frame; 24-bit, 3 channels.
    {"fixed_24bit_unknown_total", 3, 96000, 24, {2000, 2000, 2000, 2000, 2000, 1234}, false, true, false},
};

void PrintTo(const HandCase &c, std::ostream *os) { *os << c.name; }

class FlacHandMade : public ::testing::TestWithParam<HandCase> {};

TEST_P(FlacHandMade, BitExactAndAsTheReferenceDecoder) {
    const HandCase &c = GetParam();
    const HandMade h = hand_made(c.channels, c.rate, c.bits, c.blocks, c.variable, c.unknown_total, c.side_right);
    const std::string path = scratch_dir() + "/" + c.name + ".flac";
    write_file(path, h.file);
    // The fixture is a valid file: the reference decoder reads it as made.
    EXPECT_EQ(flac_reference(path, c.bits), h.samples) << "the hand-made file is not what it should be";
    for (DWORD flags : {DWORD(BASS_STREAM_PRESCAN), DWORD(0)}) {
        Decoded d = decode_file(path, flags, 4 * 777 * DWORD(c.channels));
        ASSERT_NE(d.h, 0u) << "error " << d.error;
        EXPECT_EQ(d.length_bytes, QWORD(h.samples.size()) * 4);
        expect_exact(d.pcm, h.samples, c.bits, c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FlacHandMade, ::testing::ValuesIn(kHandCases),
                         [](const ::testing::TestParamInfo<HandCase> &i) { return std::string(i.param.name); });

// --- Seeking ------------------------------------------------------------------------------

// Seeks to frames around the start, every block boundary of a sample, the middle and the
// end, on fresh streams and on one stream in turn, each compared with the straight decode.
void check_seeks(const std::string &path, const std::vector<uint64_t> &extra_targets) {
    Decoded whole = decode_file(path);
    ASSERT_NE(whole.h, 0u);
    const uint64_t ch = whole.info.chans;
    const uint64_t frames = whole.pcm.size() / ch;
    ASSERT_EQ(whole.length_bytes, frames * ch * 4);
    std::vector<uint64_t> targets = {0, 1, 4095, 4096, 4097, frames / 3, frames / 2 + 17, frames - 4097, frames - 1, frames};
    targets.insert(targets.end(), extra_targets.begin(), extra_targets.end());
    const size_t kRead = 5000;
    auto expect_at = [&](HSTREAM h, uint64_t t, const char *how) {
        ASSERT_TRUE(BASS_ChannelSetPosition(h, t * ch * 4, BASS_POS_BYTE)) << how << " " << t;
        std::vector<float> got;
        while (got.size() < kRead * ch) {
            std::vector<float> part = read_frames(h, 1009, unsigned(ch));
            if (part.empty()) break;
            got.insert(got.end(), part.begin(), part.end());
        }
        const size_t want = size_t(std::min<uint64_t>(frames - t, kRead)) * ch;
        ASSERT_GE(got.size(), want) << how << " " << t;
        got.resize(want);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.pcm.begin() + long(t * ch))) << how << " seek to frame " << t;
    };
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    for (uint64_t t : targets) {
        if (t > frames) continue;
        HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
        ASSERT_NE(h, 0u);
        expect_at(h, t, "fresh stream:");
        BASS_StreamFree(h);
    }
    HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    for (size_t i = targets.size(); i-- > 0;)
        if (targets[(i * 7) % targets.size()] <= frames) expect_at(h, targets[(i * 7) % targets.size()], "after other seeks:");
    EXPECT_FALSE(BASS_ChannelSetPosition(h, (frames + 1) * ch * 4, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    ASSERT_TRUE(BASS_ChannelSetPosition(h, frames * ch * 4, BASS_POS_BYTE));
    float one[16];
    EXPECT_EQ(BASS_ChannelGetData(h, one, sizeof one | BASS_DATA_FLOAT), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    BASS_StreamFree(h);
}

// Long enough (20 s, some 2 MB) that the seek bisects rather than decoding from the start.
const EncodeCase kLong = {"long", 2, 44100, 16, 20, "-5 -b 4096", false};

TEST(FlacSeek, WithSeekTable) {
    const Encoded e = encode(scratch_dir(), kLong);
    check_seeks(e.path, {44100 * 7, 44100 * 13 + 5});
}

TEST(FlacSeek, WithoutSeekTable) {
    EncodeCase c = kLong;
    c.options = "-5 -b 4096 --no-seektable --no-padding";
    const Encoded e = encode(scratch_dir(), c);
    check_seeks(e.path, {44100 * 7, 44100 * 13 + 5});
}

TEST(FlacSeek, InOgg) {
    EncodeCase c = kLong;
    c.ogg = true;
    const Encoded e = encode(scratch_dir(), c);
    check_seeks(e.path, {44100 * 7, 44100 * 13 + 5});
}

TEST(FlacSeek, VariableBlockSizes) {
    std::vector<uint32_t> blocks;
    for (uint32_t i = 0; i < 300; i++) blocks.push_back(1 + (i * 2654435761u) % 8000);
    const HandMade h = hand_made(2, 44100, 16, blocks, true, true, false);
    const std::string path = scratch_dir() + "/variable.flac";
    write_file(path, h.file);
    std::vector<uint64_t> starts;
    uint64_t at = 0;
    for (size_t i = 0; i < blocks.size(); i += 37) {
        starts.push_back(at);
        starts.push_back(at + blocks[i] - 1);
        for (size_t k = i; k < std::min(blocks.size(), i + 37); k++) at += blocks[k];
    }
    check_seeks(path, starts);
}

// --- Damage -------------------------------------------------------------------------------

// Frame offsets of a native file, from the encoder's analysis.
std::vector<uint64_t> frame_offsets(const std::string &path) {
    run("flac -s -f -a " + sh_quote(path) + " -o " + sh_quote(path + ".ana"));
    std::ifstream in(path + ".ana");
    std::vector<uint64_t> out;
    std::string line;
    while (std::getline(in, line)) {
        const size_t p = line.find("\toffset=");
        if (line.rfind("frame=", 0) == 0 && p != std::string::npos) out.push_back(std::stoull(line.substr(p + 8)));
    }
    return out;
}

// A frame whose CRC fails becomes silence of its length, and nothing else changes: one
// bit flipped in each of a few frames, at the start, the middle and the end of a frame.
TEST(FlacDamage, BadFrameBecomesSilenceOfItsLength) {
    const Encoded e = encode(scratch_dir(), {"damaged", 2, 44100, 16, 4, "-5 -b 4096", false});
    const std::vector<uint8_t> file = read_file(e.path);
    const std::vector<uint64_t> offs = frame_offsets(e.path);
    ASSERT_GT(offs.size(), 20u);
    struct Hit {
        size_t frame;
        double where;  // of the frame's bytes
    };
    for (const Hit &hit : {Hit{3, 0.5}, Hit{10, 0.02}, Hit{11, 0.99}, Hit{offs.size() - 1, 0.5}, Hit{0, 0.3}}) {
        std::vector<uint8_t> bad = file;
        const uint64_t from = offs[hit.frame];
        const uint64_t to = hit.frame + 1 < offs.size() ? offs[hit.frame + 1] : file.size();
        // Past the header and before the CRC: the frame's body.
        const uint64_t at = std::min(to - 3, std::max(from + 8, from + uint64_t(hit.where * double(to - from))));
        bad[at] ^= 0x10;
        Decoded d = decode_memory(bad);
        ASSERT_NE(d.h, 0u);
        std::vector<float> want(e.samples.size());
        for (size_t i = 0; i < want.size(); i++) want[i] = float(e.samples[i]) / 32768.0f;
        const size_t lo = hit.frame * 4096 * 2, hi = std::min(want.size(), lo + 4096 * 2);
        std::fill(want.begin() + long(lo), want.begin() + long(hi), 0.0f);
        EXPECT_EQ(d.length_bytes, QWORD(want.size()) * 4) << "frame " << hit.frame;
        ASSERT_EQ(d.pcm.size(), want.size()) << "frame " << hit.frame;
        size_t diff = 0;
        for (size_t i = 0; i < want.size(); i++) diff += d.pcm[i] != want[i];
        EXPECT_EQ(diff, 0u) << "bit flipped at " << at << " in frame " << hit.frame;
    }
}

// A file cut part way ends after its last whole frame, with a length that says so.
TEST(FlacDamage, CutFileEndsAfterTheLastWholeFrame) {
    const Encoded e = encode(scratch_dir(), {"cut", 2, 44100, 16, 3, "-5 -b 4096", false});
    const std::vector<uint8_t> file = read_file(e.path);
    const std::vector<uint64_t> offs = frame_offsets(e.path);
    ASSERT_GT(offs.size(), 10u);
    for (size_t k : {size_t(1), size_t(5), offs.size() - 1}) {
        for (uint64_t extra : {uint64_t(0), uint64_t(1), uint64_t(100)}) {
            // Cut `extra` bytes into frame k (short of its end): frames 0..k-1 are whole.
            const uint64_t next = k + 1 < offs.size() ? offs[k + 1] : file.size();
            std::vector<uint8_t> cut(file.begin(), file.begin() + long(offs[k] + std::min(extra, next - offs[k] - 1)));
            Decoded d = decode_memory(cut);
            ASSERT_NE(d.h, 0u);
            const size_t want = k * 4096 * 2;
            EXPECT_EQ(d.length_bytes, QWORD(want) * 4) << "cut " << extra << " bytes into frame " << k;
            ASSERT_EQ(d.pcm.size(), want);
            EXPECT_EQ(d.error, BASS_ERROR_ENDED);
            size_t diff = 0;
            for (size_t i = 0; i < want; i++) diff += d.pcm[i] != float(e.samples[i]) / 32768.0f;
            EXPECT_EQ(diff, 0u);
        }
    }
    // Cut inside the metadata: no STREAMINFO, no stream.
    Decoded d = decode_memory(std::vector<uint8_t>(file.begin(), file.begin() + 20));
    EXPECT_EQ(d.h, 0u);
    EXPECT_EQ(d.error, BASS_ERROR_FORMAT);
}

// A source whose bytes from fail_at on, for 1000 bytes, cannot be read: a bad sector;
// set() moves the bad stretch (set(size / 2, size): a file cut in the middle).
class FailingSource : public sarvel::Source {
public:
    FailingSource(const std::vector<uint8_t> &b, uint64_t fail_at) : b_(b), from_(fail_at), to_(fail_at + 1000) {}
    void set(uint64_t from, uint64_t to) {
        from_ = from;
        to_ = to;
    }
    uint64_t size() const override { return b_.size(); }

protected:
    size_t read_span(uint64_t pos, void *buf, size_t n) override {
        if (pos < to_ && pos + n > from_) {
            failed_ = true;
            n = pos < from_ ? size_t(from_ - pos) : 0;
        }
        std::memcpy(buf, b_.data() + pos, n);
        return n;
    }

private:
    const std::vector<uint8_t> &b_;
    uint64_t from_, to_;
};

TEST(FlacDamage, ReadErrorIsNoEnd) {
    // Without a seek table: the seek bisects from the middle, where the bad bytes are.
    const Encoded e = encode(scratch_dir(), {"failing", 2, 44100, 16, 20, "-5 --no-seektable", false});
    const std::vector<uint8_t> file = read_file(e.path);
    ASSERT_GT(file.size(), size_t(1) << 20);
    // The tail is read at open: failing there fails the open.
    {
        FailingSource src(file, file.size() - 1000);
        int err = 0;
        EXPECT_EQ(sarvel::open_flac(src, {}, &err), nullptr);
        EXPECT_EQ(err, BASS_ERROR_READ);
    }
    // Failing in the middle: reads stop there with the error, and go on giving it.
    FailingSource src(file, file.size() / 2);
    int err = 0;
    std::unique_ptr<sarvel::Decoder> d = sarvel::open_flac(src, {}, &err);
    // The open reads the start and the tail only.
    ASSERT_NE(d, nullptr) << err;
    const uint64_t length = d->length_frames();
    // A seek before the bad bytes lands, whatever its search meets (the filter seeks to 0
    // before it plays), also when all after them is gone: a file cut since the open.
    ASSERT_TRUE(d->seek(0));
    EXPECT_EQ(d->error(), 0);
    {
        FailingSource cut(file, 0);
        cut.set(0, 0);
        std::unique_ptr<sarvel::Decoder> c = sarvel::open_flac(cut, {}, &err);
        ASSERT_NE(c, nullptr);
        cut.set(file.size() / 2, file.size());
        ASSERT_TRUE(c->seek(0));
        EXPECT_EQ(c->error(), 0);
        std::vector<float> b(2 * 4096);
        uint64_t got = 0;
        for (size_t n; (n = c->read(b.data(), 4096)) > 0;) got += n;
        EXPECT_GT(got, 0u);
        EXPECT_LT(got, c->length_frames());
        EXPECT_EQ(c->error(), BASS_ERROR_READ);
    }
    std::vector<float> buf(2 * 4096);
    uint64_t total = 0;
    for (size_t n; (n = d->read(buf.data(), 4096)) > 0;) total += n;
    EXPECT_LT(total, length);
    EXPECT_GT(total, length / 10);
    EXPECT_EQ(d->error(), BASS_ERROR_READ);
    EXPECT_EQ(d->read(buf.data(), 4096), 0u);
    EXPECT_EQ(d->error(), BASS_ERROR_READ);
    EXPECT_EQ(d->length_frames(), length) << "a failure is no end of the stream";
    // Away from the bad bytes the file reads again.
    ASSERT_TRUE(d->seek(1000));
    EXPECT_EQ(d->read(buf.data(), 4096), 4096u);
    EXPECT_EQ(d->error(), 0);
}

// --- Tags -----------------------------------------------------------------------------------

struct Tag {
    std::string key, value, mime;
    bool picture;
};

std::vector<Tag> tags_of(const std::vector<uint8_t> &bytes) {
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    HSTREAM h = BASS_StreamCreateFile(TRUE, bytes.data(), 0, bytes.size(), BASS_STREAM_DECODE);
    std::vector<Tag> out;
    if (!h) return out;
    BASS_TAG t;
    for (DWORD i = 0; BASS_ChannelGetTag(h, i, &t); i++)
        out.push_back({t.key, std::string(t.value, t.length), t.mime ? t.mime : "",
                       t.type == BASS_TAG_PICTURE});
    BASS_StreamFree(h);
    return out;
}

TEST(FlacTags, CommentsAndPictures) {
    const std::string dir = scratch_dir();
    for (bool ogg : {false, true}) {
        const Encoded e = encode(dir, {ogg ? "tags_ogg" : "tags", 2, 44100, 16, 1, "-5", ogg});
        const std::string png = dir + "/cover.png";
        ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=s=64x48 -frames:v 1 " + sh_quote(png)), 0);
        const std::vector<uint8_t> png_bytes = read_file(png);
        const std::string image(png_bytes.begin(), png_bytes.end());
        // metaflac edits native files; the Ogg one takes its tags from the encoder.
        std::string path = e.path;
        if (!ogg) {
            ASSERT_EQ(run("metaflac --set-tag='TITLE=Tämä kappale' --set-tag=artist=Someone --set-tag=ARTIST=Other "
                          "--set-tag=DESCRIPTION=notes --import-picture-from=" + sh_quote(png) + " " + sh_quote(path)),
                      0);
        } else {
            path = dir + "/tagged.oga";
            ASSERT_EQ(run("flac -s -f --ogg -T 'TITLE=Tämä kappale' -T artist=Someone -T ARTIST=Other -T DESCRIPTION=notes "
                          "--picture=" + sh_quote(png) + " " + sh_quote(dir + "/tags_ogg.wav") + " -o " + sh_quote(path)),
                      0);
        }
        const std::vector<Tag> tags = tags_of(read_file(path));
        // The encoder adds a tag of its own (the WAV file's channel mask): only ours are compared.
        std::vector<std::string> keys;
        for (const Tag &t : tags)
            if (t.key == "TITLE" || t.key == "ARTIST" || t.key == "COMMENT") keys.push_back(t.key + "=" + t.value);
        const std::vector<std::string> want = {"TITLE=Tämä kappale", "ARTIST=Someone", "ARTIST=Other", "COMMENT=notes"};
        EXPECT_EQ(keys, want) << (ogg ? "ogg" : "native");
        const auto pic = std::find_if(tags.begin(), tags.end(), [](const Tag &t) { return t.picture; });
        ASSERT_NE(pic, tags.end());
        EXPECT_EQ(pic->mime, "image/png");
        EXPECT_EQ(pic->value, image);
        EXPECT_TRUE(std::any_of(tags.begin(), tags.end(), [](const Tag &t) { return t.key == "VENDOR"; }));
        // The samples are those of the untagged file.
        Decoded d = decode_file(path);
        expect_exact(d.pcm, e.samples, 16, "tagged");
    }
}

// No metadata block, however broken, fails the open or changes a sample: the frames are
// found after STREAMINFO whatever the chain of blocks says.
TEST(FlacTags, BrokenBlocksCostNothing) {
    const Encoded e = encode(scratch_dir(), {"broken_tags", 2, 44100, 16, 1, "-5 --no-padding", false});
    const std::vector<uint8_t> file = read_file(e.path);
    // The block after STREAMINFO (the encoder's seek table, then its Vorbis comment).
    const size_t second = 4 + 4 + 34;
    ASSERT_EQ(file[second] & 0x7F, 3) << "seek table expected after STREAMINFO";
    struct Break {
        const char *what;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    const size_t seek_len = size_t(file[second + 1] << 16 | file[second + 2] << 8 | file[second + 3]);
    const size_t comment = second + 4 + seek_len;
    const std::vector<Break> breaks = {
        {"block length past the end", second + 1, {0x7F, 0xFF, 0xFF}},
        {"comment length past the block", comment + 4, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"comment count of millions", comment + 4 + 4 + size_t(file[comment + 4] | file[comment + 5] << 8), {0xFF, 0xFF, 0xFF, 0x0F}},
        {"reserved block type 127", second, {0x7F}},
        {"a picture type with garbage", second, {0x06}},
        {"an empty comment block", second, {0x04, 0, 0, 0}},
    };
    for (const Break &b : breaks) {
        std::vector<uint8_t> bad = file;
        std::copy(b.bytes.begin(), b.bytes.end(), bad.begin() + long(b.at));
        Decoded d = decode_memory(bad);
        ASSERT_NE(d.h, 0u) << b.what;
        expect_exact(d.pcm, e.samples, 16, b.what);
    }
}

// --- The format probe ---------------------------------------------------------------------

TEST(FlacProbe, OtherFilesAreNotFlac) {
    // An ID3v2 tag before "fLaC" is stepped over.
    const Encoded e = encode(scratch_dir(), {"id3", 1, 44100, 16, 0.5, "-5", false});
    std::vector<uint8_t> file = read_file(e.path);
    std::vector<uint8_t> id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    id3.resize(30, 0);
    id3.insert(id3.end(), file.begin(), file.end());
    Decoded d = decode_memory(id3);
    ASSERT_NE(d.h, 0u);
    EXPECT_EQ(d.info.ctype, DWORD(BASS_CTYPE_STREAM_FLAC));
    expect_exact(d.pcm, e.samples, 16, "after ID3v2");

    int err = 0;
    const std::vector<uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 0, 0};
    std::unique_ptr<sarvel::Source> src = sarvel::open_memory_source(riff.data(), riff.size());
    EXPECT_EQ(sarvel::open_flac(*src, {}, &err), nullptr);
    EXPECT_EQ(err, BASS_ERROR_FILEFORM);
    EXPECT_EQ(sarvel::open_ogg_flac(*src, {}, &err), nullptr);
    EXPECT_EQ(err, BASS_ERROR_FILEFORM);
    // A STREAMINFO out of range: FLAC, but unusable.
    std::vector<uint8_t> zero_rate = file;
    zero_rate[8 + 10] = zero_rate[8 + 11] = 0;
    zero_rate[8 + 12] &= 0x0F;
    d = decode_memory(zero_rate);
    EXPECT_EQ(d.h, 0u);
    EXPECT_EQ(d.error, BASS_ERROR_FORMAT);
}

}  // namespace
