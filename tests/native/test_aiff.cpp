// AIFF and AIFF-C decoding: files written by sox and ffmpeg compared with ffmpeg's own
// decode; hand-built chunk layouts and sample rates; the Toisto conformance suite of
// ../shared/testdata/aiff-toisto against its expected results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

using namespace testsupport;

namespace {

struct ToolCase {
    const char *name;
    const char *command;  // writes $F
    DWORD chans, rate, origres;
};

const ToolCase kToolCases[] = {
    {"s8_mono", "sox -n -r 22050 -c 1 -b 8 $F synth 0.3 sine 440", 1, 22050, 8},
    {"s16_stereo", "sox -n -r 44100 -c 2 -b 16 $F synth 0.3 sine 440 sine 660", 2, 44100, 16},
    {"s24_stereo", "sox -n -r 48000 -c 2 -b 24 $F synth 0.3 sine 440 sine 660", 2, 48000, 24},
    {"s32_mono", "sox -n -r 96000 -c 1 -b 32 $F synth 0.3 sine 1000", 1, 96000, 32},
    {"s16_6ch", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.3 -ac 6 -c:a pcm_s16be $F", 6, 44100, 16},
    {"sowt", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.3 -ac 2 -c:a pcm_s16le $F", 2, 44100, 16},
    {"fl32", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.3 -ac 2 -c:a pcm_f32be $F", 2, 44100, 32},
    {"fl64", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.3 -c:a pcm_f64be $F", 1, 44100, 64},
    {"alaw", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.3 -c:a pcm_alaw $F", 1, 44100, 16},
    {"ulaw", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.3 -ac 2 -c:a pcm_mulaw $F", 2, 44100, 16},
};

class AiffTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(AiffTool, MatchesFfmpeg) {
    const ToolCase &c = GetParam();
    std::string f = scratch_dir() + "/" + c.name + ".aif";
    std::string cmd = c.command;
    cmd.replace(cmd.find("$F"), 2, "-f aiff '" + f + "'");
    if (cmd.rfind("sox", 0) == 0) cmd.replace(cmd.find("-f aiff "), 8, "-t aiff ");
    ASSERT_EQ(run(cmd), 0);
    Decoded d = decode_file(f);
    ASSERT_NE(d.h, 0u) << "error " << d.error;
    std::vector<float> ref = ffmpeg_decode(f);
    ASSERT_FALSE(ref.empty());
    EXPECT_EQ(d.pcm.size(), ref.size());
    EXPECT_EQ(d.length_bytes, QWORD(ref.size()) * 4);
    Diff diff = compare(d.pcm, ref);
    EXPECT_EQ(diff.peak, 0.0) << "rms " << diff.rms;
    EXPECT_EQ(d.info.chans, c.chans);
    EXPECT_EQ(d.info.freq, c.rate);
    EXPECT_EQ(d.info.origres, c.origres);
    EXPECT_EQ(d.info.ctype, DWORD(BASS_CTYPE_STREAM_AIFF));
}

INSTANTIATE_TEST_SUITE_P(Tools, AiffTool, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase> &i) { return std::string(i.param.name); });

// ---- Hand-built files ----

// The 80-bit extended form of x (finite, positive) as COMM stores it.
std::vector<uint8_t> extended(double x) {
    std::vector<uint8_t> out(10, 0);
    if (std::isinf(x) || std::isnan(x)) {
        out[0] = 0x7F, out[1] = 0xFF, out[2] = std::isnan(x) ? 0xC0 : 0x80;
        return out;
    }
    bool neg = x < 0;
    if (neg) x = -x;
    if (x == 0) return out;
    int e;
    double m = std::frexp(x, &e);  // x = m * 2^e, m in [0.5, 1)
    unsigned exp = unsigned(e - 1 + 16383);
    uint64_t mant = uint64_t(std::ldexp(m, 64));  // m * 2^64, top bit set
    out[0] = uint8_t((neg ? 0x80 : 0) | (exp >> 8 & 0x7F));
    out[1] = uint8_t(exp);
    for (int i = 0; i < 8; i++) out[2 + i] = uint8_t(mant >> (56 - 8 * i));
    return out;
}

struct Comm {
    uint16_t chans = 2;
    uint32_t frames = 0;
    int16_t bits = 16;
    double rate = 44100;
    const char *compression = nullptr;  // AIFC when set
};

Bytes &comm_chunk(Bytes &b, const Comm &c) {
    bool aifc = c.compression != nullptr;
    b.id("COMM").be32(aifc ? 24 : 18).be16(c.chans).be32(c.frames).be16(uint16_t(c.bits)).raw(extended(c.rate));
    if (aifc) b.id(c.compression).u8(0).u8(0);  // empty compression name, padded
    return b;
}

Bytes form(bool aifc = false) {
    Bytes b;
    b.id("FORM").be32(0).id(aifc ? "AIFC" : "AIFF");
    return b;
}

Bytes &ssnd_chunk(Bytes &b, const std::vector<uint8_t> &data, uint32_t offset = 0) {
    b.id("SSND").be32(uint32_t(8 + offset + data.size())).be32(offset).be32(0).zeros(offset).raw(data);
    if (data.size() & 1) b.u8(0);
    return b;
}

int16_t sample(unsigned i) { return int16_t((i * 7919u + 1234u) % 65536u - 32768u); }

// Big-endian 16-bit stereo frames of the known signal; with low_bits_cleared the low
// 4 bits are zero, as a 12-bit writer leaves them.
std::vector<uint8_t> be16_frames(unsigned frames, bool twelve_bit = false) {
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < frames * 2; i++) {
        uint16_t v = uint16_t(sample(i));
        if (twelve_bit) v &= 0xFFF0;
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
    }
    return out;
}

std::vector<float> expected(unsigned frames, bool twelve_bit = false) {
    std::vector<float> out;
    for (unsigned i = 0; i < frames * 2; i++) {
        uint16_t v = uint16_t(sample(i));
        if (twelve_bit) v &= 0xFFF0;
        out.push_back(float(int16_t(v)) / 32768.0f);
    }
    return out;
}

struct LayoutCase {
    const char *name;
    std::vector<uint8_t> bytes;
    unsigned frames;
    bool twelve_bit;
};

std::vector<LayoutCase> layout_cases() {
    const unsigned n = 257;
    const std::vector<uint8_t> data = be16_frames(n);
    std::vector<LayoutCase> v;
    Comm c;
    c.frames = n;
    {
        Bytes b = form();
        comm_chunk(b, c);
        v.push_back({"plain", ssnd_chunk(b, data).v, n, false});
    }
    {
        Bytes b = form();
        ssnd_chunk(b, data);
        v.push_back({"ssnd_before_comm", comm_chunk(b, c).v, n, false});
    }
    {
        Bytes b = form();
        b.id("NAME").be32(5).id("tone").u8('!').u8(0);  // odd size and its pad byte
        comm_chunk(b, c);
        b.id("ANNO").be32(3).u8('a').u8('b').u8('c').u8(0);
        v.push_back({"odd_chunks_padded", ssnd_chunk(b, data).v, n, false});
    }
    {
        Bytes b = form();
        comm_chunk(b, c);
        v.push_back({"ssnd_offset", ssnd_chunk(b, data, 12).v, n, false});
    }
    {
        Bytes b = form();
        comm_chunk(b, c);
        ssnd_chunk(b, data);
        b.v.resize(b.v.size() - 100 * 4 - 1);  // the last 100 frames and a byte are missing
        v.push_back({"truncated_file", b.v, n - 101, false});
    }
    {
        Comm fewer = c;
        fewer.frames = 100;  // a complete SSND chunk holds more: its size wins
        Bytes b = form();
        comm_chunk(b, fewer);
        v.push_back({"ssnd_holds_more_than_comm", ssnd_chunk(b, data).v, n, false});
    }
    {
        Comm twelve = c;
        twelve.bits = 12;
        Bytes b = form();
        comm_chunk(b, twelve);
        v.push_back({"twelve_bit", ssnd_chunk(b, be16_frames(n, true)).v, n, true});
    }
    {
        Comm ac = c;
        ac.compression = "NONE";
        Bytes b = form(true);
        b.id("FVER").be32(4).be32(0xA2805140u);
        comm_chunk(b, ac);
        v.push_back({"aifc_none", ssnd_chunk(b, data).v, n, false});
    }
    {
        Comm ac = c;
        ac.compression = "twos";
        Bytes b = form(true);
        comm_chunk(b, ac);
        v.push_back({"aifc_twos", ssnd_chunk(b, data).v, n, false});
    }
    return v;
}

TEST(AiffLayout, ChunkOrderPaddingOffsetAndSizes) {
    for (const LayoutCase &c : layout_cases()) {
        SCOPED_TRACE(c.name);
        Decoded d = decode_memory(c.bytes);
        ASSERT_NE(d.h, 0u) << "error " << d.error;
        EXPECT_EQ(d.length_bytes, QWORD(c.frames) * 2 * 4);
        std::vector<float> want = expected(c.frames, c.twelve_bit);
        ASSERT_EQ(d.pcm.size(), want.size());
        EXPECT_EQ(compare(d.pcm, want).peak, 0.0);
        EXPECT_EQ(d.error, BASS_ERROR_ENDED);
        EXPECT_EQ(d.info.origres, c.twelve_bit ? 12u : 16u);
    }
}

TEST(AiffLayout, ExtendedSampleRates) {
    struct RateCase {
        double rate;
        DWORD freq;  // 0: refused with BASS_ERROR_FORMAT
    };
    const double inf = std::numeric_limits<double>::infinity();
    const RateCase cases[] = {
        {8000, 8000},       {11025, 11025},  {22050, 22050}, {44100, 44100},     {48000, 48000},
        {96000, 96000},     {192000, 192000}, {1, 1},        {2900000, 2900000}, {8912.75, 8913},
        {5298.25, 5298},    {0.5, 1},        {16777216, 16777216},
        // refused: no whole-Hz rate, or none at all
        {0.01, 0},          {0.49, 0},       {0, 0},         {-44100, 0},        {inf, 0},
        {std::nan(""), 0},  {16777217, 0},   {1e300, 0},
    };
    for (const RateCase &rc : cases) {
        SCOPED_TRACE(rc.rate);
        Comm c;
        c.frames = 4;
        c.rate = rc.rate;
        Bytes b = form();
        comm_chunk(b, c);
        ssnd_chunk(b, be16_frames(4));
        Decoded d = decode_memory(b.v);
        if (rc.freq) {
            ASSERT_NE(d.h, 0u) << "error " << d.error;
            EXPECT_EQ(d.info.freq, rc.freq);
        } else {
            EXPECT_EQ(d.h, 0u);
            EXPECT_EQ(d.error, BASS_ERROR_FORMAT);
        }
    }
}

TEST(AiffBadInput, RefusedWithAClearCode) {
    struct BadCase {
        const char *name;
        std::vector<uint8_t> bytes;
        int error;
    };
    std::vector<BadCase> cases;
    const std::vector<uint8_t> data = be16_frames(8);
    auto with = [&](const Comm &c) {
        Bytes b = form(c.compression != nullptr);
        comm_chunk(b, c);
        return ssnd_chunk(b, data).v;
    };
    Comm c;
    c.frames = 8;
    cases.push_back({"form_only", Bytes().id("FORM").v, BASS_ERROR_FILEFORM});
    cases.push_back({"no_chunks", form().v, BASS_ERROR_FORMAT});
    {
        Bytes b = form();
        cases.push_back({"no_comm", ssnd_chunk(b, data).v, BASS_ERROR_FORMAT});
    }
    {
        Bytes b = form();
        b.id("COMM").be32(10).be16(2).be32(8).be16(16).be16(0);
        cases.push_back({"comm_10_bytes", ssnd_chunk(b, data).v, BASS_ERROR_FORMAT});
    }
    {
        Bytes b = form();
        comm_chunk(b, c);
        cases.push_back({"frames_but_no_ssnd", b.v, BASS_ERROR_FORMAT});
    }
    {
        Bytes b = form();
        comm_chunk(b, c);
        b.v.resize(b.v.size() - 6);
        cases.push_back({"truncated_in_comm", b.v, BASS_ERROR_FORMAT});
    }
    Comm x = c;
    x.chans = 0;
    cases.push_back({"channels_0", with(x), BASS_ERROR_FORMAT});
    x = c, x.chans = 33;
    cases.push_back({"channels_33", with(x), BASS_ERROR_FORMAT});
    x = c, x.bits = 0;
    cases.push_back({"bits_0", with(x), BASS_ERROR_FORMAT});
    x = c, x.bits = 33;
    cases.push_back({"bits_33", with(x), BASS_ERROR_FORMAT});
    x = c, x.bits = -16;
    cases.push_back({"bits_negative", with(x), BASS_ERROR_FORMAT});
    x = c, x.compression = "ima4";
    cases.push_back({"ima4", with(x), BASS_ERROR_CODEC});
    x = c, x.compression = "\x01\x02\x03\x04";
    cases.push_back({"unknown_compression", with(x), BASS_ERROR_CODEC});
    {
        std::string text = "FORMAT of this file: plain text, no audio in here at all.\n";
        cases.push_back({"text", std::vector<uint8_t>(text.begin(), text.end()), BASS_ERROR_FILEFORM});
    }
    for (const BadCase &bc : cases) {
        SCOPED_TRACE(bc.name);
        long long before = heap_bytes_in_use();
        Decoded d = decode_memory(bc.bytes);
        EXPECT_EQ(d.h, 0u);
        EXPECT_EQ(d.error, bc.error);
        if (before >= 0) EXPECT_LT(heap_bytes_in_use() - before, 64 * 1024);
    }
}

TEST(AiffBadInput, SsndClaimingFourGigabytesOpensWithTheBytesPresent) {
    Comm c;
    c.frames = 0xFFFFFFF0u;
    Bytes b = form();
    comm_chunk(b, c);
    b.id("SSND").be32(0xFFFFFFF0u).be32(0).be32(0).raw(be16_frames(10));
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    long long before = heap_bytes_in_use();
    HSTREAM h = BASS_StreamCreateFile(TRUE, b.v.data(), 0, b.v.size(), BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    if (before >= 0) EXPECT_LT(heap_bytes_in_use() - before, 1 << 20);
    EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), QWORD(10 * 2 * 4));
    BASS_StreamFree(h);
}

// ---- Toisto AIFF test suite ----
//
// Each file's .json gives the expected format, length in frames and its first and
// last samples per channel, in integer units of the sample size (1..8 bits: 8-bit
// range, 9..16: 16-bit, 17..24: 24-bit, 25..32: 32-bit) or as floats. Valid files must
// decode to exactly those values, except:
// - compressed codecs other than G.711 (ima4, MAC3, MAC6, GSM, G722, DWVW, Qclp, QDMC,
//   QDM2) are refused with BASS_ERROR_CODEC;
// - aiff-samplerate-0.01: 0.01 Hz has no whole-Hz rate to report, and is refused with
//   BASS_ERROR_FORMAT; fractional rates otherwise are reported rounded (8912.75 -> 8913,
//   5298.25 -> 5298).
// The "invalid" folder's files carry no expected result; the classification of each is
// in kInvalid below.

std::vector<std::string> list_dir(const std::string &dir, const std::string &suffix) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The audio file that a .json describes: same stem, .aif, .aiff or .aifc.
std::string audio_for(const std::string &json_path) {
    std::string stem = json_path.substr(0, json_path.size() - 5);
    for (const char *ext : {".aiff", ".aifc", ".aif"}) {
        std::ifstream f(stem + ext);
        if (f) return stem + ext;
    }
    return "";
}

// One expected sample as the float this library returns.
double expected_value(const Json &v, const std::string &codec, int bits, bool *special, double *special_value) {
    *special = false;
    if (v.type == Json::STRING) {
        *special = true;
        *special_value = v.string == "nan"    ? std::nan("")
                         : v.string == "inf"  ? std::numeric_limits<double>::infinity()
                                              : -std::numeric_limits<double>::infinity();
        return 0;
    }
    if (codec == "pcm_bef") return v.number;
    if (codec == "pcm_beu") return (v.number - 128) / 128;
    int range_bits = bits <= 8 ? 8 : bits <= 16 ? 16 : bits <= 24 ? 24 : 32;
    return v.number / std::ldexp(1.0, range_bits - 1);
}

void check_valid_file(const std::string &json_path, const Json &j) {
    const std::string audio = audio_for(json_path);
    ASSERT_FALSE(audio.empty());
    const std::string codec = j.get("codec") ? j.get("codec")->string : "";
    const double rate = j.get("sampleRate")->number;
    const int chans = int(j.get("channels")->number);
    const int bits = int(j.get("sampleSize")->number);
    const double tol = j.get("tolerance") ? j.get("tolerance")->number : 0;
    const bool g711 = codec == "ulaw" || codec == "alaw";
    const bool pcm = codec.rfind("pcm_", 0) == 0;

    Decoded d = decode_file(audio);
    if (!pcm && !g711) {
        EXPECT_EQ(d.h, 0u) << codec;
        EXPECT_EQ(d.error, BASS_ERROR_CODEC) << codec;
        return;
    }
    if (std::lround(rate) == 0) {
        EXPECT_EQ(d.h, 0u);
        EXPECT_EQ(d.error, BASS_ERROR_FORMAT);
        return;
    }
    ASSERT_NE(d.h, 0u) << "error " << d.error;
    EXPECT_EQ(d.info.chans, DWORD(chans));
    EXPECT_EQ(d.info.freq, DWORD(std::lround(rate)));
    const size_t frames = size_t(j.get("samplesPerChannel")->number);
    EXPECT_EQ(d.length_bytes, QWORD(frames) * chans * 4);
    ASSERT_EQ(d.pcm.size(), frames * chans);

    // Floats are printed with six decimals: half a unit of the last place. Integers are
    // exact, but for the rounding of a 32-bit value to float's 24-bit mantissa.
    const int range_bits = bits <= 8 ? 8 : bits <= 16 ? 16 : bits <= 24 ? 24 : 32;
    const double abs_tol = codec == "pcm_bef" ? std::max(tol, 5.01e-7) : tol / std::ldexp(1.0, range_bits - 1);
    auto check = [&](const Json &lists, bool from_end) {
        for (int ch = 0; ch < chans && ch < int(lists.array.size()); ch++) {
            const std::vector<Json> &vals = lists.array[size_t(ch)].array;
            for (size_t k = 0; k < vals.size(); k++) {
                size_t frame = from_end ? frames - vals.size() + k : k;
                double got = d.pcm[frame * size_t(chans) + size_t(ch)];
                bool special;
                double sv;
                double want = expected_value(vals[k], codec, bits, &special, &sv);
                if (special) {
                    if (std::isnan(sv))
                        EXPECT_TRUE(std::isnan(got)) << "frame " << frame;
                    else
                        EXPECT_EQ(got, sv) << "frame " << frame;
                } else {
                    double allowed = std::max(abs_tol, std::fabs(want) * 0x1p-24);
                    EXPECT_NEAR(got, want, allowed) << "channel " << ch << " frame " << frame;
                }
            }
        }
    };
    if (j.get("startSamples")) check(*j.get("startSamples"), false);
    if (j.get("endSamples") && frames) check(*j.get("endSamples"), true);
}

TEST(AiffToisto, ValidFilesMatchTheirExpectedResults) {
    const std::string root = testdata("aiff-toisto/tests");
    int files = 0;
    for (const char *sub : {"aiff", "aifc", "exported", "compressed"}) {
        std::string dir = root + "/" + sub;
        for (const std::string &name : list_dir(dir, ".json")) {
            SCOPED_TRACE(std::string(sub) + "/" + name);
            Json j;
            ASSERT_TRUE(parse_json(slurp(dir + "/" + name), &j));
            ASSERT_FALSE(j.get("result") && j.get("result")->string == "ignore");
            check_valid_file(dir + "/" + name, j);
            files++;
        }
    }
    // The suite as shipped: a missing folder must not pass as an empty one.
    EXPECT_GE(files, 120);
}

// The invalid files, and what this library does with each: refused (with the code),
// or opened with the frame count given. An opened file is also read to its end.
struct InvalidCase {
    const char *name;
    int error;        // 0: opens
    unsigned frames;  // when it opens
};
const InvalidCase kInvalid[] = {
    {"invalid-aifc-no-comm.aifc", BASS_ERROR_FORMAT, 0},
    {"invalid-aiff-no-comm.aiff", BASS_ERROR_FORMAT, 0},
    {"invalid-channels-0.aiff", BASS_ERROR_FORMAT, 0},
    {"invalid-chunk-comm-short.aifc", 0, 4411},        // AIFC COMM without a type: read as NONE
    {"invalid-chunk-comt-twice.aiff", 0, 4411},        // metadata chunks are not read
    {"invalid-chunk-id.aiff", 0, 4411},                // an unknown chunk id is skipped
    {"invalid-chunk-id3-twice.aiff", 0, 4411},
    {"invalid-chunk-mark-twice.aiff", 0, 4410},
    {"invalid-compression-type.aifc", BASS_ERROR_CODEC, 0},
    {"invalid-double-comm-ssnd.aiff", 0, 512},  // the first COMM (11025 Hz) and SSND count; QuickTime plays the last
    {"invalid-extra-garbage-at-end.aiff", 0, 4411},    // garbage after the last chunk is not audio
    {"invalid-extra-ssnd-after-form-end.aiff", 0, 4411},  // chunks are followed past the FORM size
    {"invalid-file-too-short.aiff", 0, 2034},          // clamped to the whole frames present
    {"invalid-fver-bad-value.aifc", 0, 4411},          // FVER is not checked
    {"invalid-no-fver.aifc", 0, 4411},
    {"invalid-samplerate-0.aiff", BASS_ERROR_FORMAT, 0},
    {"invalid-samplerate-inf.aiff", BASS_ERROR_FORMAT, 0},
    {"invalid-samplerate-nan.aiff", BASS_ERROR_FORMAT, 0},
    {"invalid-samplesize-0.aiff", BASS_ERROR_FORMAT, 0},
    {"invalid-samplesize-33.aiff", BASS_ERROR_FORMAT, 0},
    {"invalid-ssnd-large-size.aiff", 0, 4411},         // SSND past the end: COMM's count, clamped
    {"unspecified-chunk-anno-non-ascii.aiff", 0, 4411},
    {"unspecified-chunk-auth-non-ascii.aiff", 0, 4411},
    {"unspecified-chunk-comments-non-ascii.aiff", 0, 4411},
    {"unspecified-chunk-copy-non-ascii.aiff", 0, 4411},
    {"unspecified-chunk-markers-non-ascii.aiff", 0, 4410},
    {"unspecified-chunk-name-non-ascii.aiff", 0, 4411},
};

TEST(AiffToisto, InvalidFilesAreRefusedOrReadSafely) {
    const std::string dir = testdata("aiff-toisto/tests/invalid");
    std::vector<std::string> present = list_dir(dir, ".json");
    EXPECT_EQ(present.size(), sizeof kInvalid / sizeof kInvalid[0]) << "a file is not classified";
    for (const InvalidCase &c : kInvalid) {
        SCOPED_TRACE(c.name);
        Decoded d = decode_file(dir + "/" + c.name);
        if (c.error) {
            EXPECT_EQ(d.h, 0u);
            EXPECT_EQ(d.error, c.error);
        } else {
            ASSERT_NE(d.h, 0u) << "error " << d.error;
            EXPECT_EQ(d.pcm.size(), size_t(c.frames) * d.info.chans);
            EXPECT_EQ(d.error, BASS_ERROR_ENDED);
        }
    }
}

}  // namespace
