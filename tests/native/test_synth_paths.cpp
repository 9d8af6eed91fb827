// The MPEG synthesis paths (AVX, plain SSE2, portable) decode real files to the same
// samples through the public calls. The library picks the fastest path the processor
// has, so without the switch a machine with AVX would never run the other two.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mpeg/frame_internal.h"
#include "support.h"

using namespace testsupport;
using sarvel::mpeg::SynthPath;
using sarvel::mpeg::set_synth_path;

namespace {

struct PathFixture {
    const char *name;
    const char *make;  // $SRC: a 16-bit WAV of the right rate and channels; $OUT: the file
    const char *source;
};

// Every channel layout and layer that reaches the synthesis, from the encoders people use.
const PathFixture kFixtures[] = {
    {"l3_joint_stereo.mp3", "lame --quiet -b 128 $SRC $OUT",
     "sox -R -n -r 44100 -c 2 -b 16 $OUT synth 1.5 pinknoise sine 440 gain -3"},
    {"l3_mono_vbr.mp3", "lame --quiet -V 4 $SRC $OUT", "sox -R -n -r 48000 -c 1 -b 16 $OUT synth 1 sine 300-5000"},
    {"l3_mpeg2_stereo.mp3", "lame --quiet -b 48 $SRC $OUT",
     "sox -R -n -r 22050 -c 2 -b 16 $OUT synth 1 pinknoise sine 700"},
    {"l2_stereo.mp2", "twolame --quiet -b 192 $SRC $OUT",
     "sox -R -n -r 44100 -c 2 -b 16 $OUT synth 1 pinknoise sine 440 gain -3"},
    {"l2_mono.mp2", "twolame --quiet -m m -b 96 $SRC $OUT", "sox -R -n -r 32000 -c 1 -b 16 $OUT synth 1 sine 1000"},
};

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// Puts the default path back whatever a test did, so that no later test of the same
// process decodes on a path it did not choose.
struct RestorePath {
    ~RestorePath() { set_synth_path(SynthPath::Best); }
};

}  // namespace

TEST(SynthPaths, EveryPathDecodesRealFilesToTheSameSamples) {
    RestorePath restore;
    const std::string dir = scratch_dir();
    struct Path {
        SynthPath path;
        const char *name;
    } paths[] = {{SynthPath::Avx, "AVX"}, {SynthPath::Sse2, "SSE2"}, {SynthPath::Portable, "portable"}};
    std::vector<Path> usable;
    for (const Path &p : paths)
        if (set_synth_path(p.path)) usable.push_back(p);
    // The portable path exists in every build and SSE2 in every x86 build of this library.
    ASSERT_GE(usable.size(), 2u);
    if (usable.size() < 3) std::printf("no AVX on this processor: comparing %s with %s only\n", usable[0].name, usable[1].name);

    for (const PathFixture &f : kFixtures) {
        SCOPED_TRACE(f.name);
        const std::string src = dir + "/" + f.name + ".wav", out = dir + "/" + f.name;
        ASSERT_EQ(run(replace_all(f.source, "$OUT", "'" + src + "'")), 0);
        ASSERT_EQ(run(replace_all(replace_all(f.make, "$SRC", "'" + src + "'"), "$OUT", "'" + out + "'")), 0);
        std::vector<std::vector<float>> decodes;
        for (const Path &p : usable) {
            SCOPED_TRACE(p.name);
            ASSERT_TRUE(set_synth_path(p.path));
            // Reads of an odd size, so that output and frame boundaries do not line up.
            Decoded d = decode_file(out, BASS_STREAM_PRESCAN, 4 * 4099);
            ASSERT_NE(d.h, 0u);
            ASSERT_GT(d.pcm.size(), 20000u);
            decodes.push_back(std::move(d.pcm));
        }
        for (size_t i = 1; i < decodes.size(); i++) {
            SCOPED_TRACE(std::string(usable[i].name) + " against " + usable[0].name);
            ASSERT_EQ(decodes[i].size(), decodes[0].size());
            // Bit for bit: every path adds the same products in the same order.
            EXPECT_EQ(std::memcmp(decodes[i].data(), decodes[0].data(), decodes[0].size() * sizeof(float)), 0)
                << "largest difference " << compare(decodes[i], decodes[0]).peak;
        }
    }
}
