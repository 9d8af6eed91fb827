// MPEG audio against mpg123 as an oracle, and against the encoder's input: files made
// at test time with lame (layer III) and twolame (layer II) at every sample rate of
// MPEG-1, MPEG-2 and MPEG-2.5, mono and stereo, CBR, ABR and VBR. And seeks, through
// the public API, against a straight decode of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mpeg/seekindex.h"
#include "support.h"

using namespace testsupport;

namespace {

// Full-accuracy limit of the compliance criterion: RMS below 2^-15/sqrt(12) of full scale.
const double kRmsLimit = std::pow(2.0, -15) / std::sqrt(12.0);

std::string oracle_dir() { return process_scratch_dir("mpeg_oracle_fixtures"); }

// A source signal the encoders cannot make trivially periodic: a sweep, a tone and
// some noise, so that a cross-correlation has one clear peak.
std::string source_wav(int rate, int channels, double seconds) {
    std::string name = oracle_dir() + "/src_" + std::to_string(rate) + "_" + std::to_string(channels) + "_" +
                       std::to_string(int(seconds * 10)) + ".wav";
    static std::map<std::string, bool> made;
    if (!made[name]) {
        run("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '" + name + "' synth " +
            std::to_string(seconds) + " sine 60-" + std::to_string(rate * 2 / 5) + " sine 330 pinknoise remix " +
            (channels == 2 ? "1,3 2,3" : "1,2,3") + " gain -9 fade 0.02 " + std::to_string(seconds) + " 0.02");
        made[name] = true;
    }
    return name;
}

size_t wav_frames(const std::string &path, int channels) {
    // sox writes a plain 44-byte header for 16-bit PCM.
    return (read_file(path).size() - 44) / (2 * size_t(channels));
}
std::vector<float> wav_samples(const std::string &path) {
    std::vector<uint8_t> b = read_file(path);
    std::vector<float> out((b.size() - 44) / 2);
    for (size_t i = 0; i < out.size(); i++) out[i] = float(int16_t(b[44 + 2 * i] | b[45 + 2 * i] << 8)) / 32768.0f;
    return out;
}

std::vector<float> mpg123_decode(const std::string &path) {
    std::string out = path + ".mpg123.f32";
    if (run("mpg123 -q -e f32 -O '" + out + "' '" + path + "'") != 0) return {};
    return read_f32(out);
}

// Lag (in frames, within +-max_lag) at which b matches a best, by cross-correlation of
// the first channel over the middle of the signal.
long best_lag(const std::vector<float> &a, const std::vector<float> &b, int ch, long max_lag) {
    long n = long(std::min(a.size(), b.size()) / size_t(ch));
    long from = n / 4, to = 3 * n / 4;
    double best = -1e300;
    long lag_at = 0;
    for (long lag = -max_lag; lag <= max_lag; lag++) {
        double s = 0;
        for (long i = from; i < to; i++) s += double(a[size_t(i * ch)]) * double(b[size_t((i + lag) * ch)]);
        if (s > best) best = s, lag_at = lag;
    }
    return lag_at;
}

struct Encoding {
    const char *name;
    bool layer2;
    std::string args;  // encoder options
    bool tag;          // lame writes its Info/Xing frame with the LAME fields
};

bool starts_with_information_frame(const std::string &path) {
    std::vector<uint8_t> b = read_file(path);
    for (size_t i = 0; i + 4 <= b.size() && i < 200; i++)
        if (!std::memcmp(&b[i], "Info", 4) || !std::memcmp(&b[i], "Xing", 4)) return true;
    return false;
}

}  // namespace

// Every rate, both channel counts, CBR/ABR/VBR: the RMS difference to mpg123 meets the
// full-accuracy limit, lengths are equal with gapless trimming on, and a lame file made
// from N samples gives N samples that line up with the source.
TEST(MpegOracle, AgainstMpg123AndTheSource) {
    struct Rate {
        int hz;
        int cbr, abr;  // kbit/s valid for that rate's MPEG version
        const char *vbr;
    } rates[] = {
        {32000, 128, 96, "-V 4"},  {44100, 128, 112, "-V 2"}, {48000, 160, 128, "-V 3"},
        {16000, 48, 40, "-V 6"},   {22050, 64, 48, "-V 5"},   {24000, 64, 56, "-V 5"},
        {8000, 24, 16, "-V 8"},    {11025, 32, 24, "-V 7"},   {12000, 32, 24, "-V 7"},
    };
    int checked = 0;
    double worst_rms = 0;
    std::string worst;
    for (const Rate &r : rates) {
        for (int ch : {1, 2}) {
            std::string wav = source_wav(r.hz, ch, 2.0);
            const size_t n_in = wav_frames(wav, ch);
            const std::vector<float> src = wav_samples(wav);
            std::string khz = std::to_string(r.hz / 1000.0);
            std::vector<Encoding> encs = {
                {"lame CBR", false, "--resample " + khz + " -b " + std::to_string(r.cbr), true},
                {"lame ABR", false, "--resample " + khz + " --abr " + std::to_string(r.abr), true},
                {"lame VBR", false, "--resample " + khz + " " + r.vbr, true},
            };
            // At 8 kHz, 16 kbit/s, a frame (144 bytes) cannot hold the LAME fields, so
            // lame leaves the information frame out: nothing is trimmed, as by mpg123.
            if (r.hz == 8000) encs.push_back({"lame CBR without tag", false, "--resample 8 -b 16", false});
            // Layer II exists for MPEG-1 and MPEG-2 rates, not for MPEG-2.5.
            if (r.hz >= 16000) {
                int l2 = r.hz >= 32000 ? (ch == 1 ? 96 : 192) : (ch == 1 ? 48 : 96);
                encs.push_back({"twolame CBR", true, "-b " + std::to_string(l2), false});
                encs.push_back({"twolame VBR", true, "-V 5 -B " + std::to_string(l2), false});
            }
            for (const Encoding &e : encs) {
                std::string tag = std::string(e.name) + " " + std::to_string(r.hz) + " Hz " + std::to_string(ch) + " ch";
                SCOPED_TRACE(tag);
                std::string out = oracle_dir() + "/" + std::to_string(r.hz) + "_" + std::to_string(ch) + "_" +
                                  std::to_string(checked++) + (e.layer2 ? ".mp2" : ".mp3");
                std::string cmd = e.layer2 ? "twolame --quiet " + e.args + " '" + wav + "' '" + out + "'"
                                           : "lame --quiet " + e.args + " '" + wav + "' '" + out + "'";
                ASSERT_EQ(run(cmd), 0);
                Decoded d = decode_file(out, BASS_STREAM_PRESCAN, 4 * 1000 * DWORD(ch) + 4);
                ASSERT_NE(d.h, 0u) << BASS_ErrorGetCode();
                EXPECT_EQ(d.info.freq, DWORD(r.hz));
                EXPECT_EQ(d.info.chans, DWORD(ch));
                EXPECT_EQ(d.info.ctype, DWORD(e.layer2 ? BASS_CTYPE_STREAM_MP2 : BASS_CTYPE_STREAM_MP3));
                EXPECT_EQ(d.length_bytes, d.pcm.size() * 4);

                std::vector<float> ref = mpg123_decode(out);
                ASSERT_FALSE(ref.empty());
                EXPECT_EQ(d.pcm.size(), ref.size());
                Diff diff = compare(d.pcm, ref);
                EXPECT_LT(diff.rms, kRmsLimit) << "peak " << diff.peak;
                if (diff.rms > worst_rms) worst_rms = diff.rms, worst = tag;

                ASSERT_EQ(starts_with_information_frame(out), e.tag);
                if (e.tag) {
                    // N in, N out, and aligned with the input.
                    EXPECT_EQ(d.pcm.size() / size_t(ch), n_in);
                    EXPECT_EQ(best_lag(src, d.pcm, ch, 1200), 0);
                } else if (!e.layer2) {
                    // Untrimmed: whole frames, late by lame's 576 samples plus the
                    // decoder's 529.
                    EXPECT_EQ(d.pcm.size() / size_t(ch) % 576, 0u);
                    EXPECT_EQ(best_lag(src, d.pcm, ch, 1200), 1105);
                }
            }
        }
    }
    std::printf("%d files; largest RMS difference to mpg123 %.3g (%s), limit %.3g\n", checked, worst_rms,
                worst.c_str(), kRmsLimit);
}

// Seeks to a table of positions equal a straight decode: on a fresh stream, after other
// seeks, with and without prescan, reading in sizes that divide no frame.
TEST(MpegOracle, SeeksEqualAStraightDecode) {
    struct File {
        const char *name;
        std::string cmd;  // $IN and $OUT
    } files[] = {
        {"CBR 128k 44.1 kHz", "lame --quiet -b 128 $IN $OUT"},
        {"VBR 44.1 kHz", "lame --quiet -V 2 $IN $OUT"},
        // Low bitrates: the bit reservoir spans many frames.
        {"CBR 32k 48 kHz", "lame --quiet --resample 48 -b 32 $IN $OUT"},
        {"VBR MPEG-2 22.05 kHz", "lame --quiet --resample 22.05 -V 7 $IN $OUT"},
        {"CBR 8k MPEG-2.5 8 kHz", "lame --quiet --resample 8 -b 8 $IN $OUT"},
        {"layer II 44.1 kHz", "twolame --quiet -b 192 $IN $OUT"},
        {"no information frame", "lame --quiet -t -b 96 $IN $OUT"},
    };
    // 45 s: more than one seek index point (one every 512 frames: 13.4 s at 44.1 kHz,
    // 36.9 s at 8 kHz).
    std::string wav = source_wav(44100, 2, 45.0);
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    int k = 0;
    for (const File &f : files) {
        SCOPED_TRACE(f.name);
        std::string out = oracle_dir() + "/seek" + std::to_string(k++) + ".mp3";
        std::string cmd = f.cmd;
        cmd.replace(cmd.find("$IN"), 3, "'" + wav + "'");
        cmd.replace(cmd.find("$OUT"), 4, "'" + out + "'");
        ASSERT_EQ(run(cmd), 0);
        Decoded straight = decode_file(out);
        ASSERT_NE(straight.h, 0u);
        const size_t ch = straight.info.chans;
        const uint64_t total = straight.pcm.size() / ch;
        const uint64_t spf = straight.info.freq >= 32000 ? 1152 : 576;
        ASSERT_GT(total, 600 * spf);
        // The first index point, in output frames, with and without a trimmed start of
        // 1105 samples (lame's 576 plus the decoder's 529): just before it the walk
        // starts at the stream's start, just after it the pre-roll reaches back across it.
        const uint64_t ip = sarvel::mpeg::SeekIndex::kStride * spf;
        const uint64_t positions[] = {
            0, 100, spf - 1, spf, 3 * spf + 17,
            ip - 1105 - 700, ip - 1105 + 3, ip - 700, ip + 3,
            total / 2, total / 2 + 1, total - spf, total - 1, total, total + 1, total + 5000,
        };
        for (bool prescan : {true, false}) {
            SCOPED_TRACE(prescan ? "prescan" : "no prescan");
            DWORD flags = BASS_STREAM_DECODE | (prescan ? BASS_STREAM_PRESCAN : 0);
            HSTREAM h = BASS_StreamCreateFile(FALSE, out.c_str(), 0, 0, flags);
            ASSERT_NE(h, 0u);
            // A fresh stream's first seek goes to the middle; then the whole table, in
            // an order that goes back and forth.
            std::vector<uint64_t> order = {total / 2};
            for (size_t i = 0; i < sizeof positions / sizeof positions[0]; i++)
                order.push_back(positions[(i * 5) % (sizeof positions / sizeof positions[0])]);
            for (uint64_t pos : order) {
                SCOPED_TRACE("position " + std::to_string(pos));
                BOOL ok = BASS_ChannelSetPosition(h, pos * ch * 4, BASS_POS_BYTE);
                if (pos > total) {
                    EXPECT_FALSE(ok);
                    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
                    continue;
                }
                ASSERT_TRUE(ok) << BASS_ErrorGetCode();
                // Reads of 1000 + 7 frames' worth of bytes: no frame length divides it.
                std::vector<float> got;
                size_t want = size_t(std::min<uint64_t>(total - pos, 3 * spf + 500));
                std::vector<float> buf(1007 * ch);
                while (got.size() < want * ch) {
                    DWORD n = BASS_ChannelGetData(h, buf.data(), DWORD(buf.size() * 4) | BASS_DATA_FLOAT);
                    if (n == DWORD(-1) || n == 0) break;
                    got.insert(got.end(), buf.begin(), buf.begin() + n / 4);
                }
                if (pos == total) {
                    EXPECT_TRUE(got.empty());
                    continue;
                }
                ASSERT_GE(got.size(), want * ch);
                EXPECT_EQ(std::memcmp(got.data(), straight.pcm.data() + pos * ch, want * ch * 4), 0);
            }
            BASS_StreamFree(h);
        }
    }
}
