// Fuzz target of the public calls themselves: a file image opened from memory with
// BASS_StreamCreateFile, then reads, seeks, conversions, frees and reopens in the order
// the input gives, as a program of the API would make them.
//
// Input layout:
//   byte 0        flags of the first open: bit 0 BASS_STREAM_PRESCAN, bit 1
//                 BASS_SAMPLE_FLOAT, bit 2 BASS_SAMPLE_8BITS, bit 3 BASS_SAMPLE_MONO
//                 (accepted and without effect)
//   byte 1        n, the length of the script
//   bytes 2..n+1  the script: operations of one byte each, the low three bits the
//                 operation, the high five its options, some followed by arguments:
//     0 read      le16 byte count; options: bit 3 BASS_DATA_FLOAT, bit 4 a buffer one
//                 byte off alignment, bit 5 an unknown request flag (refused)
//     1 seek      le16 fraction f: the byte position (length + length / 8) * f / 65536
//                 plus the options' value (so past the end, and not on a whole frame)
//     2 seek      le32 byte position as given
//     3 convert   le32 frame count: bytes to seconds and back, for it and for the length
//     4 info      BASS_ChannelGetInfo
//     5 reopen    the stream is freed and the image opened again with the options as
//                 the flags (as byte 0); the freed handle must be refused from then on
//     6 other     le16 offset: a second stream over the image from that offset (modulo
//                 the image size) replaces the other slot's stream and becomes current
//     7 drain     read to the end in reads of 1 + 509 * options frames
//   the rest      the file image (copied to a block of its own size, so that
//                 AddressSanitizer sees a read past it)
// After each open every tag item is read through BASS_ChannelGetTag, every byte of it.
// Checks, beyond memory safety: what BASS_ChannelGetData returns (a whole number of
// frames of the requested format, no more than asked, -1 only with BASS_ERROR_ENDED or
// a refused argument), finite samples from the lossy decoders, info that stays that of
// the open, exact round trips of whole frames through seconds, and freed handles that
// every call refuses and that are never handed out again.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder_api.h"

namespace {

// Frames one drain reads at most: crafted headers can announce hours of audio.
constexpr uint64_t kMaxDrainFrames = uint64_t(1) << 20;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Stream {
    HSTREAM h = 0;
    DWORD flags = 0;
    BASS_CHANNELINFO info{};
};

struct Run {
    const uint8_t *script;
    size_t script_size;
    size_t at = 0;
    const std::vector<uint8_t> &image;
    Stream slots[2];
    int current = 0;
    std::vector<HSTREAM> freed;

    // The next script byte, 0 past its end.
    uint8_t byte() { return at < script_size ? script[at++] : 0; }
    uint32_t le16() { return uint32_t(byte()) | uint32_t(byte()) << 8; }
    uint32_t le32() { return le16() | le16() << 16; }

    static DWORD open_flags(uint8_t bits) {
        DWORD f = BASS_STREAM_DECODE;
        if (bits & 1) f |= BASS_STREAM_PRESCAN;
        if (bits & 2) f |= BASS_SAMPLE_FLOAT;
        if (bits & 4) f |= BASS_SAMPLE_8BITS;
        if (bits & 8) f |= BASS_SAMPLE_MONO;
        return f;
    }

    void open(Stream &s, size_t offset, DWORD flags) {
        const size_t n = image.size() - offset;
        s = Stream{};
        if (n == 0) return;
        s.h = BASS_StreamCreateFile(TRUE, image.data() + offset, 0, n, flags);
        if (!s.h) {
            check(BASS_ErrorGetCode() != BASS_OK);
            return;
        }
        for (HSTREAM old : freed) check(s.h != old);
        s.flags = flags;
        check(BASS_ChannelGetInfo(s.h, &s.info));
        check(s.info.freq > 0 && s.info.chans >= 1 && s.info.chans <= 32);
        check(s.info.flags & BASS_STREAM_DECODE);
        touch_tags(s.h);
    }

    // Every tag item as the header promises it, each byte read so that AddressSanitizer
    // sees a pointer outside what the library holds; then the end of the list.
    static void touch_tags(HSTREAM h) {
        BASS_TAG t;
        DWORD i = 0;
        for (; BASS_ChannelGetTag(h, i, &t); i++) {
            check(t.key && t.key[0] && t.value && t.mime);
            check(t.type == BASS_TAG_TEXT || t.type == BASS_TAG_PICTURE);
            check(t.origin >= BASS_TAGFROM_ID3V2 && t.origin <= BASS_TAGFROM_AIFF);
            unsigned sum = 0;
            for (const char *k = t.key; *k; k++) check(*k >= 0x20 && *k < 0x7F && !(*k >= 'a' && *k <= 'z'));
            for (DWORD b = 0; b < t.length; b++) sum += uint8_t(t.value[b]);
            check(t.value[t.length] == 0);
            if (t.type == BASS_TAG_TEXT) check(std::strlen(t.value) == t.length && t.mime[0] == 0);
            for (const char *m = t.mime; *m; m++) sum += uint8_t(*m);
            volatile unsigned sink = sum;
            (void)sink;
        }
        check(BASS_ErrorGetCode() == BASS_ERROR_NOTAVAIL);
        check(!BASS_ChannelGetTag(h, i, nullptr) && BASS_ErrorGetCode() == BASS_ERROR_ILLPARAM);
    }

    void free(Stream &s) {
        if (!s.h) return;
        check(BASS_StreamFree(s.h));
        const HSTREAM h = s.h;
        freed.push_back(h);
        s = Stream{};
        BASS_CHANNELINFO info;
        float buf[8];
        check(!BASS_StreamFree(h) && BASS_ErrorGetCode() == BASS_ERROR_HANDLE);
        check(BASS_ChannelGetData(h, buf, sizeof buf) == DWORD(-1) && BASS_ErrorGetCode() == BASS_ERROR_HANDLE);
        check(BASS_ChannelGetLength(h, BASS_POS_BYTE) == QWORD(-1) && BASS_ErrorGetCode() == BASS_ERROR_HANDLE);
        check(!BASS_ChannelSetPosition(h, 0, BASS_POS_BYTE) && BASS_ErrorGetCode() == BASS_ERROR_HANDLE);
        check(!BASS_ChannelGetInfo(h, &info) && BASS_ErrorGetCode() == BASS_ERROR_HANDLE);
        BASS_TAG tag;
        check(!BASS_ChannelGetTag(h, 0, &tag) && BASS_ErrorGetCode() == BASS_ERROR_HANDLE);
    }

    bool lossy(const Stream &s) const {
        const DWORD t = s.info.ctype;
        return t == BASS_CTYPE_STREAM_OGG || t == BASS_CTYPE_STREAM_OPUS || t == BASS_CTYPE_STREAM_MP1 ||
               t == BASS_CTYPE_STREAM_MP2 || t == BASS_CTYPE_STREAM_MP3 || t == BASS_CTYPE_STREAM_WAV + 0x50 ||
               t == BASS_CTYPE_STREAM_WAV + 0x55;
    }

    // One BASS_ChannelGetData of `bytes` with the request flags `req`; returns the
    // bytes delivered, 0 at the end.
    DWORD read(Stream &s, DWORD bytes, DWORD req, bool unaligned) {
        std::vector<uint8_t> buf(bytes + 1);
        uint8_t *out = buf.data() + (unaligned ? 1 : 0);
        const DWORD got = BASS_ChannelGetData(s.h, out, bytes | req);
        if (req & ~DWORD(BASS_DATA_FLOAT)) {
            check(got == DWORD(-1) && BASS_ErrorGetCode() == BASS_ERROR_ILLPARAM);
            return 0;
        }
        if (got == DWORD(-1)) {
            // A memory block never fails to read: the only way out is the end.
            check(BASS_ErrorGetCode() == BASS_ERROR_ENDED);
            return 0;
        }
        const bool f32 = (req & BASS_DATA_FLOAT) || (s.flags & BASS_SAMPLE_FLOAT);
        const DWORD value = f32 ? 4 : (s.flags & BASS_SAMPLE_8BITS) ? 1 : 2;
        const DWORD frame = value * s.info.chans;
        check(got <= bytes && got % frame == 0);
        check(got > 0 || bytes < frame);
        if (f32 && lossy(s)) {
            for (DWORD i = 0; i < got; i += 4) {
                float v;
                std::memcpy(&v, out + i, 4);
                check(std::isfinite(v));
            }
        }
        return got;
    }

    void convert(Stream &s, uint64_t frames) {
        const QWORD fb = QWORD(s.info.chans) * 4;
        const QWORD len = BASS_ChannelGetLength(s.h, BASS_POS_BYTE);
        check(len != QWORD(-1) && len % fb == 0);
        for (QWORD pos : {frames * fb, len}) {
            const double sec = BASS_ChannelBytes2Seconds(s.h, pos);
            check(sec >= 0);
            check(BASS_ChannelSeconds2Bytes(s.h, sec) == pos);
        }
    }

    void step() {
        const uint8_t op = byte();
        const uint8_t opt = op >> 3;
        Stream &s = slots[current];
        switch (op & 7) {
        case 0: {
            const DWORD bytes = le16();
            const DWORD req = (opt & 1 ? BASS_DATA_FLOAT : 0) | (opt & 4 ? 0x10000000u : 0);
            if (s.h) read(s, bytes, req, opt & 2);
            break;
        }
        case 1: {
            const QWORD f = le16();
            if (!s.h) break;
            const QWORD len = BASS_ChannelGetLength(s.h, BASS_POS_BYTE);
            const QWORD pos = (len + len / 8) / 65536 * f + opt;
            if (!BASS_ChannelSetPosition(s.h, pos, BASS_POS_BYTE)) check(BASS_ErrorGetCode() != BASS_OK);
            break;
        }
        case 2: {
            const QWORD pos = le32();
            if (s.h && !BASS_ChannelSetPosition(s.h, pos, BASS_POS_BYTE)) check(BASS_ErrorGetCode() != BASS_OK);
            break;
        }
        case 3: {
            const uint64_t frames = le32();
            if (s.h) convert(s, frames);
            break;
        }
        case 4: {
            if (!s.h) break;
            BASS_CHANNELINFO info;
            check(BASS_ChannelGetInfo(s.h, &info));
            check(std::memcmp(&info, &s.info, sizeof info) == 0);
            break;
        }
        case 5:
            free(s);
            open(s, 0, open_flags(opt));
            break;
        case 6: {
            const size_t offset = image.empty() ? 0 : le16() % image.size();
            current ^= 1;
            free(slots[current]);
            open(slots[current], offset, open_flags(opt));
            break;
        }
        case 7: {
            if (!s.h) break;
            const DWORD frame_bytes = 4 * s.info.chans;
            const DWORD bytes = (1 + 509 * DWORD(opt)) * frame_bytes;
            uint64_t frames = 0;
            while (frames < kMaxDrainFrames) {
                const DWORD got = read(s, bytes, BASS_DATA_FLOAT, false);
                if (got == 0) break;
                frames += got / frame_bytes;
            }
            break;
        }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static const bool initialised = BASS_Init(0, 44100, 0, nullptr, nullptr) != FALSE;
    check(initialised);
    const size_t script_size = std::min<size_t>(data[1], size - 2);
    const std::vector<uint8_t> image(data + 2 + script_size, data + size);
    Run r{data + 2, script_size, 0, image, {}, 0, {}};
    r.open(r.slots[0], 0, Run::open_flags(data[0]));
    while (r.at < r.script_size) r.step();
    r.free(r.slots[0]);
    r.free(r.slots[1]);
    return 0;
}
