// Sizes that a 32-bit build of the library must get right as well as a 64-bit one:
// memory blocks announced larger than the address space, and files of 2 GiB and more
// (64-bit file offsets), read through the public calls.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

using namespace testsupport;

namespace {

// 16-bit stereo WAV header announcing `data_bytes` of samples.
std::vector<uint8_t> wav_header(uint32_t data_bytes) {
    Bytes b;
    b.id("RIFF").le32(36 + data_bytes).id("WAVE");
    b.id("fmt ").le32(16).le16(1).le16(2).le32(44100).le32(44100 * 4).le16(4).le16(16);
    b.id("data").le32(data_bytes);
    return b.v;
}

// A ramp that differs in every frame, so a read from the wrong offset shows.
std::vector<uint8_t> ramp_frames(unsigned frames, unsigned first) {
    Bytes b;
    for (unsigned i = 0; i < frames; i++) b.le16(uint16_t(first + i)).le16(uint16_t(~(first + i)));
    return b.v;
}

void pwrite_all(int fd, const std::vector<uint8_t> &bytes, uint64_t at) {
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
}

// Reads `frames` frames of 16-bit output at the stream's position.
std::vector<int16_t> read_s16_frames(HSTREAM h, unsigned frames) {
    std::vector<int16_t> out(frames * 2);
    DWORD got = BASS_ChannelGetData(h, out.data(), DWORD(out.size() * 2));
    out.resize(got == DWORD(-1) ? 0 : got / 2);
    return out;
}

// Exactly `frames` frames of the ramp that starts at `first`.
void expect_ramp(const std::vector<int16_t> &s16, unsigned frames, unsigned first) {
    ASSERT_EQ(s16.size(), size_t(frames) * 2);
    for (size_t i = 0; i < s16.size() / 2; i++) {
        ASSERT_EQ(uint16_t(s16[2 * i]), uint16_t(first + i)) << "frame " << i;
        ASSERT_EQ(uint16_t(s16[2 * i + 1]), uint16_t(~(first + i))) << "frame " << i;
    }
}

}  // namespace

TEST(ApiSizes, MemoryBlocksBeyondTheAddressSpaceAreRefused) {
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    std::vector<uint8_t> image = wav_header(4096);
    std::vector<uint8_t> body = ramp_frames(1024, 0);
    image.insert(image.end(), body.begin(), body.end());
    const uint64_t top = uint64_t(UINTPTR_MAX) - uint64_t(reinterpret_cast<uintptr_t>(image.data()));
    struct Case {
        const char *name;
        QWORD length;
        bool applies;
    } cases[] = {
        // With a 32-bit size_t, offsets past 2^32 would wrap back into the block.
        {"2^32 + the block's size", (QWORD(1) << 32) + image.size(), sizeof(size_t) == 4},
        {"one byte past the top of the address space", top + 1, true},
        {"the largest length", ~QWORD(0), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.applies) continue;
        EXPECT_EQ(BASS_StreamCreateFile(TRUE, image.data(), 0, c.length, BASS_STREAM_DECODE), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    }
    HSTREAM h = BASS_StreamCreateFile(TRUE, image.data(), 0, image.size(), BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), QWORD(1024 * 8));
    BASS_StreamFree(h);
}

TEST(ApiSizes, FilesOfSeveralGibibytesSeekAndReadAtTheirEnd) {
    // Sparse files: a WAV of 3 GiB of samples, and a small WAV 4 GiB and a bit into a
    // file opened through the offset and length arguments. Offsets truncated to 32
    // bits, or a file the system will not open without large-file support, show as a
    // failed open or as the wrong ramp at the end.
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    const std::string dir = scratch_dir();
    const uint32_t data_bytes = 3u << 30;
    const unsigned tail = 4410;
    const std::string big = dir + "/big.wav", inner = dir + "/inner.bin";
    {
        int fd = open(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        pwrite_all(fd, wav_header(data_bytes), 0);
        pwrite_all(fd, ramp_frames(tail, 7), 44 + uint64_t(data_bytes) - tail * 4);
        close(fd);
    }
    const uint64_t inner_at = (uint64_t(1) << 32) + 4096;
    std::vector<uint8_t> small = wav_header(tail * 4);
    {
        std::vector<uint8_t> body = ramp_frames(tail, 300);
        small.insert(small.end(), body.begin(), body.end());
        int fd = open(inner.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        pwrite_all(fd, small, inner_at);
        // More sparse bytes after it, which the window must leave out.
        ASSERT_EQ(ftruncate(fd, off_t(inner_at + small.size() + 65536)), 0);
        close(fd);
    }

    for (DWORD flags : {DWORD(0), DWORD(BASS_STREAM_PRESCAN)}) {
        SCOPED_TRACE(flags ? "prescan" : "no prescan");
        HSTREAM h = BASS_StreamCreateFile(FALSE, big.c_str(), 0, 0, flags | BASS_STREAM_DECODE);
        ASSERT_NE(h, 0u) << "error " << BASS_ErrorGetCode();
        const QWORD frames = data_bytes / 4;
        ASSERT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), frames * 8);
        ASSERT_TRUE(BASS_ChannelSetPosition(h, (frames - tail) * 8, BASS_POS_BYTE));
        expect_ramp(read_s16_frames(h, tail + 100), tail, 7);
        EXPECT_EQ(BASS_ChannelGetData(h, std::vector<int16_t>(64).data(), 128), DWORD(-1));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
        // Back before 2^31 bytes: the silence of the sparse middle.
        ASSERT_TRUE(BASS_ChannelSetPosition(h, QWORD(1) << 30, BASS_POS_BYTE));
        std::vector<int16_t> mid = read_s16_frames(h, 256);
        ASSERT_EQ(mid.size(), 512u);
        for (int16_t v : mid) ASSERT_EQ(v, 0);
        BASS_StreamFree(h);

        h = BASS_StreamCreateFile(FALSE, inner.c_str(), inner_at, small.size(), flags | BASS_STREAM_DECODE);
        ASSERT_NE(h, 0u) << "error " << BASS_ErrorGetCode();
        EXPECT_EQ(BASS_ChannelGetLength(h, BASS_POS_BYTE), QWORD(tail) * 8);
        expect_ramp(read_s16_frames(h, tail + 100), tail, 300);
        BASS_StreamFree(h);
    }
}
