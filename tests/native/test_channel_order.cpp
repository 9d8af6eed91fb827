// The order of channels in the output, format by format: one tone per channel in the
// file, and each tone looked for on the output's channels.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"
#include "tones.h"

using namespace testsupport;

namespace {

// Frames looked at: a quarter of a second, on which every test tone (a multiple of 10 Hz)
// completes whole periods, so no tone leaks into another's bin.
size_t window(DWORD rate) { return rate / 4; }

std::vector<std::string> words(const char *s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The tone of each output channel, -1 where none stands out.
std::vector<int> tones_of(const std::vector<float> &pcm, unsigned channels, DWORD rate, int count) {
    std::vector<int> out;
    const size_t from = rate / 4, to = from + window(rate);
    EXPECT_GE(pcm.size(), to * channels);
    if (pcm.size() < to * channels) return out;
    for (unsigned c = 0; c < channels; c++)
        out.push_back(tones::tone_on(pcm.data(), channels, c, from, to, count, double(rate)));
    return out;
}

std::vector<int> identity(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; i++) v.push_back(i);
    return v;
}

struct VorbisLayout {
    const char *ffmpeg;  // ffmpeg's layout, whose channels are in the WAVE order
    const char *wave;    // the speakers in the WAVE order (the channel mask's bit order)
    const char *vorbis;  // the same speakers in the order of Vorbis I, section 4.3.9
};

const VorbisLayout kVorbisLayouts[] = {
    {"3.0", "FL FR FC", "FL FC FR"},
    {"quad", "FL FR BL BR", "FL FR BL BR"},
    {"5.0", "FL FR FC BL BR", "FL FC FR BL BR"},
    {"5.1", "FL FR FC LFE BL BR", "FL FC FR BL BR LFE"},
    {"6.1", "FL FR FC LFE BC SL SR", "FL FC FR SL SR BC LFE"},
    {"7.1", "FL FR FC LFE BL BR SL SR", "FL FC FR SL SR BL BR LFE"},
};

// A 3- to 8-channel Vorbis file holds its channels in the Vorbis order; the library
// delivers them in the WAVE order, which a renderer of plain PCM assumes.
TEST(ChannelOrder, VorbisComesOutInTheWaveOrder) {
    const std::string dir = scratch_dir();
    for (const VorbisLayout &l : kVorbisLayouts) {
        SCOPED_TRACE(l.ffmpeg);
        const std::vector<std::string> wave = words(l.wave), vorbis = words(l.vorbis);
        const int n = int(wave.size());
        std::string expr;
        for (int p = 0; p < n; p++) expr += (p ? "|" : "") + ("0.5*sin(2*PI*" + std::to_string(int(tones::wave_tone(p))) + "*t)");
        const std::string f = dir + "/" + l.ffmpeg + ".ogg", raw = dir + "/" + l.ffmpeg + ".f32";
        ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=" + expr + ":s=48000:d=1:c=" + l.ffmpeg +
                      "' -c:a libvorbis -q:a 4 '" + f + "'"),
                  0);

        // What the encoder wrote: sox decodes channels in the file's order.
        ASSERT_EQ(run("sox '" + f + "' -t f32 -L '" + raw + "'"), 0);
        std::vector<int> file_order;
        for (const std::string &speaker : vorbis)
            for (int p = 0; p < n; p++)
                if (wave[size_t(p)] == speaker) file_order.push_back(p);
        EXPECT_EQ(tones_of(read_f32(raw), unsigned(n), 48000, n), file_order) << "the fixture is not in Vorbis order";

        for (DWORD flags : {DWORD(BASS_STREAM_PRESCAN), DWORD(0)}) {
            Decoded d = decode_file(f, flags);
            ASSERT_NE(d.h, 0u) << "error " << d.error;
            ASSERT_EQ(d.info.chans, DWORD(n));
            EXPECT_EQ(tones_of(d.pcm, unsigned(n), d.info.freq, n), identity(n)) << "flags " << flags;
        }
    }
}

// WAV and AIFF keep the file's order: WAV's is the WAVE order by definition (that of the
// channel mask's bits, whatever speakers the mask names), AIFF's is the writer's.
TEST(ChannelOrder, WavAndAiffKeepTheFileOrder) {
    const std::string dir = scratch_dir();
    const int n = 6;
    std::string synth = " synth 1";
    for (int p = 0; p < n; p++) synth += " sine " + std::to_string(int(tones::wave_tone(p)));
    struct Case {
        const char *name, *sox_output;
        uint32_t mask;  // replaces WAVE_FORMAT_EXTENSIBLE's channel mask when not 0
    };
    const Case kCases[] = {
        {"wav_pcm", "-t wavpcm", 0},
        {"wav_extensible", "-t wav", 0},  // sox: mask 0x3F, FL FR FC LFE BL BR
        {"wav_extensible_side", "-t wav", 0x60F},  // FL FR FC LFE SL SR
        {"rifx_extensible", "-t wav -B", 0},
        {"aiff", "-t aiff", 0},
        {"aifc", "-t aifc", 0},
    };
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string f = dir + "/" + c.name;
        ASSERT_EQ(run("sox -n -D -r 44100 -c 6 -b 16 " + std::string(c.sox_output) + " '" + f + "'" + synth), 0);
        if (c.mask) {
            std::vector<uint8_t> b = read_file(f);
            ASSERT_GE(b.size(), 44u);
            ASSERT_EQ(std::memcmp(&b[12], "fmt ", 4), 0);
            ASSERT_EQ(b[20] | b[21] << 8, 0xFFFE);
            for (int i = 0; i < 4; i++) b[40 + size_t(i)] = uint8_t(c.mask >> (8 * i));
            write_file(f, b);
        }
        Decoded d = decode_file(f);
        ASSERT_NE(d.h, 0u) << "error " << d.error;
        ASSERT_EQ(d.info.chans, DWORD(n));
        EXPECT_EQ(tones_of(d.pcm, n, d.info.freq, n), identity(n));
    }
}

}  // namespace
