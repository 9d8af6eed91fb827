// The compliance vectors through the library's public calls, as a user of the API decodes
// them: BASS_StreamCreateFile from the file and from a block in memory, with and without
// BASS_STREAM_PRESCAN, read to the end with BASS_ChannelGetData as float. The file layer
// (sync, resync, information frames, gapless trimming) then sits between the stream and
// the frame decoder, and must change nothing: every frame comes out, at full accuracy.
// The same source runs natively and against bass.dll under Wine.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decoder_api.h"
#include "mpeg_compliance.h"

namespace {

struct ApiDecode {
    HSTREAM h = 0;
    int open_error = 0, end_error = 0;
    BASS_CHANNELINFO info{};
    QWORD length_at_open = 0, length_at_end = 0;
    std::vector<float> pcm;
};

// Reads in 1001 frames at a time: no frame size divides it.
ApiDecode decode(const compliance::Vector &v, const std::string &file, const std::vector<uint8_t> &bytes,
                 bool from_memory, DWORD flags) {
    ApiDecode d;
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    flags |= BASS_STREAM_DECODE;
    d.h = from_memory ? BASS_StreamCreateFile(TRUE, bytes.data(), 0, bytes.size(), flags)
                      : BASS_StreamCreateFile(FALSE, file.c_str(), 0, 0, flags);
    d.open_error = BASS_ErrorGetCode();
    if (!d.h) return d;
    BASS_ChannelGetInfo(d.h, &d.info);
    d.length_at_open = BASS_ChannelGetLength(d.h, BASS_POS_BYTE);
    std::vector<float> buf(1001 * size_t(v.channels));
    for (;;) {
        const DWORD n = BASS_ChannelGetData(d.h, buf.data(), DWORD(buf.size() * 4) | BASS_DATA_FLOAT);
        if (n == DWORD(-1)) break;
        d.pcm.insert(d.pcm.end(), buf.begin(), buf.begin() + long(n / 4));
        // A stream that neither ends nor gives data would loop for ever.
        if (n == 0 || d.pcm.size() > size_t(v.frames + 1) * size_t(v.samples) * size_t(v.channels)) break;
    }
    d.end_error = BASS_ErrorGetCode();
    d.length_at_end = BASS_ChannelGetLength(d.h, BASS_POS_BYTE);
    BASS_StreamFree(d.h);
    return d;
}

class MpegApiCompliance : public ::testing::TestWithParam<size_t> {};

TEST_P(MpegApiCompliance, FullAccuracyFromFileAndMemoryWithAndWithoutPrescan) {
    const std::string why = compliance::missing();
    ASSERT_TRUE(why.empty()) << why;
    const compliance::Vector &v = compliance::vectors()[GetParam()];
    const std::string bit = compliance::path(std::string(v.name) + ".bit");
    const std::vector<uint8_t> bytes = compliance::read_file(bit);
    const std::vector<int16_t> ref = compliance::read_s16(compliance::path(std::string(v.name) + ".pcm"));
    ASSERT_FALSE(bytes.empty());
    // A last frame cut short by the end of the file is left out (the references do not
    // reach into it).
    const size_t values = size_t(v.frames - v.last_cut) * size_t(v.samples) * size_t(v.channels);
    for (bool from_memory : {false, true}) {
        for (DWORD flags : {DWORD(BASS_STREAM_PRESCAN), DWORD(0)}) {
            const char *how = from_memory ? (flags ? "memory, prescan" : "memory") : (flags ? "file, prescan" : "file");
            SCOPED_TRACE(how);
            const ApiDecode d = decode(v, bit, bytes, from_memory, flags);
            ASSERT_NE(d.h, 0u) << "refused, error " << d.open_error;
            EXPECT_EQ(d.info.chans, DWORD(v.channels));
            EXPECT_EQ(d.end_error, BASS_ERROR_ENDED);
            // Every frame of the stream, and a length that says so: exact at the open
            // after a prescan, and once read to the end without one.
            EXPECT_EQ(d.pcm.size(), values);
            if (flags) EXPECT_EQ(d.length_at_open, QWORD(values) * 4);
            EXPECT_EQ(d.length_at_end, QWORD(d.pcm.size()) * 4);
            const compliance::Span span = compliance::reference_span(v, d.pcm.size(), ref.size());
            const compliance::Figures f = compliance::compare_s16(d.pcm, span.skip, ref, span.n);
            std::printf("[ vector ] %-28s %-16s %8zu values  rms %.4f LSB  peak %.0f LSB\n", v.name, how, f.n,
                        f.rms_lsb, f.peak_lsb);
            EXPECT_GT(f.n, 0u);
            EXPECT_LT(f.rms_lsb, compliance::kFullRmsLsb);
            EXPECT_LE(f.peak_lsb, compliance::kFullPeakLsb);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, MpegApiCompliance, ::testing::Range(size_t(0), compliance::vectors().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             std::string n = compliance::vectors()[info.param].name;
                             for (char &c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

}  // namespace
