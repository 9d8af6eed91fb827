// WAV decoding: files written by sox and ffmpeg, decoded here and by ffmpeg and compared
// sample for sample; hand-built chunk layouts; damaged and hostile headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

using namespace testsupport;

namespace {

// The format tag of a WAV image's fmt chunk (the sub-format for WAVE_FORMAT_EXTENSIBLE
// is not looked at): lets each case check that its tool wrote the layout it claims.
int wav_tag(const std::vector<uint8_t> &b) {
    for (size_t p = 12; p + 10 <= b.size();) {
        uint32_t size = b[p + 4] | b[p + 5] << 8 | b[p + 6] << 16 | uint32_t(b[p + 7]) << 24;
        if (std::memcmp(&b[p], "fmt ", 4) == 0) return b[p + 8] | b[p + 9] << 8;
        p += 8 + size + (size & 1);
    }
    return -1;
}

struct ToolCase {
    const char *name;
    const char *command;  // writes $F
    int tag;              // the fmt tag the tool is expected to write
    DWORD chans, rate, origres, ctype;
};

const ToolCase kToolCases[] = {
    {"u8_mono", "sox -n -r 22050 -c 1 -b 8 -e unsigned-integer $F synth 0.3 sine 440", 0x0001, 1, 22050, 8,
     BASS_CTYPE_STREAM_WAV_PCM},
    {"s16_stereo", "sox -n -r 44100 -c 2 -b 16 $F synth 0.3 sine 440 sine 660", 0x0001, 2, 44100, 16,
     BASS_CTYPE_STREAM_WAV_PCM},
    {"f32_stereo", "sox -n -r 48000 -c 2 -e floating-point -b 32 $F synth 0.3 sine 440 sine 660 vol 1.5", 0x0003, 2,
     48000, 32, BASS_CTYPE_STREAM_WAV_FLOAT},
    {"f64_stereo", "sox -n -r 44100 -c 2 -e floating-point -b 64 $F synth 0.3 sine 300 noise", 0x0003, 2, 44100, 64,
     BASS_CTYPE_STREAM_WAV_FLOAT},
    {"s24_stereo_ext", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.3:r=48000 -ac 2 -c:a pcm_s24le $F", 0xFFFE, 2,
     48000, 24, BASS_CTYPE_STREAM_WAV_PCM},
    {"s32_mono_ext", "ffmpeg -v error -f lavfi -i sine=f=1000:d=0.3 -c:a pcm_s32le $F", 0xFFFE, 1, 44100, 32,
     BASS_CTYPE_STREAM_WAV_PCM},
    {"f32_ext", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.3 -ac 2 -c:a pcm_f32le $F", 0xFFFE, 2, 44100, 32,
     BASS_CTYPE_STREAM_WAV_FLOAT},
    {"f64_ext", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.3 -c:a pcm_f64le $F", 0xFFFE, 1, 44100, 64,
     BASS_CTYPE_STREAM_WAV_FLOAT},
    {"s16_6ch_ext", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.3 -ac 6 -c:a pcm_s16le $F", 0xFFFE, 6, 44100, 16,
     BASS_CTYPE_STREAM_WAV_PCM},
    {"u8_32ch_ext", "sox -n -r 8000 -c 32 -b 8 -e unsigned-integer $F synth 0.3 sine 440", 0xFFFE, 32, 8000, 8,
     BASS_CTYPE_STREAM_WAV_PCM},
    {"s16_rf64", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.3 -ac 2 -c:a pcm_s16le -rf64 always $F", 0x0001, 2, 44100,
     16, BASS_CTYPE_STREAM_WAV_PCM},
    {"alaw", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.3 -c:a pcm_alaw $F", 0x0006, 1, 44100, 16,
     BASS_CTYPE_STREAM_WAV + 6},
    {"mulaw", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.3 -ac 2 -c:a pcm_mulaw $F", 0x0007, 2, 44100, 16,
     BASS_CTYPE_STREAM_WAV + 7},
};

std::string with_file(std::string cmd, const std::string &f) {
    size_t p = cmd.find("$F");
    cmd.replace(p, 2, "'" + f + "'");
    return cmd;
}

// Decodes `path` here and with ffmpeg: the same frames, the same values, the same length.
void expect_matches_ffmpeg(const std::string &path, const Decoded &d) {
    std::vector<float> ref = ffmpeg_decode(path);
    ASSERT_FALSE(ref.empty());
    ASSERT_NE(d.h, 0u) << "error " << d.error;
    EXPECT_EQ(d.pcm.size(), ref.size());
    EXPECT_EQ(d.length_bytes, QWORD(ref.size()) * 4);
    Diff diff = compare(d.pcm, ref);
    EXPECT_EQ(diff.peak, 0.0) << "rms " << diff.rms;
}

class WavTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(WavTool, MatchesFfmpeg) {
    const ToolCase &c = GetParam();
    std::string f = scratch_dir() + "/" + c.name + ".wav";
    ASSERT_EQ(run(with_file(c.command, f)), 0);
    ASSERT_EQ(wav_tag(read_file(f)), c.tag);
    Decoded d = decode_file(f);
    expect_matches_ffmpeg(f, d);
    EXPECT_EQ(d.info.chans, c.chans);
    EXPECT_EQ(d.info.freq, c.rate);
    EXPECT_EQ(d.info.origres, c.origres);
    EXPECT_EQ(d.info.ctype, c.ctype);
}

INSTANTIATE_TEST_SUITE_P(Tools, WavTool, ::testing::ValuesIn(kToolCases),
                         [](const ::testing::TestParamInfo<ToolCase> &i) { return std::string(i.param.name); });

// Layouts no tool here writes, made from tool output by rewriting its header.
struct Parsed {
    std::vector<uint8_t> fmt, data;
};
Parsed split_wav(const std::vector<uint8_t> &b) {
    Parsed p;
    for (size_t q = 12; q + 8 <= b.size();) {
        uint32_t size = b[q + 4] | b[q + 5] << 8 | b[q + 6] << 16 | uint32_t(b[q + 7]) << 24;
        std::vector<uint8_t> body(b.begin() + std::ptrdiff_t(q + 8),
                                  b.begin() + std::ptrdiff_t(std::min<size_t>(b.size(), q + 8 + size)));
        if (std::memcmp(&b[q], "fmt ", 4) == 0) p.fmt = body;
        if (std::memcmp(&b[q], "data", 4) == 0) p.data = body;
        q += 8 + size + (size & 1);
    }
    return p;
}

std::vector<uint8_t> riff(const std::vector<uint8_t> &fmt_body, const std::vector<uint8_t> &data) {
    Bytes b;
    b.id("RIFF").le32(uint32_t(4 + 8 + fmt_body.size() + 8 + data.size())).id("WAVE");
    b.id("fmt ").le32(uint32_t(fmt_body.size())).raw(fmt_body);
    b.id("data").le32(uint32_t(data.size())).raw(data);
    return b.v;
}

TEST(WavRewritten, PlainPcm24And32MatchTheirExtensibleSource) {
    std::string dir = scratch_dir();
    for (const char *codec : {"pcm_s24le", "pcm_s32le"}) {
        std::string ext = dir + "/" + codec + "_ext.wav";
        ASSERT_EQ(run(std::string("ffmpeg -v error -f lavfi -i sine=f=440:d=0.2 -ac 2 -c:a ") + codec + " '" + ext + "'"),
                  0);
        Parsed p = split_wav(read_file(ext));
        ASSERT_GE(p.fmt.size(), 40u);
        // WAVE_FORMAT_PCM, no extension: the first 16 bytes with the tag replaced.
        std::vector<uint8_t> fmt(p.fmt.begin(), p.fmt.begin() + 16);
        fmt[0] = 1, fmt[1] = 0;
        std::string plain = dir + "/" + codec + "_plain.wav";
        write_file(plain, riff(fmt, p.data));
        Decoded d = decode_file(plain);
        expect_matches_ffmpeg(ext, d);
        EXPECT_EQ(d.info.origres, codec[5] == '2' ? 24u : 32u);
    }
}

TEST(WavRewritten, ValidBitsBelowTheContainer) {
    // 20 valid bits in 24-bit containers: the samples decode as their containers hold
    // them, and the resolution reports the valid bits.
    std::string dir = scratch_dir();
    std::string ext = dir + "/s24.wav";
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=f=440:d=0.2 -ac 2 -c:a pcm_s24le '" + ext + "'"), 0);
    Parsed p = split_wav(read_file(ext));
    ASSERT_GE(p.fmt.size(), 40u);
    p.fmt[18] = 20, p.fmt[19] = 0;
    // A 20-bit writer leaves the low 4 bits of each container at zero.
    for (size_t i = 0; i < p.data.size(); i += 3) p.data[i] &= 0xF0;
    std::string f = dir + "/s20in24.wav";
    write_file(f, riff(p.fmt, p.data));
    Decoded d = decode_file(f);
    expect_matches_ffmpeg(f, d);
    EXPECT_EQ(d.info.origres, 20u);
}

TEST(WavRewritten, MpegInsideWavDecodesAsTheMpegStreamItHolds) {
    // The same MPEG frames twice: as a bare MP3 (no Xing/Info frame, no tags, so no
    // gapless trimming either way) and as the data chunk of a WAV with format tag 0x55.
    std::string dir = scratch_dir();
    std::string mp3 = dir + "/t.mp3", wav = dir + "/t.wav";
    ASSERT_EQ(run("ffmpeg -v error -f lavfi -i sine=f=440:d=0.5 -c:a libmp3lame -b:a 128k -write_xing 0 "
                  "-id3v2_version 0 '" + mp3 + "'"),
              0);
    ASSERT_EQ(run("ffmpeg -v error -i '" + mp3 + "' -c:a copy '" + wav + "'"), 0);
    ASSERT_EQ(wav_tag(read_file(wav)), 0x55);
    Decoded plain = decode_file(mp3);
    // This build decodes MPEG audio: a bare MP3 that does not open is a fault, not a reason to skip.
    ASSERT_NE(plain.h, 0u) << "the bare MP3 does not open (error " << plain.error << ")";
    Decoded in_wav = decode_file(wav);
    ASSERT_NE(in_wav.h, 0u) << "error " << in_wav.error;
    EXPECT_EQ(in_wav.info.chans, plain.info.chans);
    EXPECT_EQ(in_wav.info.freq, plain.info.freq);
    EXPECT_EQ(in_wav.info.ctype, DWORD(BASS_CTYPE_STREAM_MP3));
    EXPECT_EQ(in_wav.length_bytes, plain.length_bytes);
    ASSERT_EQ(in_wav.pcm.size(), plain.pcm.size());
    EXPECT_EQ(compare(in_wav.pcm, plain.pcm).peak, 0.0);
}

// ---- Hand-built layouts around one known 16-bit stereo signal ----

constexpr unsigned kFrames = 301;  // odd: the data chunk of a mono 8-bit file is odd-sized too

int16_t sample(unsigned i) { return int16_t((i * 7919u + 1234u) % 65536u - 32768u); }

std::vector<uint8_t> pcm16(unsigned frames, bool big_endian = false) {
    std::vector<uint8_t> out;
    for (unsigned i = 0; i < frames * 2; i++) {
        uint16_t v = uint16_t(sample(i));
        if (big_endian) {
            out.push_back(uint8_t(v >> 8));
            out.push_back(uint8_t(v));
        } else {
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(v >> 8));
        }
    }
    return out;
}

std::vector<float> expected16(unsigned frames) {
    std::vector<float> out;
    for (unsigned i = 0; i < frames * 2; i++) out.push_back(float(sample(i)) / 32768.0f);
    return out;
}

struct Fmt {
    uint16_t tag = 1, chans = 2;
    uint32_t rate = 44100;
    uint16_t align = 4, bits = 16;
};

Bytes &fmt_chunk(Bytes &b, const Fmt &f, bool big_endian = false) {
    if (big_endian)
        b.id("fmt ").be32(16).be16(f.tag).be16(f.chans).be32(f.rate).be32(f.rate * f.align).be16(f.align).be16(f.bits);
    else
        b.id("fmt ").le32(16).le16(f.tag).le16(f.chans).le32(f.rate).le32(f.rate * f.align).le16(f.align).le16(f.bits);
    return b;
}

Bytes header() {
    Bytes b;
    b.id("RIFF").le32(0).id("WAVE");  // RIFF size 0, as a streaming writer leaves it
    return b;
}

// The byte orders in which files store a KSDATAFORMAT_SUBTYPE GUID {tag, 0, 0x10, Data4}.
struct GuidOrder {
    const char *name;
    std::vector<uint8_t> (*guid)(uint16_t tag);
};
const uint8_t kData4[8] = {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
std::vector<uint8_t> with_data4(Bytes b) { return b.raw(std::vector<uint8_t>(kData4, kData4 + 8)).v; }
const GuidOrder kGuidOrders[] = {
    // As RIFF stores it (and Windows lays it out in memory): fields little-endian.
    {"riff_order", [](uint16_t tag) { return with_data4(Bytes().le32(tag).le16(0).le16(0x10)); }},
    // Fields in the big-endian order of the rest of a RIFX file.
    {"big_endian_fields", [](uint16_t tag) { return with_data4(Bytes().be32(tag).be16(0).be16(0x10)); }},
    // As sox writes RIFX: the tag as a big-endian 16-bit value, then the rest as RIFF has it.
    {"sox_order", [](uint16_t tag) { return with_data4(Bytes().be16(tag).le16(0).le16(0).le16(0x10)); }},
};

struct LayoutCase {
    std::string name;
    std::vector<uint8_t> bytes;
    unsigned frames;  // of the known signal expected back
};

std::vector<LayoutCase> layout_cases() {
    std::vector<LayoutCase> v;
    const std::vector<uint8_t> data = pcm16(kFrames);
    {
        Bytes b = header();
        fmt_chunk(b, Fmt()).id("data").le32(uint32_t(data.size())).raw(data);
        v.push_back({"plain", b.v, kFrames});
    }
    {
        Bytes b = header();
        b.id("data").le32(uint32_t(data.size())).raw(data);
        fmt_chunk(b, Fmt());
        v.push_back({"data_before_fmt", b.v, kFrames});
    }
    {
        Bytes b = header();
        b.id("junk").le32(3).u8(1).u8(2).u8(3).u8(0);  // odd size, pad byte
        fmt_chunk(b, Fmt());
        b.id("LIST").le32(5).id("INFO").u8(0).u8(0);
        b.id("data").le32(uint32_t(data.size())).raw(data);
        b.id("id3 ").le32(1).u8(0x49).u8(0);
        v.push_back({"odd_chunks_padded", b.v, kFrames});
    }
    {
        Bytes b = header();
        b.id("junk").le32(3).u8(1).u8(2).u8(3);  // odd size, pad byte forgotten
        fmt_chunk(b, Fmt()).id("data").le32(uint32_t(data.size())).raw(data);
        v.push_back({"odd_chunk_unpadded", b.v, kFrames});
    }
    {
        Bytes b = header();
        fmt_chunk(b, Fmt()).id("data").le32(0).raw(data);
        v.push_back({"data_size_0_to_end", b.v, kFrames});
    }
    {
        Bytes b = header();
        fmt_chunk(b, Fmt()).id("data").le32(0xFFFFFFFFu).raw(data);
        v.push_back({"data_size_ffffffff_to_end", b.v, kFrames});
    }
    {
        Bytes b = header();
        fmt_chunk(b, Fmt()).id("data").le32(0).id("LIST").le32(4).id("INFO");
        v.push_back({"data_size_0_then_chunk_is_empty", b.v, 0});
    }
    {
        Bytes b = header();
        fmt_chunk(b, Fmt()).id("data").le32(0xFFFFFFF0u).raw(data);  // claims 4 GB
        v.push_back({"data_past_end_clamped", b.v, kFrames});
    }
    {
        Bytes b = header();
        std::vector<uint8_t> partial(data.begin(), data.end() - 1);
        fmt_chunk(b, Fmt()).id("data").le32(uint32_t(partial.size())).raw(partial);
        v.push_back({"partial_last_frame_dropped", b.v, kFrames - 1});
    }
    {
        Bytes b = header();
        std::vector<uint8_t> cut(data.begin(), data.begin() + 100 * 4 + 2);
        fmt_chunk(b, Fmt()).id("data").le32(uint32_t(data.size())).raw(cut);
        v.push_back({"truncated_file", b.v, 100});
    }
    {
        Bytes b;
        b.id("RIFX").be32(0).id("WAVE");
        fmt_chunk(b, Fmt(), true).id("data").be32(uint32_t(data.size())).raw(pcm16(kFrames, true));
        v.push_back({"rifx_big_endian", b.v, kFrames});
    }
    // RIFX WAVE_FORMAT_EXTENSIBLE, PCM and float, with the subformat GUID stored in each
    // byte order that writers use; the float data is the signal's values, exactly.
    for (const GuidOrder &o : kGuidOrders)
        for (uint16_t tag : {1, 3}) {
            const bool is_float = tag == 3;
            Bytes b;
            b.id("RIFX").be32(0).id("WAVE");
            const uint16_t bits = is_float ? 32 : 16;
            b.id("fmt ").be32(40).be16(0xFFFE).be16(2).be32(44100).be32(44100 * bits / 4).be16(bits / 4).be16(bits);
            b.be16(22).be16(bits).be32(3).raw(o.guid(tag));
            Bytes floats;
            for (float x : expected16(kFrames)) {
                uint32_t u;
                std::memcpy(&u, &x, 4);
                floats.be32(u);
            }
            const std::vector<uint8_t> samples = is_float ? floats.v : pcm16(kFrames, true);
            b.id("data").be32(uint32_t(samples.size())).raw(samples);
            v.push_back({std::string("rifx_ext_") + (is_float ? "float_" : "pcm_") + o.name, b.v, kFrames});
        }
    {
        // fmt of 18 bytes (cbSize 0), as many writers emit for plain PCM.
        Bytes b = header();
        b.id("fmt ").le32(18).le16(1).le16(2).le32(44100).le32(176400).le16(4).le16(16).le16(0);
        b.id("data").le32(uint32_t(data.size())).raw(data);
        v.push_back({"fmt_18_bytes", b.v, kFrames});
    }
    return v;
}

// RIFX WAVE_FORMAT_EXTENSIBLE as sox writes it: the samples are those that sox itself
// decodes from the file, exactly.
TEST(WavRifx, ExtensibleFromSoxMatchesSoxDecode) {
    const std::string dir = scratch_dir();
    const std::string in = dir + "/in.wav";
    ASSERT_EQ(run("sox -n -D -r 44100 -c 2 -b 16 '" + in + "' synth 0.3 sine 440 sine 660"), 0);
    const char *const kWrites[] = {"-B -b 24", "-B -b 32 -c 3", "-B -b 16 -c 4"};
    for (const char *opts : kWrites) {
        SCOPED_TRACE(opts);
        const std::string f = dir + "/rifx.wav", ref = dir + "/ref.f32";
        ASSERT_EQ(run("sox -D '" + in + "' " + opts + " '" + f + "'"), 0);
        const std::vector<uint8_t> b = read_file(f);
        ASSERT_GE(b.size(), 22u);
        ASSERT_EQ(std::memcmp(b.data(), "RIFX", 4), 0);
        ASSERT_EQ(b[20] << 8 | b[21], 0xFFFE) << "sox should write WAVE_FORMAT_EXTENSIBLE";
        ASSERT_EQ(run("sox '" + f + "' -t f32 -L '" + ref + "'"), 0);
        const std::vector<float> want = read_f32(ref);
        Decoded d = decode_file(f);
        ASSERT_NE(d.h, 0u) << "error " << d.error;
        EXPECT_EQ(d.info.ctype, DWORD(BASS_CTYPE_STREAM_WAV_PCM));
        ASSERT_EQ(d.pcm.size(), want.size());
        EXPECT_EQ(compare(d.pcm, want).peak, 0.0);
    }
}

TEST(WavLayout, ChunkOrderPaddingAndSizes) {
    for (const LayoutCase &c : layout_cases()) {
        SCOPED_TRACE(c.name);
        Decoded d = decode_memory(c.bytes);
        ASSERT_NE(d.h, 0u) << "error " << d.error;
        EXPECT_EQ(d.info.chans, 2u);
        EXPECT_EQ(d.length_bytes, QWORD(c.frames) * 2 * 4);
        std::vector<float> want = expected16(c.frames);
        ASSERT_EQ(d.pcm.size(), want.size());
        EXPECT_EQ(compare(d.pcm, want).peak, 0.0);
        // Every read stops at the end of the data, never with a failure.
        EXPECT_EQ(d.error, BASS_ERROR_ENDED);
    }
}

// ---- Files that must be refused ----

struct BadCase {
    std::string name;
    std::vector<uint8_t> bytes;
    int error;
};

std::vector<BadCase> bad_cases() {
    std::vector<BadCase> v;
    const std::vector<uint8_t> data = pcm16(16);
    auto with_fmt = [&](const Fmt &f) {
        Bytes b = header();
        fmt_chunk(b, f).id("data").le32(uint32_t(data.size())).raw(data);
        return b.v;
    };
    auto ext = [&](uint16_t cb, const std::vector<uint8_t> &guid) {
        Bytes b = header();
        b.id("fmt ").le32(uint32_t(18 + cb)).le16(0xFFFE).le16(2).le32(44100).le32(176400).le16(4).le16(16).le16(cb);
        if (cb >= 22) b.le16(16).le32(3).raw(guid);
        b.id("data").le32(uint32_t(data.size())).raw(data);
        return b.v;
    };
    const std::vector<uint8_t> pcm_guid = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    std::vector<uint8_t> odd_guid = pcm_guid;
    odd_guid[15] ^= 1;

    v.push_back({"empty", {}, BASS_ERROR_ILLPARAM});  // a memory block of 0 bytes
    v.push_back({"riff_only", Bytes().id("RIFF").v, BASS_ERROR_FILEFORM});
    v.push_back({"header_without_chunks", header().v, BASS_ERROR_FORMAT});
    {
        std::string text = "This is a text file, renamed to .wav by someone.\n";
        v.push_back({"text", std::vector<uint8_t>(text.begin(), text.end()), BASS_ERROR_FILEFORM});
    }
    {
        Bytes b = header();
        v.push_back({"fmt_without_data", fmt_chunk(b, Fmt()).v, BASS_ERROR_FORMAT});
    }
    {
        Bytes b = header();
        b.id("data").le32(uint32_t(data.size())).raw(data);
        v.push_back({"data_without_fmt", b.v, BASS_ERROR_FORMAT});
    }
    Fmt f;
    f.chans = 0;
    v.push_back({"channels_0", with_fmt(f), BASS_ERROR_FORMAT});
    f = Fmt(), f.chans = 33, f.align = 66;
    v.push_back({"channels_33", with_fmt(f), BASS_ERROR_FORMAT});
    f = Fmt(), f.rate = 0;
    v.push_back({"rate_0", with_fmt(f), BASS_ERROR_FORMAT});
    f = Fmt(), f.rate = 0xFFFFFFFFu;
    v.push_back({"rate_4g", with_fmt(f), BASS_ERROR_FORMAT});
    f = Fmt(), f.bits = 0;
    v.push_back({"bits_0", with_fmt(f), BASS_ERROR_FORMAT});
    f = Fmt(), f.bits = 33, f.align = 10;
    v.push_back({"bits_33", with_fmt(f), BASS_ERROR_FORMAT});
    f = Fmt(), f.align = 0;
    v.push_back({"block_align_0", with_fmt(f), BASS_ERROR_FORMAT});
    f = Fmt(), f.align = 3;
    v.push_back({"block_align_not_whole_channels", with_fmt(f), BASS_ERROR_FORMAT});
    f = Fmt(), f.align = 2;
    v.push_back({"block_align_smaller_than_samples", with_fmt(f), BASS_ERROR_FORMAT});
    f = Fmt(), f.tag = 3, f.bits = 24, f.align = 6;
    v.push_back({"float_24_bits", with_fmt(f), BASS_ERROR_FORMAT});
    {
        Bytes b = header();
        b.id("fmt ").le32(14).le16(1).le16(2).le32(44100).le32(176400).le16(4);
        b.id("data").le32(uint32_t(data.size())).raw(data);
        v.push_back({"fmt_14_bytes", b.v, BASS_ERROR_FORMAT});
    }
    {
        Bytes b = header();
        b.id("fmt ").le32(0xFFFFFFF0u).le16(1).le16(2).le32(44100).le32(176400).le16(4).le16(16);
        v.push_back({"fmt_claims_4g", b.v, BASS_ERROR_FORMAT});
    }
    {
        Bytes b = header();
        b.id("fmt ").le32(16).le16(1).le16(2).le32(44100);
        v.push_back({"truncated_in_fmt", b.v, BASS_ERROR_FORMAT});
    }
    v.push_back({"extensible_without_extension", ext(0, {}), BASS_ERROR_FORMAT});
    v.push_back({"extensible_unknown_subformat", ext(22, odd_guid), BASS_ERROR_CODEC});
    // The byte orders of RIFX stand for themselves in RIFF, whose order is fixed.
    v.push_back({"riff_extensible_guid_in_sox_order", ext(22, kGuidOrders[2].guid(1)), BASS_ERROR_CODEC});
    // RIFX takes other byte orders for PCM and float alone: read in the wrong order, the
    // tag of another codec (ADPCM here) is no PCM.
    for (const GuidOrder &o : kGuidOrders) {
        Bytes b;
        b.id("RIFX").be32(0).id("WAVE");
        b.id("fmt ").be32(40).be16(0xFFFE).be16(2).be32(44100).be32(176400).be16(4).be16(16);
        b.be16(22).be16(16).be32(3).raw(o.guid(2));
        b.id("data").be32(uint32_t(data.size())).raw(data);
        v.push_back({std::string("rifx_adpcm_guid_") + o.name, b.v, BASS_ERROR_CODEC});
    }
    f = Fmt(), f.tag = 2;
    v.push_back({"ms_adpcm", with_fmt(f), BASS_ERROR_CODEC});
    f = Fmt(), f.tag = 0x11;
    v.push_back({"ima_adpcm", with_fmt(f), BASS_ERROR_CODEC});
    return v;
}

TEST(WavBadInput, RefusedWithAClearCode) {
    std::string empty = scratch_dir() + "/empty.wav";
    write_file(empty, {});
    Decoded e = decode_file(empty);
    EXPECT_EQ(e.h, 0u);
    EXPECT_EQ(e.error, BASS_ERROR_FILEFORM);
    for (const BadCase &c : bad_cases()) {
        SCOPED_TRACE(c.name);
        long long before = heap_bytes_in_use();
        Decoded d = decode_memory(c.bytes);
        EXPECT_EQ(d.h, 0u);
        EXPECT_EQ(d.error, c.error);
        if (before >= 0) EXPECT_LT(heap_bytes_in_use() - before, 64 * 1024);
    }
}

TEST(WavBadInput, ClaimedSizesAllocateNothingTheyDoNotHold) {
    // A data chunk claiming 4 GB of a 5-channel 32-bit file that holds 40 bytes: the
    // stream opens with the bytes present, and holds memory of its own size only.
    Bytes b = header();
    Fmt f;
    f.chans = 5, f.bits = 32, f.align = 20;
    fmt_chunk(b, f).id("data").le32(0xFFFFFFF0u).zeros(40);
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    long long before = heap_bytes_in_use();
    HSTREAM h = BASS_StreamCreateFile(TRUE, b.v.data(), 0, b.v.size(), BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    if (before >= 0) EXPECT_LT(heap_bytes_in_use() - before, 1 << 20);
    EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), QWORD(2 * 5 * 4));
    BASS_StreamFree(h);
}

}  // namespace
