// Ogg Opus through the library's public calls: encodes by opusenc (opus-tools) and by
// ffmpeg's libopus that reach each coding mode and frame size, decoded here and by
// opusdec --float (the reference decoder over the same libopus) and compared; the exact
// length; seeks against the straight decode; the header's output gain; tags; chained and
// damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/source.h"
#include "ogg/ogg_pages.h"
#include "support.h"

using namespace testsupport;

namespace {

// 2 LSB of 16-bit output.
const double k2Lsb = 2.0 / 32768.0;
// The frames of every input: not a whole number of any frame size, so that the end of
// the stream is trimmed by the last granule position in every case.
constexpr int kFrames = 2 * 48000 + 12345;

// A 16-bit 48 kHz WAV of kFrames frames: per channel a sweep of its own range, so that a
// channel in the wrong place shows, with pink noise mixed in and a tremolo, so that the
// encoder has tones, noise and changes of level to code.
std::string make_input(const std::string &dir, int channels) {
    const std::string path = dir + "/in" + std::to_string(channels) + ".wav";
    const std::string len = std::to_string(kFrames) + "s";
    std::string cmd = "sox -R -n -b 16 -r 48000 -c " + std::to_string(channels) + " '" + path + "' synth " + len;
    for (int c = 0; c < channels; c++)
        cmd += " sine " + std::to_string(200 + 150 * c) + "-" + std::to_string(2000 + 700 * c);
    cmd += " synth " + len + " pinknoise mix tremolo 3 60 gain -8";
    EXPECT_EQ(run(cmd), 0) << cmd;
    return path;
}

// The float samples of a WAV file's data chunk (opusdec --float writes IEEE float).
std::vector<float> wav_floats(const std::string &path) {
    const std::vector<uint8_t> b = read_file(path);
    for (size_t p = 12; p + 8 <= b.size();) {
        const uint32_t n = sarvel::le32(&b[p + 4]);
        if (std::memcmp(&b[p], "data", 4) == 0) {
            const size_t len = std::min<size_t>(n, b.size() - p - 8) / 4;
            std::vector<float> v(len);
            std::memcpy(v.data(), &b[p + 8], len * 4);
            return v;
        }
        p += 8 + n + (n & 1);
    }
    return {};
}

std::vector<float> opusdec(const std::string &path) {
    const std::string out = path + ".ref.wav";
    if (run("opusdec --quiet --float '" + path + "' '" + out + "'") != 0) return {};
    return wav_floats(out);
}

// The coding modes of the file's audio packets, from their TOC bytes (RFC 6716, 3.1):
// "SILK 20", "hybrid 10", "CELT 2.5"..., and "xN" for packets of N > 1 frames.
std::set<std::string> modes_of(const std::string &path) {
    std::set<std::string> modes;
    const std::vector<uint8_t> b = read_file(path);
    size_t packets = 0;
    std::vector<uint8_t> pkt;
    for (size_t p = 0; p + 27 <= b.size() && std::memcmp(&b[p], "OggS", 4) == 0;) {
        const size_t nseg = b[p + 26];
        size_t body = p + 27 + nseg;
        for (size_t s = 0; s < nseg; s++) {
            const size_t len = b[p + 27 + s];
            pkt.insert(pkt.end(), b.begin() + long(body), b.begin() + long(body + len));
            body += len;
            if (len == 255) continue;
            if (++packets > 2 && !pkt.empty()) {
                const int cfg = pkt[0] >> 3;
                static const char *const kCelt[] = {"2.5", "5", "10", "20"};
                static const char *const kSilk[] = {"10", "20", "40", "60"};
                if (cfg < 12)
                    modes.insert(std::string("SILK ") + kSilk[cfg & 3]);
                else if (cfg < 16)
                    modes.insert(std::string("hybrid ") + ((cfg & 1) ? "20" : "10"));
                else
                    modes.insert(std::string("CELT ") + kCelt[cfg & 3]);
                if ((pkt[0] & 3) == 1 || (pkt[0] & 3) == 2) modes.insert("x2");
                if ((pkt[0] & 3) == 3 && pkt.size() > 1) modes.insert("x" + std::to_string(pkt[1] & 0x3f));
            }
            pkt.clear();
        }
        p = body;
    }
    return modes;
}

struct Encode {
    const char *name;
    int channels;
    const char *cmd;             // $I the input WAV, $O the output
    std::vector<const char *> modes;  // modes that must be among the file's packets
    // Whether libopus, restarted a pre-roll before a seek target, converges there to within 2 LSB
    // of the straight decode. In most SILK and hybrid encodes here, and in the surround
    // ones, it does not: a decoder reset at a packet and one that decoded every packet
    // before it still differ by tens of LSB a second later, in libopus itself (measured on
    // these files: peaks of 6 to 77 LSB, printed by the seek test). Their seeks are held to
    // a bound that still tells a seek one frame off (SeeksLandWithinTwoLsbOfTheStraightDecode).
    bool converges = true;
};

// Encoder settings that reach each mode: SILK at the lowest bitrates (10 to 60 ms frames),
// hybrid in between (10 and 20 ms), CELT above (2.5 to 20 ms, and packets of several
// 20 ms frames up to 120 ms); mono, stereo and the multichannel mappings. Pages of at most
// 250 ms, so that seeks restart the decoder in the middle of the stream.
const Encode kEncodes[] = {
    {"silk_nb_60ms", 1, "opusenc --quiet --max-delay 250 --bitrate 6 --framesize 60 $I $O", {"SILK 60"}, false},
    {"silk_10ms", 1, "opusenc --quiet --max-delay 250 --bitrate 8 --framesize 10 --speech $I $O", {"SILK 10"}, false},
    {"silk_20ms", 1, "opusenc --quiet --max-delay 250 --bitrate 10 --framesize 20 --speech $I $O", {"SILK 20"}, false},
    {"silk_stereo_40ms", 2, "opusenc --quiet --max-delay 250 --bitrate 12 --framesize 40 --speech $I $O", {"SILK 40"}, false},
    {"hybrid_20ms", 1, "opusenc --quiet --max-delay 250 --bitrate 20 --framesize 20 $I $O", {"hybrid 20"}, false},
    {"hybrid_stereo_10ms", 2, "opusenc --quiet --max-delay 250 --bitrate 32 --framesize 10 --speech $I $O", {"hybrid 10"}, false},
    {"celt_2_5ms", 2, "opusenc --quiet --max-delay 250 --bitrate 128 --framesize 2.5 $I $O", {"CELT 2.5"}},
    {"celt_5ms", 2, "opusenc --quiet --max-delay 250 --bitrate 96 --framesize 5 $I $O", {"CELT 5"}},
    {"celt_mono_10ms", 1, "opusenc --quiet --max-delay 250 --bitrate 64 --framesize 10 --music $I $O", {"CELT 10"}},
    {"celt_40ms", 2, "opusenc --quiet --max-delay 250 --bitrate 64 --framesize 40 $I $O", {"CELT 20", "x2"}},
    {"celt_60ms", 2, "opusenc --quiet --max-delay 250 --bitrate 64 --framesize 60 --music $I $O", {"CELT 20", "x3"}},
    {"ffmpeg_120ms", 2, "ffmpeg -nostdin -v error -y -i $I -c:a libopus -b:a 64k -frame_duration 120 -page_duration 250000 $O",
     {"CELT 20", "x6"}},
    // A page a packet: a seek's pre-roll reaches back over many pages.
    {"ffmpeg_page_a_packet", 2,
     "ffmpeg -nostdin -v error -y -i $I -c:a libopus -b:a 128k -frame_duration 2.5 -page_duration 2500 $O", {"CELT 2.5"}},
    {"surround_3ch", 3, "opusenc --quiet --max-delay 250 --bitrate 96 $I $O", {"CELT 20"}, false},
    {"surround_5_1", 6, "opusenc --quiet --max-delay 250 --bitrate 192 $I $O", {"CELT 20"}, false},
    {"surround_7_1", 8, "opusenc --quiet --max-delay 250 --bitrate 256 $I $O", {"CELT 20"}, false},
};

std::string subst(std::string cmd, const std::string &in, const std::string &out) {
    cmd.replace(cmd.find("$I"), 2, "'" + in + "'");
    cmd.replace(cmd.find("$O"), 2, "'" + out + "'");
    return cmd;
}

std::string encode(const Encode &e) {
    const std::string dir = process_scratch_dir("opus");
    const std::string in = dir + "/in" + std::to_string(e.channels) + ".wav";
    if (read_file(in).empty()) make_input(dir, e.channels);
    const std::string out = dir + "/" + e.name + ".opus";
    if (read_file(out).empty()) EXPECT_EQ(run(subst(e.cmd, in, out)), 0) << e.cmd;
    return out;
}

// Frames from `frame` on, read from a freshly opened stream after a seek.
std::vector<float> after_seek(const std::string &path, QWORD frame, size_t frames, unsigned ch, DWORD flags) {
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, flags | BASS_STREAM_DECODE);
    EXPECT_NE(h, 0u);
    EXPECT_TRUE(BASS_ChannelSetPosition(h, frame * ch * 4, BASS_POS_BYTE)) << frame;
    std::vector<float> v = read_frames(h, frames, ch);
    BASS_StreamFree(h);
    return v;
}

class OpusEncode : public ::testing::TestWithParam<Encode> {};

TEST_P(OpusEncode, MatchesTheReferenceDecoderWithTheInputsLength) {
    const Encode &e = GetParam();
    const std::string f = encode(e);
    const std::set<std::string> modes = modes_of(f);
    for (const char *m : e.modes) EXPECT_TRUE(modes.count(m)) << e.name << " has no " << m << " packets";

    const Decoded d = decode_file(f);
    ASSERT_NE(d.h, 0u) << d.error;
    EXPECT_EQ(d.info.freq, 48000u);
    EXPECT_EQ(d.info.chans, DWORD(e.channels));
    EXPECT_EQ(d.info.ctype, DWORD(BASS_CTYPE_STREAM_OPUS));
    EXPECT_EQ(d.length_bytes, QWORD(kFrames) * e.channels * 4);
    EXPECT_EQ(d.pcm.size(), size_t(kFrames) * e.channels);
    EXPECT_EQ(d.error, BASS_ERROR_ENDED);

    const std::vector<float> ref = opusdec(f);
    ASSERT_EQ(ref.size(), size_t(kFrames) * e.channels) << "opusdec";
    const Diff diff = compare(d.pcm, ref);
    EXPECT_LE(diff.peak, k2Lsb) << e.name << ": rms " << diff.rms;

    // Without a prescan the length comes from the last page, and is the same.
    const Decoded quick = decode_file(f, 0, 10000);
    EXPECT_EQ(quick.length_bytes, d.length_bytes);
    EXPECT_EQ(compare(quick.pcm, d.pcm).peak, 0.0);
    EXPECT_EQ(quick.pcm.size(), d.pcm.size());
}

TEST_P(OpusEncode, SeeksLandWithinTwoLsbOfTheStraightDecode) {
    const Encode &e = GetParam();
    const std::string f = encode(e);
    const Decoded d = decode_file(f);
    ASSERT_NE(d.h, 0u);
    const unsigned ch = unsigned(e.channels);
    // The start, inside the first pre-roll, a frame that no packet starts on, the middle,
    // the last frames and the end itself.
    const QWORD targets[] = {0, 1000, 3841, 48000 + 1117, QWORD(kFrames) / 2, QWORD(kFrames) - 700, QWORD(kFrames) - 1};
    double worst = 0;
    for (DWORD flags : {DWORD(BASS_STREAM_PRESCAN), DWORD(0)}) {
        for (QWORD t : targets) {
            const size_t n = std::min<size_t>(4000, size_t(kFrames - t));
            const std::vector<float> got = after_seek(f, t, n, ch, flags);
            ASSERT_EQ(got.size(), n * ch) << t;
            const std::vector<float> want(d.pcm.begin() + long(t * ch), d.pcm.begin() + long((t + n) * ch));
            const double peak = compare(got, want).peak;
            worst = std::max(worst, peak);
            if (e.converges) {
                EXPECT_LE(peak, k2Lsb) << e.name << " at " << t;
            } else if (t > 0) {
                // The straight decode against itself one frame later: what a seek one frame
                // off would show here.
                const std::vector<float> off(d.pcm.begin() + long((t - 1) * ch), d.pcm.begin() + long((t - 1 + n) * ch));
                EXPECT_LT(peak, compare(off, want).peak / 4) << e.name << " at " << t;
            }
        }
        const std::vector<float> end = after_seek(f, kFrames, 10, ch, flags);
        EXPECT_TRUE(end.empty());
    }
    std::printf("%s: largest difference after a seek %.1f LSB\n", e.name, worst * 32768);
}

INSTANTIATE_TEST_SUITE_P(Modes, OpusEncode, ::testing::ValuesIn(kEncodes),
                         [](const ::testing::TestParamInfo<Encode> &i) { return std::string(i.param.name); });

// Mapping family 255 (more than 8 channels, no defined speakers), which opusdec does not
// open: ffmpeg's decoder over libopus is the reference, and the channels stay in the
// file's order.
TEST(OpusHeader, Family255ChannelsInTheFilesOrder) {
    const Encode e{"family255_10ch", 10, "opusenc --quiet --max-delay 250 --bitrate 320 $I $O", {"CELT 20"}};
    const std::string f = encode(e);
    const std::vector<uint8_t> b = read_file(f);
    const size_t head = 27 + b.at(26);
    ASSERT_EQ(b.at(head + 18), 255);
    const Decoded d = decode_file(f);
    ASSERT_NE(d.h, 0u) << d.error;
    EXPECT_EQ(d.info.chans, 10u);
    ASSERT_EQ(d.pcm.size(), size_t(kFrames) * 10);
    const std::string raw = f + ".ffmpeg.f32";
    ASSERT_EQ(run("ffmpeg -nostdin -v error -y -c:a libopus -i '" + f + "' -f f32le '" + raw + "'"), 0);
    const std::vector<float> ref = read_f32(raw);
    ASSERT_EQ(ref.size(), d.pcm.size());
    EXPECT_LE(compare(d.pcm, ref).peak, k2Lsb);
}

// The Ogg page holding `at` gets its CRC again.
void fix_crc(std::vector<uint8_t> &b, size_t page) {
    const size_t header = 27 + b[page + 26];
    size_t total = header;
    for (size_t i = 0; i < b[page + 26]; i++) total += b[page + 27 + i];
    std::memset(&b[page + 22], 0, 4);
    const uint32_t crc = sarvel::ogg::crc32(&b[page], total);
    for (int i = 0; i < 4; i++) b[page + 22 + size_t(i)] = uint8_t(crc >> (8 * i));
}

TEST(OpusHeader, OutputGainIsApplied) {
    const std::string f = encode(kEncodes[4]);
    std::vector<uint8_t> b = read_file(f);
    const Decoded plain = decode_memory(b);
    // OpusHead is the first page's body; its gain is a Q7.8 dB field at byte 16.
    const size_t head = 27 + b[26];
    ASSERT_EQ(std::memcmp(&b[head], "OpusHead", 8), 0);
    for (int16_t gain : {int16_t(6 * 256), int16_t(-20 * 256 - 77)}) {
        b[head + 16] = uint8_t(uint16_t(gain) & 0xff);
        b[head + 17] = uint8_t(uint16_t(gain) >> 8);
        fix_crc(b, 0);
        const std::string g = process_scratch_dir("opus") + "/gain" + std::to_string(gain) + ".opus";
        write_file(g, b);
        const Decoded d = decode_file(g);
        ASSERT_EQ(d.pcm.size(), plain.pcm.size());
        const double scale = std::pow(10.0, gain / (20.0 * 256.0));
        std::vector<float> scaled(plain.pcm);
        for (float &v : scaled) v = float(v * scale);
        EXPECT_LE(compare(d.pcm, scaled).peak, 1e-5 * scale) << gain;
        EXPECT_LE(compare(d.pcm, opusdec(g)).peak, k2Lsb) << gain;
    }
}

// --- Tags ---------------------------------------------------------------------------

std::map<std::string, std::vector<BASS_TAG>> tags_of(HSTREAM h) {
    std::map<std::string, std::vector<BASS_TAG>> m;
    BASS_TAG t;
    for (DWORD i = 0; BASS_ChannelGetTag(h, i, &t); i++) m[t.key].push_back(t);
    return m;
}

TEST(OpusTags, CommentsAndPictureThroughGetTag) {
    const std::string dir = scratch_dir();
    const std::string in = make_input(dir, 1), img = dir + "/cover.png", f = dir + "/tagged.opus";
    // A small PNG image: opusenc reads its type and size from the file itself.
    ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i color=red:s=8x6 -frames:v 1 '" + img + "'"), 0);
    ASSERT_EQ(run("opusenc --quiet --title 'Título ☃' --artist A1 --artist A2 --comment 'TRACKNUMBER=3' "
                  "--picture '" + img + "' '" + in + "' '" + f + "'"),
              0);
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    const HSTREAM h = BASS_StreamCreateFile(FALSE, f.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    auto m = tags_of(h);
    ASSERT_EQ(m["TITLE"].size(), 1u);
    EXPECT_STREQ(m["TITLE"][0].value, "Título ☃");
    EXPECT_EQ(m["TITLE"][0].origin, DWORD(BASS_TAGFROM_VORBIS));
    ASSERT_EQ(m["ARTIST"].size(), 2u);
    EXPECT_STREQ(m["ARTIST"][1].value, "A2");
    ASSERT_EQ(m["TRACKNUMBER"].size(), 1u);
    EXPECT_STREQ(m["TRACKNUMBER"][0].value, "3");
    ASSERT_FALSE(m["VENDOR"].empty());
    const std::vector<uint8_t> png = read_file(img);
    bool found = false;
    for (auto &kv : m)
        for (const BASS_TAG &t : kv.second)
            if (t.type == BASS_TAG_PICTURE) {
                found = true;
                EXPECT_STREQ(t.mime, "image/png");
                EXPECT_EQ(std::vector<uint8_t>(t.value, t.value + t.length), png);
            }
    EXPECT_TRUE(found);
    BASS_StreamFree(h);
}

TEST(OpusTags, DamagedOrMissingCommentsCostOnlyTheTags) {
    const std::string f = encode(kEncodes[4]);
    const std::vector<uint8_t> good = read_file(f);
    const Decoded want = decode_memory(good);
    // The OpusTags packet starts the second page.
    const size_t head = 27 + good[26];
    size_t second = head;
    for (size_t i = 0; i < good[26]; i++) second += good[27 + i];
    const size_t tags = second + 27 + good[second + 26];
    ASSERT_EQ(std::memcmp(&good[tags], "OpusTags", 8), 0);
    struct Damage {
        const char *name;
        size_t at;
        std::vector<uint8_t> bytes;
    } damages[] = {
        {"vendor length past the packet", tags + 8, {0xff, 0xff, 0xff, 0x7f}},
        {"item count of 2^32 - 1", tags + 12 + sarvel::le32(&good[tags + 8]), {0xff, 0xff, 0xff, 0xff}},
        {"not OpusTags", tags, {'O', 'p', 'u', 's', 'J', 'u', 'n', 'k'}},
    };
    for (const Damage &d : damages) {
        std::vector<uint8_t> b = good;
        std::copy(d.bytes.begin(), d.bytes.end(), b.begin() + long(d.at));
        fix_crc(b, second);
        const Decoded got = decode_memory(b);
        ASSERT_NE(got.h, 0u) << d.name;
        EXPECT_EQ(got.pcm, want.pcm) << d.name;
    }
}

// --- Ogg structure and damage -----------------------------------------------------------

TEST(OpusOgg, ChainedFilePlaysItsFirstStream) {
    const std::string a = encode(kEncodes[4]), b = encode(kEncodes[6]);
    std::vector<uint8_t> chained = read_file(a);
    const std::vector<uint8_t> second = read_file(b);
    chained.insert(chained.end(), second.begin(), second.end());
    const Decoded alone = decode_file(a);
    for (DWORD flags : {DWORD(BASS_STREAM_PRESCAN), DWORD(0)}) {
        const Decoded d = decode_memory(chained, flags);
        ASSERT_NE(d.h, 0u);
        EXPECT_EQ(d.info.chans, 1u);
        EXPECT_EQ(d.length_bytes, alone.length_bytes);
        EXPECT_EQ(d.pcm, alone.pcm);
    }
}

// The offsets of the file's pages.
std::vector<size_t> pages_of(const std::vector<uint8_t> &b) {
    std::vector<size_t> pages;
    for (size_t p = 0; p + 27 <= b.size() && std::memcmp(&b[p], "OggS", 4) == 0;) {
        pages.push_back(p);
        size_t len = 27 + b[p + 26];
        for (size_t i = 0; i < b[p + 26]; i++) len += b[p + 27 + i];
        p += len;
    }
    return pages;
}

TEST(OpusOgg, DamagedAndCutFilesDecodeWhatIsLeft) {
    const std::string f = encode({"celt_40ms_1s_pages", 2, "opusenc --quiet --bitrate 64 --framesize 40 $I $O", {}});
    const std::vector<uint8_t> good = read_file(f);
    const Decoded want = decode_memory(good);
    const std::vector<size_t> pages = pages_of(good);
    // OpusHead, OpusTags and (opusenc writes a page a second) three pages of audio.
    ASSERT_EQ(pages.size(), 5u);
    const size_t n = good.size();
    // A cut part way: what is before the cut plays, and the length with a prescan is what
    // the packets left hold.
    for (size_t cut : {n / 2, n - 100, pages[3] + 10}) {
        const std::vector<uint8_t> b(good.begin(), good.begin() + long(cut));
        const Decoded d = decode_memory(b);
        ASSERT_NE(d.h, 0u) << cut;
        EXPECT_EQ(d.length_bytes, QWORD(d.pcm.size()) * 4) << cut;
        ASSERT_LT(d.pcm.size(), want.pcm.size());
        EXPECT_GE(d.pcm.size(), size_t(48000 - 312) * 2) << cut;
        EXPECT_EQ(std::vector<float>(want.pcm.begin(), want.pcm.begin() + long(d.pcm.size())), d.pcm) << cut;
    }
    // The headers cut: refused.
    EXPECT_EQ(decode_memory(std::vector<uint8_t>(good.begin(), good.begin() + long(pages[2] - 5))).h, 0u);
    // Bytes changed inside one page of audio: its CRC fails, the page is lost and its time
    // is silence; the length stays, and so does what comes before it. After the first page
    // the decoder goes on from where it was, and converges; the last page, whose granule
    // may trim its end, is placed by that granule, early by at most the encoder's padding
    // (less than a packet).
    const size_t page_frames = 48000 - 312;
    for (int lost : {2, 3}) {
        std::vector<uint8_t> b = good;
        for (size_t i = pages[size_t(lost)] + 200; i < pages[size_t(lost)] + 250; i++) b[i] ^= 0x5a;
        const Decoded d = decode_memory(b);
        ASSERT_NE(d.h, 0u);
        ASSERT_EQ(d.pcm.size(), want.pcm.size()) << lost;
        const size_t from = (lost == 2 ? 0 : page_frames) * 2;
        const size_t to = (lost == 2 ? page_frames : page_frames + 48000 - 1920) * 2;
        EXPECT_EQ(std::vector<float>(d.pcm.begin(), d.pcm.begin() + long(from)),
                  std::vector<float>(want.pcm.begin(), want.pcm.begin() + long(from)));
        const std::vector<float> hole(d.pcm.begin() + long(from), d.pcm.begin() + long(to));
        EXPECT_EQ(hole, std::vector<float>(hole.size(), 0.0f)) << lost;
        if (lost == 2) {
            // The decoder starts cold at the next whole packet, and converges (here under
            // 2 LSB some 250 ms later: the 80 ms of a seek's pre-roll are a minimum).
            const size_t settled = to + 24000 * 2;
            EXPECT_LE(compare(std::vector<float>(d.pcm.begin() + long(settled), d.pcm.end()),
                              std::vector<float>(want.pcm.begin() + long(settled), want.pcm.end()))
                          .peak,
                      k2Lsb);
        }
    }
}

}  // namespace
