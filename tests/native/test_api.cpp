// The C API: start-up, handles, byte positions and conversions, sample formats of
// BASS_ChannelGetData, sources (file, memory, window, wide names), read errors,
// seeking against a straight decode, and calls from several threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

using namespace testsupport;

namespace {

// A WAV image of `frames` frames of 16-bit PCM; sample(i) gives the i-th value.
template <class F>
std::vector<uint8_t> wav16(unsigned frames, unsigned chans, unsigned rate, F sample) {
    Bytes b;
    // Two bytes per sample over all channels. The RIFF size is 36 more than this: 4 for "WAVE", 24
    // for the fmt chunk and 8 for the data chunk's header. Ten mono frames give 20 data bytes, a
    // RIFF size of 56 and an image of 64 bytes.
    uint32_t data = frames * chans * 2;
    b.id("RIFF").le32(36 + data).id("WAVE");
    b.id("fmt ").le32(16).le16(1).le16(uint16_t(chans)).le32(rate).le32(rate * chans * 2).le16(uint16_t(chans * 2)).le16(16);
    b.id("data").le32(data);
    for (unsigned i = 0; i < frames * chans; i++) b.le16(uint16_t(sample(i)));
    return b.v;
}

// A cheap repeatable signal that jumps across the 16-bit range: the product wraps as unsigned and
// the cast keeps its low 16 bits. ramp(0) is 0, ramp(1) is 5062, and ramp(7) is 35440 before the
// cast and -30096 after it. Tests recompute it to get their expected samples.
int16_t ramp(unsigned i) { return int16_t((i * 40503u) >> 3); }

// The float counterpart of wav16: format tag 3 (IEEE float), 32 bits, rate fixed at 44100. The
// values are interleaved, so their number has to be a multiple of chans for the image to hold
// whole frames.
std::vector<uint8_t> wav_float(const std::vector<float> &values, unsigned chans) {
    Bytes b;
    uint32_t data = uint32_t(values.size() * 4);
    b.id("RIFF").le32(36 + data).id("WAVE");
    b.id("fmt ").le32(16).le16(3).le16(uint16_t(chans)).le32(44100).le32(44100 * chans * 4).le16(uint16_t(chans * 4)).le16(32);
    b.id("data").le32(data);
    for (float v : values) {
        uint32_t u;
        // Copying the bits keeps NaN and out-of-range values exactly as given, which the clipping
        // test depends on.
        std::memcpy(&u, &v, 4);
        b.le32(u);
    }
    return b.v;
}

// The result of BASS_Init is ignored on purpose: after the first call in a process it fails with
// BASS_ERROR_ALREADY, and the create call that follows sets the error code afresh. The caller
// frees the handle and, in these tests, keeps the image alive while the stream is open.
HSTREAM open_memory(const std::vector<uint8_t> &image, DWORD flags = 0) {
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    return BASS_StreamCreateFile(TRUE, image.data(), 0, image.size(), flags | BASS_STREAM_DECODE);
}

// Flags passed here replace the default, so a caller that adds a flag and still wants the prescan
// has to name BASS_STREAM_PRESCAN again. BASS_STREAM_DECODE is added in either case.
HSTREAM open_path(const std::string &path, DWORD flags = BASS_STREAM_PRESCAN) {
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    return BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, flags | BASS_STREAM_DECODE);
}

// ---- Start-up and configuration ----

TEST(ApiInit, OnceHarmlessAfterAndRequiredBeforeAnyStream) {
    // In a process of its own, so that no other test has started the library yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in a child process, where a failed EXPECT would not reach the parent's
    // report, so the exit code carries the result: 1 to 6 name the step that went wrong and 0
    // means that the whole sequence passed. The order matters: the first create must come before
    // the first BASS_Init, and the last one shows that the refused repeats of BASS_Init leave the
    // library usable.
    EXPECT_EXIT(
        {
            std::vector<uint8_t> image = wav16(10, 1, 8000, ramp);
            if (BASS_StreamCreateFile(TRUE, image.data(), 0, image.size(), BASS_STREAM_DECODE) != 0) _exit(1);
            if (BASS_ErrorGetCode() != BASS_ERROR_INIT) _exit(2);
            if (BASS_Init(0, 44100, 0, nullptr, nullptr) != TRUE || BASS_ErrorGetCode() != BASS_OK) _exit(3);
            if (BASS_Init(0, 44100, 0, nullptr, nullptr) != FALSE || BASS_ErrorGetCode() != BASS_ERROR_ALREADY)
                _exit(4);
            if (BASS_Init(-1, 48000, 0, nullptr, nullptr) != FALSE) _exit(5);
            HSTREAM h = BASS_StreamCreateFile(TRUE, image.data(), 0, image.size(), BASS_STREAM_DECODE);
            if (h == 0 || BASS_ErrorGetCode() != BASS_OK) _exit(6);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ApiInit, SetConfig) {
    EXPECT_EQ(BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 0), TRUE);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    EXPECT_EQ(BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 100), TRUE);
    // An option number that the library does not know is refused with an error, not silently
    // accepted.
    EXPECT_EQ(BASS_SetConfig(0x12345, 1), FALSE);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
}

// ---- Handles ----

// Every call with h fails with BASS_ERROR_HANDLE and writes nothing.
void expect_refused(HSTREAM h) {
    // Handles are plain numbers, so the trace prints the one that failed. The error code is read
    // straight after each call, because the next call would replace it. The failure value depends
    // on the return type: all bits set for QWORD and DWORD, a negative number for seconds, FALSE
    // for BOOL.
    SCOPED_TRACE(h);
    EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), QWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_LT(BASS_ChannelBytes2Seconds(h, 100), 0.0);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, 1.0), QWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    BASS_CHANNELINFO ci;
    // A known fill pattern makes a write to the record visible: after the refused call freq must
    // still read 0xABABABAB.
    std::memset(&ci, 0xAB, sizeof ci);
    EXPECT_EQ(BASS_ChannelGetInfo(h, &ci), FALSE);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(ci.freq, 0xABABABABu);
    EXPECT_EQ(BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE), FALSE);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    float buf[64];
    // The byte count and the format flag share one argument: here 256 bytes, with BASS_DATA_FLOAT
    // set above them.
    EXPECT_EQ(BASS_ChannelGetData(h, buf, sizeof buf | BASS_DATA_FLOAT), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(BASS_StreamFree(h), FALSE);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

// Three kinds of bad handle go through the same checks: one that was valid until it was freed,
// zero, which is also what a failed create returns, and a number with all bits set.
TEST(ApiHandles, FreedAndUnknownHandlesAreRefused) {
    std::vector<uint8_t> image = wav16(100, 2, 8000, ramp);
    HSTREAM h = open_memory(image);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(BASS_StreamFree(h), TRUE);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    expect_refused(h);
    expect_refused(0);
    expect_refused(0xFFFFFFFFu);
}

TEST(ApiHandles, NeverReused) {
    std::vector<uint8_t> image = wav16(10, 1, 8000, ramp);
    std::set<HSTREAM> seen;
    // Each stream is freed before the next one opens, so a scheme that gives a released slot its
    // old number back would fail at the second insert.
    for (int i = 0; i < 200; i++) {
        HSTREAM h = open_memory(image);
        ASSERT_NE(h, 0u);
        EXPECT_TRUE(seen.insert(h).second) << "handle " << h << " handed out twice";
        BASS_StreamFree(h);
    }
}

// ---- Lengths, positions and conversions ----

TEST(ApiUnits, LengthIsBytesOfFloatOutputWhateverTheFlags) {
    // Three channels make a frame of 12 output bytes, not a power of two. The length is 1001 * 12
    // = 12012 bytes, or 0.125125 seconds, and one second is 96000 bytes. The 8-bit flag changes
    // what a read returns by default, but not these units.
    const unsigned frames = 1001, chans = 3, rate = 8000;
    std::vector<uint8_t> image = wav16(frames, chans, rate, ramp);
    for (DWORD flags : {DWORD(0), DWORD(BASS_SAMPLE_FLOAT), DWORD(BASS_SAMPLE_8BITS)}) {
        SCOPED_TRACE(flags);
        HSTREAM h = open_memory(image, flags);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), QWORD(frames * chans * 4));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
        EXPECT_DOUBLE_EQ(BASS_ChannelBytes2Seconds(h, frames * chans * 4), double(frames) / rate);
        EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, 1.0), QWORD(rate * chans * 4));
        // Mode 1 is not BASS_POS_BYTE, and a length in another unit is reported as not available.
        EXPECT_EQ(BASS_ChannelGetLength(h, 1), QWORD(-1));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
        BASS_StreamFree(h);
    }
}

TEST(ApiUnits, SecondsToBytesRoundsDownToAWholeFrame) {
    std::vector<uint8_t> image = wav16(10, 2, 44100, ramp);
    HSTREAM h = open_memory(image);
    ASSERT_NE(h, 0u);
    // One frame of float output: two channels of four bytes. The file itself stores four bytes per
    // frame, so a conversion based on the file's format would give half the expected numbers.
    const QWORD fb = 8;
    struct Case {
        double seconds;
        QWORD bytes;
    } cases[] = {
        {0, 0},
        {0.5 / 44100, 0},                       // half a frame
        {1.0 / 44100, fb},                      // exactly one frame
        {1.999 / 44100, fb},
        {60.0, 60 * 44100 * fb},
        {-1.0, 0},                              // before the start: the start
        {-0.0, 0},
        {3600.0 * 24 * 365, QWORD(3600.0 * 24 * 365 * 44100) * fb},  // far past the end: still a position
    };
    // Conversion ignores the stream's length: the file has 10 frames, yet 60 seconds gives
    // 21168000 bytes. The year-long case gives 11125900800000 bytes, well beyond 32 bits, so the
    // arithmetic has to be done in 64 bits throughout.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, c.seconds), c.bytes);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    }
    // NaN and infinity correspond to no frame at all, so they are refused, while a finite negative
    // time is clamped to 0.
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, std::nan("")), QWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, std::numeric_limits<double>::infinity()), QWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    BASS_StreamFree(h);
}

// Seconds are a frame number divided by the rate and rounded to a double. If that rounding goes
// down, multiplying back can land just under the frame, and plain truncation would then lose a
// whole frame. The conversion has to absorb this and still round real fractions down, as the test
// before this one requires.
TEST(ApiUnits, BytesToSecondsAndBackIsExact) {
    for (unsigned rate : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 88200u, 7u}) {
        for (unsigned chans : {1u, 2u, 6u}) {
            std::vector<uint8_t> image = wav16(4, chans, rate, ramp);
            HSTREAM h = open_memory(image);
            ASSERT_NE(h, 0u);
            const QWORD fb = chans * 4;
            // The steps run 0, 1, 4, 13, 40 and so on up to 21523360, which covers small and large
            // frame numbers in 17 rounds. Most lie past the end of the 4-frame file, which
            // conversions allow.
            for (QWORD f = 0; f < 50000000; f = f * 3 + 1) {
                double s = BASS_ChannelBytes2Seconds(h, f * fb);
                ASSERT_EQ(BASS_ChannelSeconds2Bytes(h, s), f * fb) << "rate " << rate << " frame " << f;
            }
            BASS_StreamFree(h);
        }
    }
}

// ---- GetData ----

TEST(ApiGetData, SampleFormatsFollowTheFlags) {
    // Values chosen across the clipping edges: 16-bit and 8-bit outputs round to nearest,
    // clip, and map NaN to silence; float output passes everything through.
    const std::vector<float> in = {1.5f, -1.5f, std::nanf(""), 0.5f, -0.25f, 1.0f, -1.0f, 0.0f, 1.0f / 65536, -0.75f};
    // Scaled by 32768: 0.5 gives 16384 and -0.25 gives -8192, while 1.0 would give 32768 and is
    // clipped to 32767. The value 1/65536 falls exactly half way between 0 and 1 and has to come
    // out as 0.
    const int16_t s16[] = {32767, -32768, 0, 16384, -8192, 32767, -32768, 0, 0, -24576};
    // Unsigned 8-bit output is centred on 128 and scaled by 128: 0.5 gives 64 + 128 = 192 and
    // -0.75 gives 32. 1.0 would give 256 and is clipped to 255, and NaN becomes the silent value
    // 128.
    const uint8_t u8[] = {255, 0, 128, 192, 96, 255, 0, 128, 128, 32};
    std::vector<uint8_t> image = wav_float(in, 2);
    {
        // With no format flag a read returns 16-bit samples, although the file holds floats: 5
        // frames of 2 channels fill the 20 bytes.
        HSTREAM h = open_memory(image);
        int16_t out[10];
        EXPECT_EQ(BASS_ChannelGetData(h, out, sizeof out), DWORD(sizeof out));
        for (int i = 0; i < 10; i++) EXPECT_EQ(out[i], s16[i]) << i;
        BASS_StreamFree(h);
    }
    {
        HSTREAM h = open_memory(image, BASS_SAMPLE_8BITS);
        uint8_t out[10];
        EXPECT_EQ(BASS_ChannelGetData(h, out, sizeof out), DWORD(sizeof out));
        for (int i = 0; i < 10; i++) EXPECT_EQ(out[i], u8[i]) << i;
        BASS_StreamFree(h);
    }
    for (DWORD flags : {DWORD(BASS_SAMPLE_FLOAT), DWORD(BASS_SAMPLE_8BITS)}) {
        // Float when the stream is float, or when the read asks for it.
        HSTREAM h = open_memory(image, flags);
        float out[10];
        // The same 40 bytes are requested in both rounds. The float stream needs no flag on the
        // read, while the 8-bit stream has its own format overridden by BASS_DATA_FLOAT for this
        // read.
        DWORD req = flags == BASS_SAMPLE_FLOAT ? DWORD(sizeof out) : DWORD(sizeof out) | BASS_DATA_FLOAT;
        EXPECT_EQ(BASS_ChannelGetData(h, out, req), DWORD(sizeof out));
        for (int i = 0; i < 10; i++) {
            // NaN compares unequal to itself, so it needs its own check; the remaining values must
            // match exactly, including 1.5 and -1.5, which float output leaves unclipped.
            if (std::isnan(in[size_t(i)]))
                EXPECT_TRUE(std::isnan(out[i]));
            else
                EXPECT_EQ(out[i], in[size_t(i)]) << i;
        }
        BASS_StreamFree(h);
    }
}

TEST(ApiGetData, SixteenBitOutputOfASixteenBitFileIsTheFile) {
    std::string dir = scratch_dir();
    std::string f = dir + "/t.wav", raw = dir + "/t.s16";
    ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 '" + f + "' synth 0.5 sine 440 sine 550 noise vol 0.7"), 0);
    ASSERT_EQ(run("sox '" + f + "' -t s16 '" + raw + "'"), 0);
    // The reference is sox's own raw dump of the same file, so an error shared by this library's
    // reader and its output conversion cannot hide.
    std::vector<int16_t> want = read_s16(raw);
    HSTREAM h = open_path(f);
    ASSERT_NE(h, 0u);
    std::vector<int16_t> got;
    int16_t buf[999];  // 1998 bytes: not a whole number of 4-byte frames
    for (;;) {
        // A request for 1998 bytes can return at most 499 frames, 1996 bytes. The remaining 2
        // bytes must not cost a sample: the next read has to continue at the following frame, or
        // the comparison with the dump fails.
        DWORD n = BASS_ChannelGetData(h, buf, sizeof buf);
        if (n == DWORD(-1)) break;
        ASSERT_EQ(n % 4, 0u);
        // The count is in bytes and the pointer steps in 16-bit samples, hence the division by 2.
        got.insert(got.end(), buf, buf + n / 2);
    }
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    EXPECT_EQ(got, want);
    BASS_StreamFree(h);
}

TEST(ApiGetData, ArgumentsAndEnd) {
    // Three stereo frames make 24 bytes of float output. The reads below take 0, 8 and 16 of them,
    // so the fourth finds the stream used up.
    std::vector<uint8_t> image = wav16(3, 2, 8000, ramp);
    HSTREAM h = open_memory(image);
    ASSERT_NE(h, 0u);
    float buf[16];
    EXPECT_EQ(BASS_ChannelGetData(h, nullptr, 8 | BASS_DATA_FLOAT), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    // These bits lie outside both the byte count and BASS_DATA_FLOAT, so the request is refused as
    // a bad argument. None of the refused calls may consume data, since the reads after them still
    // find all 24 bytes.
    for (DWORD flag : {0x80000000u, 0x10000000u, 0x20000000u, 0x80000003u}) {
        EXPECT_EQ(BASS_ChannelGetData(h, buf, 8 | flag), DWORD(-1)) << std::hex << flag;
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    }
    // Only whole frames: 7 bytes hold none of 8-byte float frames, 15 hold one.
    EXPECT_EQ(BASS_ChannelGetData(h, buf, 7 | BASS_DATA_FLOAT), 0u);
    // A read of 0 bytes with BASS_OK means that the buffer was too small for a frame. The end is
    // told apart by the -1 result with BASS_ERROR_ENDED.
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    EXPECT_EQ(BASS_ChannelGetData(h, buf, 15 | BASS_DATA_FLOAT), 8u);
    // Two frames are left, so the 64-byte request is answered with 16 bytes and no error. The end
    // is reported by the next read, and again by the one after it.
    EXPECT_EQ(BASS_ChannelGetData(h, buf, sizeof buf | BASS_DATA_FLOAT), 16u);
    EXPECT_EQ(BASS_ChannelGetData(h, buf, sizeof buf | BASS_DATA_FLOAT), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    EXPECT_EQ(BASS_ChannelGetData(h, buf, sizeof buf | BASS_DATA_FLOAT), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    // Back to the start, the data is there again.
    EXPECT_EQ(BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE), TRUE);
    EXPECT_EQ(BASS_ChannelGetData(h, buf, sizeof buf | BASS_DATA_FLOAT), 24u);
    BASS_StreamFree(h);
}

TEST(ApiGetData, UnalignedFloatBuffer) {
    std::vector<uint8_t> image = wav16(50, 2, 8000, ramp);
    HSTREAM h = open_memory(image);
    // One spare byte lets the read start at an odd address, where storing through a float pointer
    // would be misaligned. The check copies each value out with memcpy for the same reason.
    std::vector<uint8_t> raw(50 * 8 + 1);
    EXPECT_EQ(BASS_ChannelGetData(h, raw.data() + 1, 50 * 8 | BASS_DATA_FLOAT), 400u);
    for (unsigned i = 0; i < 100; i++) {
        float v;
        std::memcpy(&v, raw.data() + 1 + i * 4, 4);
        EXPECT_EQ(v, float(ramp(i)) / 32768.0f) << i;
    }
    BASS_StreamFree(h);
}

// ---- Stream information ----

TEST(ApiInfo, FillsTheWholeRecord) {
    std::string f = scratch_dir() + "/info.wav";
    ASSERT_EQ(run("sox -n -r 22050 -c 1 -b 24 '" + f + "' synth 0.1 sine 440"), 0);
    HSTREAM h = open_path(f, BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    ASSERT_NE(h, 0u);
    BASS_CHANNELINFO ci;
    // Filling the record first shows up a field that the call leaves unset: plugin and sample, for
    // example, must become 0 and not stay 0xABABABAB.
    std::memset(&ci, 0xAB, sizeof ci);
    ASSERT_EQ(BASS_ChannelGetInfo(h, &ci), TRUE);
    EXPECT_EQ(ci.freq, 22050u);
    EXPECT_EQ(ci.chans, 1u);
    EXPECT_EQ(ci.flags, DWORD(BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT));
    EXPECT_EQ(ci.ctype, DWORD(BASS_CTYPE_STREAM_WAV_PCM));
    // The resolution of the file, not of the output: the stream delivers 32-bit floats, but the
    // source has 24 bits.
    EXPECT_EQ(ci.origres, 24u);
    EXPECT_EQ(ci.plugin, 0u);
    EXPECT_EQ(ci.sample, 0u);
    ASSERT_NE(ci.filename, nullptr);
    EXPECT_STREQ(ci.filename, f.c_str());
    EXPECT_EQ(BASS_ChannelGetInfo(h, nullptr), FALSE);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    BASS_StreamFree(h);

    std::vector<uint8_t> image = wav16(10, 2, 8000, ramp);
    h = open_memory(image);
    // The record still holds the file stream's values, so it is filled again; the null filename
    // below then has to come from this call.
    std::memset(&ci, 0xAB, sizeof ci);
    ASSERT_EQ(BASS_ChannelGetInfo(h, &ci), TRUE);
    EXPECT_EQ(ci.filename, nullptr);
    EXPECT_EQ(ci.flags, DWORD(BASS_STREAM_DECODE));
    BASS_StreamFree(h);
}

TEST(ApiInfo, StreamsWithoutTheDecodeFlagBehaveAsDecodeStreams) {
    std::vector<uint8_t> image = wav16(10, 2, 8000, ramp);
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    // Created directly, because open_memory would add the very flag that is left out here.
    HSTREAM h = BASS_StreamCreateFile(TRUE, image.data(), 0, image.size(), 0);
    ASSERT_NE(h, 0u);
    BASS_CHANNELINFO ci{};
    ASSERT_EQ(BASS_ChannelGetInfo(h, &ci), TRUE);
    EXPECT_TRUE(ci.flags & BASS_STREAM_DECODE);
    int16_t buf[20];
    // Ten stereo frames in 16-bit form: 10 * 2 * 2 = 40 bytes.
    EXPECT_EQ(BASS_ChannelGetData(h, buf, sizeof buf), 40u);
    BASS_StreamFree(h);
}

// ---- Sources ----

TEST(ApiSources, FileMemoryAndWindowGiveTheSameStream) {
    std::string dir = scratch_dir();
    std::string f = dir + "/t.wav";
    ASSERT_EQ(run("sox -n -r 32000 -c 2 -b 16 '" + f + "' synth 0.2 sine 300 sine 500"), 0);
    Decoded ref = decode_file(f);
    ASSERT_NE(ref.h, 0u);
    std::vector<uint8_t> image = read_file(f);

    Decoded mem = decode_memory(image);
    EXPECT_EQ(mem.pcm, ref.pcm);

    // The same file between 1000 bytes of junk before and 777 after.
    std::vector<uint8_t> framed(1000, 0x5A);
    framed.insert(framed.end(), image.begin(), image.end());
    framed.insert(framed.end(), 777, 0xA5);
    std::string g = dir + "/framed.bin";
    write_file(g, framed);
    // A length of 0 means up to the end of the file. The window then includes the 777 trailing
    // bytes, and the size in the data chunk has to stop the audio before them.
    for (QWORD length : {QWORD(image.size()), QWORD(0)}) {
        SCOPED_TRACE(length);
        HSTREAM h = BASS_StreamCreateFile(FALSE, g.c_str(), 1000, length, BASS_STREAM_DECODE);
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        // The request is far larger than the 6400 frames of the file, so the comparison also
        // catches frames decoded from the junk after it.
        EXPECT_EQ(read_frames(h, 1 << 20, 2), ref.pcm);
        BASS_StreamFree(h);
    }
    // A window that ends inside the data: the stream ends there too.
    HSTREAM h = BASS_StreamCreateFile(FALSE, g.c_str(), 1000, 44 + 400, BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    // The 44 header bytes leave 400 bytes of data, which is 100 frames of 4 bytes. The data chunk
    // claims more, so the window has to limit the length. The result is in float bytes, 8 per
    // frame.
    EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), QWORD(100 * 8));
    BASS_StreamFree(h);
}

TEST(ApiSources, WidePath) {
    std::string dir = scratch_dir();
    std::string f = dir + "/t\xc3\xb6n \xe2\x99\xaa.wav";  // "tön ♪.wav" in UTF-8
    ASSERT_EQ(run("sox -n -r 8000 -c 1 -b 16 '" + f + "' synth 0.1 sine 300"), 0);
    // Widening byte by byte is right only while the scratch path is plain ASCII; the other
    // characters of the name are added as wide literals.
    std::wstring w(dir.begin(), dir.end());
    w += L"/t\u00f6n \u266a.wav";
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    HSTREAM h = BASS_StreamCreateFile(FALSE, w.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_UNICODE);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), QWORD(800 * 4));
    BASS_CHANNELINFO ci{};
    BASS_ChannelGetInfo(h, &ci);
    EXPECT_TRUE(ci.flags & BASS_UNICODE);
    // The field is declared as a narrow pointer, but for a stream opened with BASS_UNICODE it
    // points to wide characters, and the flag in ci.flags is how a reader of the record can tell.
    // Hence the cast.
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t *>(ci.filename)), w);
    BASS_StreamFree(h);
}

// Wide names natively: wchar_t is UTF-32, one unit per code point, so a character
// outside the basic plane is one unit and its UTF-8 name four bytes. Each name opens its
// own file, a look-alike included; a unit that is no code point opens nothing.
TEST(ApiSources, WideNamesInOtherScripts) {
    std::string dir = scratch_dir();
    // Each file gets its own sample rate, so the rate reported later identifies which file was
    // opened. The last two names differ only in accents and strokes. Some literals are split
    // before a "d" because a hex escape takes in as many hex digits as follow it, and "d" is one.
    const struct {
        const char *utf8;
        const wchar_t *wide;
        int rate;
    } names[] = {
        {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80.wav", L"\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440.wav", 8000},
        {"\xe9\x9f\xb3\xe6\xa5\xbd\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88.wav", L"\u97f3\u697d\u30c6\u30b9\u30c8.wav", 11025},
        {"emoji \xf0\x9f\x8e\xb5.wav", L"emoji \U0001F3B5.wav", 16000},
        {"\xc5\x81\xc3\xb3" "d\xc5\xba.wav", L"\u0141\u00f3d\u017a.wav", 22050},
        {"L\xc3\xb3" "dz.wav", L"L\u00f3" "dz.wav", 32000},
    };
    // The files are created before the first open, so that both look-alikes exist when either is
    // asked for.
    for (const auto &n : names)
        ASSERT_EQ(run("sox -n -r " + std::to_string(n.rate) + " -c 1 -b 16 '" + dir + "/" + n.utf8 + "' synth 0.1 sine 300"),
                  0);
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    for (const auto &n : names) {
        SCOPED_TRACE(n.utf8);
        std::wstring w(dir.begin(), dir.end());
        w += L"/";
        w += n.wide;
        HSTREAM h = BASS_StreamCreateFile(FALSE, w.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_UNICODE);
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        BASS_CHANNELINFO ci{};
        ASSERT_TRUE(BASS_ChannelGetInfo(h, &ci));
        EXPECT_EQ(ci.freq, DWORD(n.rate)) << "the file of this name, not a look-alike";
        EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t *>(ci.filename)), w);
        BASS_StreamFree(h);
    }
    // 0xD83C is half of a surrogate pair and 0x110000 is one past the last code point, so neither
    // has a UTF-8 form. The expected code is BASS_ERROR_ILLPARAM, not BASS_ERROR_FILEOPEN: the
    // name is refused as an argument, not looked up and missed.
    for (const wchar_t *bad : {L"/tmp/half \xD83C.wav", L"/tmp/past \x110000.wav"}) {
        std::wstring w(bad);
        EXPECT_EQ(BASS_StreamCreateFile(FALSE, w.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_UNICODE), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    }
}

TEST(ApiSources, RefusedArguments) {
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    std::vector<uint8_t> image = wav16(10, 2, 8000, ramp);
    std::string dir = scratch_dir();
    // Two kinds of refusal: arguments that describe no source give BASS_ERROR_ILLPARAM, and paths
    // that cannot be opened as a file give BASS_ERROR_FILEOPEN, a directory included. Length 0 is
    // an error for memory, although for a file it means up to the end.
    struct Case {
        const char *name;
        BOOL mem;
        const void *file;
        QWORD length;
        int error;
    } cases[] = {
        {"memory of length 0", TRUE, image.data(), 0, BASS_ERROR_ILLPARAM},
        {"null memory", TRUE, nullptr, 10, BASS_ERROR_ILLPARAM},
        {"null path", FALSE, nullptr, 0, BASS_ERROR_ILLPARAM},
        {"missing file", FALSE, "/nonexistent/dir/x.wav", 0, BASS_ERROR_FILEOPEN},
        {"empty path", FALSE, "", 0, BASS_ERROR_FILEOPEN},
        {"a directory", FALSE, dir.c_str(), 0, BASS_ERROR_FILEOPEN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BASS_StreamCreateFile(c.mem, c.file, 0, c.length, BASS_STREAM_DECODE), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), c.error);
    }
}

// Chunks that are empty, or hold nothing past their list type, are read as zero bytes
// into an empty buffer (whose data pointer may be null): every source takes that as a
// read of nothing, and the file plays as it does without them.
TEST(ApiSources, EmptyChunksReadAsNothingFromEverySource) {
    const std::vector<uint8_t> plain = wav16(64, 2, 8000, ramp);
    std::vector<uint8_t> tagged(plain.begin(), plain.begin() + 36);  // RIFF header and fmt
    Bytes extra;
    // Three chunks, 28 bytes in all: a LIST with nothing after its type, a LIST of size 0 and a
    // junk chunk of size 0. They go between fmt and data, so the reader has to get past them to
    // reach the audio.
    extra.id("LIST").le32(4).id("INFO").id("LIST").le32(0).id("junk").le32(0);
    tagged.insert(tagged.end(), extra.v.begin(), extra.v.end());
    tagged.insert(tagged.end(), plain.begin() + 36, plain.end());
    // The RIFF size leaves out its own 8-byte header and must grow with the inserted chunks: 300 +
    // 28 - 8 = 320.
    const uint32_t riff = uint32_t(tagged.size() - 8);
    std::memcpy(&tagged[4], &riff, 4);  // little-endian host

    const Decoded want = decode_memory(plain);
    ASSERT_NE(want.h, 0u);
    const std::string path = scratch_dir() + "/empty_lists.wav";
    write_file(path, tagged);
    const Decoded from_memory = decode_memory(tagged), from_file = decode_file(path);
    EXPECT_NE(from_memory.h, 0u);
    EXPECT_NE(from_file.h, 0u);
    EXPECT_EQ(from_memory.pcm, want.pcm);
    EXPECT_EQ(from_file.pcm, want.pcm);
    // A window of a larger file.
    std::vector<uint8_t> framed(100, 0x55);
    framed.insert(framed.end(), tagged.begin(), tagged.end());
    framed.insert(framed.end(), 30, 0xAA);
    const std::string framed_path = scratch_dir() + "/empty_lists_framed.bin";
    write_file(framed_path, framed);
    // The explicit length keeps the 30 bytes after the image outside the window.
    HSTREAM h = BASS_StreamCreateFile(FALSE, framed_path.c_str(), 100, tagged.size(), BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(read_frames(h, 64, 2), want.pcm);
    BASS_StreamFree(h);
}

TEST(ApiSources, AReadErrorPartWayIsNotTheEnd) {
    // The file loses its second half while the stream is open: reads return what was
    // there, then fail with BASS_ERROR_READ rather than report a clean end.
    std::string f = scratch_dir() + "/shrinking.wav";
    write_file(f, wav16(100000, 2, 44100, ramp));
    HSTREAM h = open_path(f);
    ASSERT_NE(h, 0u);
    float buf[4096];
    // The first 2048 frames are read before the file is cut, so the stream is known to be open and
    // running when its data disappears.
    ASSERT_EQ(BASS_ChannelGetData(h, buf, sizeof buf | BASS_DATA_FLOAT), DWORD(sizeof buf));
    // The cut falls on a frame boundary: 44 header bytes and 50000 frames of 4 bytes remain. The
    // header still promises 100000 frames, which is how a reader can tell this from the real end.
    ASSERT_EQ(truncate(f.c_str(), 44 + 50000 * 4), 0);
    QWORD total = sizeof buf;
    DWORD n;
    while ((n = BASS_ChannelGetData(h, buf, sizeof buf | BASS_DATA_FLOAT)) != DWORD(-1)) total += n;
    // Read directly after the loop, because the code belongs to the read that returned -1 and
    // another call would replace it.
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_READ);
    EXPECT_EQ(total, QWORD(50000) * 8);
    BASS_StreamFree(h);
}

// ---- Seeking against a straight decode ----

struct SeekFixture {
    const char *name;
    const char *command;  // writes $F
};
const SeekFixture kSeekFixtures[] = {
    {"wav_s16_stereo", "sox -n -r 44100 -c 2 -b 16 $F.wav synth 0.7 sine 440 sine 660 noise vol 0.5"},
    {"wav_s24_6ch", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.4 -ac 6 -c:a pcm_s24le $F.wav"},
    {"wav_u8_mono", "sox -n -r 11025 -c 1 -b 8 -e unsigned-integer $F.wav synth 0.6 sine 440"},
    {"aiff_s16_stereo", "sox -n -r 48000 -c 2 -b 16 $F.aiff synth 0.5 sine 440 sine 660 noise"},
    {"aifc_fl32", "ffmpeg -v error -f lavfi -i sine=f=440:d=0.5 -ac 3 -c:a pcm_f32be -f aiff $F.aifc"},
};

// SetUp writes the file, decodes it once from start to end and keeps the result. The tests then
// seek or read in odd sizes on streams of their own and compare with that copy, so they check that
// positions agree with the straight decode, whatever the sample values are.
class Seek : public ::testing::TestWithParam<SeekFixture> {
protected:
    void SetUp() override {
        std::string base = scratch_dir() + "/" + GetParam().name;
        std::string cmd = GetParam().command;
        size_t p = cmd.find("$F");
        cmd.replace(p, 2, base);
        // After the replacement this is where the extension begins. For "$F.wav synth 0.7" the
        // text up to the next space is ".wav". If the command ends with the file name, find
        // returns npos and substr takes the rest of the string.
        size_t ext = p + base.size();
        path_ = base + cmd.substr(ext, cmd.find(' ', ext) - ext);
        ASSERT_EQ(run(cmd), 0);
        straight_ = decode_file(path_);
        ASSERT_NE(straight_.h, 0u);
        chans_ = straight_.info.chans;
        frames_ = straight_.pcm.size() / chans_;
        // The tests rely on this minimum: they seek to frame 100 and to frames_ / 2 + 17, which
        // must both lie inside the stream.
        ASSERT_GT(frames_, 1000u);
    }
    // Frames [first, first + n) of the straight decode.
    std::vector<float> slice(size_t first, size_t n) const {
        // The count shrinks near the end just as a real read does: from the last frame, a request
        // for 700 gives 1. Callers pass a first frame inside the stream.
        n = std::min(n, frames_ - std::min(first, frames_));
        auto b = straight_.pcm.begin() + std::ptrdiff_t(first * chans_);
        return std::vector<float>(b, b + std::ptrdiff_t(n * chans_));
    }
    std::string path_;
    Decoded straight_;
    size_t chans_ = 0, frames_ = 0;
};

TEST_P(Seek, ByBytePositionLandsOnTheExactFrame) {
    const QWORD fb = chans_ * 4;
    struct Pos {
        const char *what;
        QWORD frame;
        QWORD extra_bytes;  // into the frame: rounded down
    };
    const Pos table[] = {
        {"start", 0, 0},
        {"second frame", 1, 0},
        {"inside", frames_ / 3, 0},
        {"inside, not on a frame", frames_ / 2 + 17, fb - 1},
        {"last frame", frames_ - 1, 0},
        {"last frame, not on a frame", frames_ - 1, 3},
    };
    // A fresh stream seeks before it has decoded anything. The shared one seeks after earlier
    // reads, so leftover buffered data would show: going to the second frame, for example, is a
    // step back after 700 frames have been read.
    for (bool fresh : {true, false}) {
        HSTREAM h = fresh ? 0 : open_path(path_);
        for (const Pos &p : table) {
            SCOPED_TRACE(std::string(p.what) + (fresh ? ", fresh stream" : ", same stream"));
            if (fresh) h = open_path(path_);
            // The extra bytes must be dropped: in stereo, frame f plus 7 bytes is still frame f.
            ASSERT_EQ(BASS_ChannelSetPosition(h, p.frame * fb + p.extra_bytes, BASS_POS_BYTE), TRUE);
            std::vector<float> got = read_frames(h, 700, unsigned(chans_));
            EXPECT_EQ(got, slice(size_t(p.frame), 700));
            if (fresh) BASS_StreamFree(h);
        }
        if (!fresh) BASS_StreamFree(h);
    }
}

TEST_P(Seek, AtAndPastTheEnd) {
    const QWORD fb = chans_ * 4;
    HSTREAM h = open_path(path_);
    float buf[64];
    // To the end itself: allowed, and the next read reports the end.
    ASSERT_EQ(BASS_ChannelSetPosition(h, frames_ * fb, BASS_POS_BYTE), TRUE);
    EXPECT_EQ(BASS_ChannelGetData(h, buf, sizeof buf | BASS_DATA_FLOAT), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    // Past it: refused, and the position stays where it was.
    ASSERT_EQ(BASS_ChannelSetPosition(h, 100 * fb, BASS_POS_BYTE), TRUE);
    // One frame too far, then the largest signed and unsigned 64-bit values. The large ones would
    // pass a bounds check whose arithmetic wraps or turns negative.
    for (QWORD past : {(frames_ + 1) * fb, QWORD(-1) / 2, QWORD(-1)}) {
        EXPECT_EQ(BASS_ChannelSetPosition(h, past, BASS_POS_BYTE), FALSE);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
    }
    EXPECT_EQ(BASS_ChannelSetPosition(h, 0, 1), FALSE);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    // Frame 100 was set before the refused calls, so reading from there shows that none of them
    // moved the position, including the one with an unsupported mode.
    EXPECT_EQ(read_frames(h, 50, unsigned(chans_)), slice(100, 50));
    BASS_StreamFree(h);
}

TEST_P(Seek, ReadsInSizesThatDoNotDivideTheFrame) {
    const size_t fb = chans_ * 4;
    // Each size holds at least one frame; a smaller buffer would return 0 for ever and the loop
    // would not end. In stereo, 4093 bytes hold 511 frames, 4088 bytes, and the 5 bytes left over
    // must not shift the next read.
    for (size_t size : {fb * 37 + 5, fb + 1, size_t(4093), fb * 1000 + fb - 1}) {
        SCOPED_TRACE(size);
        HSTREAM h = open_path(path_);
        std::vector<uint8_t> buf(size);
        std::vector<float> all;
        DWORD n;
        while ((n = BASS_ChannelGetData(h, buf.data(), DWORD(size) | BASS_DATA_FLOAT)) != DWORD(-1)) {
            ASSERT_EQ(n % fb, 0u);
            ASSERT_LE(n, size);
            size_t at = all.size();
            all.resize(at + n / 4);
            // The buffer is made of bytes, so the samples are copied into the float vector and not
            // read through a cast pointer.
            std::memcpy(all.data() + at, buf.data(), n);
        }
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
        EXPECT_EQ(all, straight_.pcm);
        BASS_StreamFree(h);
    }
}

// Runs the three Seek tests on each of the five files. The fixture names become part of the test
// names, so they have to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, Seek, ::testing::ValuesIn(kSeekFixtures),
                         [](const ::testing::TestParamInfo<SeekFixture> &i) { return std::string(i.param.name); });

// ---- Threads ----

TEST(ApiThreads, SeveralThreadsDecodeTheirOwnStreams) {
    // The images differ in length, channels, rate and signal, so state shared between streams
    // would change a result. Thread 0 has 20000 mono frames at 8000 Hz; thread 7 has 25439 stereo
    // frames at 64000 Hz.
    std::vector<std::vector<uint8_t>> images;
    for (unsigned t = 0; t < 8; t++)
        images.push_back(wav16(20000 + t * 777, 1 + t % 3, 8000 * (t + 1), [t](unsigned i) { return ramp(i + t); }));
    std::vector<Decoded> ref;
    // The references are decoded one after another before a thread starts, so they are free of the
    // concurrency under test.
    for (const auto &img : images) ref.push_back(decode_memory(img));
    // Sized in advance: each thread writes to its own element and the vector is not resized, so no
    // lock is needed.
    std::vector<std::vector<float>> got(images.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < images.size(); t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; round++) {
                Decoded d = decode_memory(images[t], 0, DWORD(1000 + 4 * t));
                // Round 0 stores the result and later rounds compare with it. A difference empties
                // the element, which then cannot equal the reference checked after the join.
                if (round == 0) got[t] = d.pcm;
                else if (d.pcm != got[t]) got[t].clear();
            }
        });
    }
    for (auto &th : threads) th.join();
    for (size_t t = 0; t < images.size(); t++) EXPECT_EQ(got[t], ref[t].pcm) << t;
}

TEST(ApiThreads, OneStreamReadFromTwoThreadsGivesEachFrameOnce) {
    std::vector<uint8_t> image = wav16(300000, 2, 44100, ramp);
    HSTREAM h = open_memory(image);
    ASSERT_NE(h, 0u);
    std::atomic<QWORD> total{0};
    auto reader = [&] {
        // Each thread has its own buffer of 1234 floats, which is 617 stereo frames per read.
        std::vector<float> buf(1234);
        DWORD n;
        while ((n = BASS_ChannelGetData(h, buf.data(), DWORD(buf.size() * 4) | BASS_DATA_FLOAT)) != DWORD(-1))
            total += n;
    };
    std::thread a(reader), b(reader);
    a.join();
    b.join();
    // The length is 300000 * 8 = 2400000 bytes. A frame delivered to both readers would raise the
    // sum, and a lost one would lower it.
    EXPECT_EQ(total.load(), BASS_ChannelGetLength(h, BASS_POS_BYTE));
    BASS_StreamFree(h);
}

TEST(ApiThreads, FreeWhileAnotherThreadReads) {
    // A stream far longer than the reader gets through: the free lands mid-stream.
    std::vector<uint8_t> image = wav16(48000 * 60, 1, 48000, ramp);
    for (int round = 0; round < 20; round++) {
        HSTREAM h = open_memory(image);
        ASSERT_NE(h, 0u);
        std::atomic<int> reads{0};
        std::atomic<int> last_error{0};
        std::thread reader([&] {
            std::vector<float> buf(1024);
            // A reader that gets to the end before the free (a loaded machine can hold
            // the freeing thread back that long) starts again from the top.
            for (;;) {
                // Each successful read of up to 1024 frames is counted, which tells the main
                // thread that the reader is really under way.
                if (BASS_ChannelGetData(h, buf.data(), 4096 | BASS_DATA_FLOAT) != DWORD(-1)) {
                    reads++;
                    continue;
                }
                // If the free lands between the end of the stream and the seek, it is the seek
                // that fails and leaves the loop. Either way the last library call to fail is the
                // one that met the freed handle, so its code is still there to be read below.
                if (BASS_ErrorGetCode() != BASS_ERROR_ENDED || !BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE)) break;
            }
            // The code has to be fetched in this thread, because error codes are kept per thread
            // and the main thread would see its own.
            last_error = BASS_ErrorGetCode();
        });
        while (reads.load() < 5 + round) std::this_thread::yield();
        // The wait before this grows from 5 reads to 24 over the rounds, so the free meets the
        // reader at different points. It must succeed even with a read in progress.
        EXPECT_EQ(BASS_StreamFree(h), TRUE);
        reader.join();
        EXPECT_EQ(last_error.load(), BASS_ERROR_HANDLE);
        expect_refused(h);
    }
}

TEST(ApiThreads, CreatingAndFreeingFromManyThreadsHandsOutDistinctHandles) {
    std::vector<uint8_t> image = wav16(100, 1, 8000, ramp);
    // One list per thread, so that they can be filled without a lock; they are merged after the
    // join.
    std::vector<std::vector<HSTREAM>> handles(6);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < handles.size(); t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; i++) {
                HSTREAM h = open_memory(image);
                handles[t].push_back(h);
                // Two out of three streams are freed at once and the rest stay open, so new
                // handles are given out beside both live and released ones. Of the 1800 handles,
                // 600 are still open at the end.
                if (i % 3) BASS_StreamFree(h);
            }
        });
    for (auto &th : threads) th.join();
    std::set<HSTREAM> all;
    for (auto &v : handles)
        for (HSTREAM h : v) {
            EXPECT_NE(h, 0u);
            EXPECT_TRUE(all.insert(h).second);
        }
    // The set also holds handles that were freed in the threads; freeing those again is refused
    // with BASS_ERROR_HANDLE and does no harm.
    for (HSTREAM h : all) BASS_StreamFree(h);
}

TEST(ApiThreads, ErrorCodesBelongToTheirThread) {
    std::vector<uint8_t> image = wav16(10, 1, 8000, ramp);
    HSTREAM h = open_memory(image);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    // A starting value that differs from the expected code, so the check fails if the thread does
    // not store a result.
    int other = -100;
    std::thread t([&] {
        BASS_ChannelGetLength(0, BASS_POS_BYTE);
        other = BASS_ErrorGetCode();
    });
    t.join();
    EXPECT_EQ(other, BASS_ERROR_HANDLE);
    // The failure in the other thread must not show here: this thread's last call, opening the
    // stream, succeeded.
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    BASS_StreamFree(h);
}

}  // namespace
