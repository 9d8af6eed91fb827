// Fuzz target: tags never cost playback. It builds a valid stream, puts the fuzzer's bytes
// where a tag goes, and traps when the tagged file does not open, or when its length or
// any sample differs from the same stream without the tag.
//
// Input layout:
//   byte 0     where the bytes go (taken modulo the number of places, kPlaces below)
//   byte 1     a variant: the ID3v2 version (2 + value % 3) and flags, the APE header bit,
//              the chunk id of a chunk tag
//   the rest   the tag's body: every size around it (tag header, footer, chunk) is the true
//              one, so that no byte of it can count as audio
//
// At the end of an MPEG file a tag is found by what ends it, and bytes of its body can
// look like the end of another (a "TAG" 128 bytes before the end): there the body's 0xFF
// bytes become 0xFE, so that no part of it can be taken for an MPEG frame whatever the
// tag is taken to be.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decoder_api.h"

namespace {

using Bytes = std::vector<uint8_t>;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void put(Bytes &b, const void *p, size_t n) { b.insert(b.end(), static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n); }
void put(Bytes &b, const char *s) { put(b, s, std::strlen(s)); }
void put(Bytes &b, const Bytes &x) { b.insert(b.end(), x.begin(), x.end()); }
void le32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
void be32(Bytes &b, uint32_t v) {
    for (int i = 3; i >= 0; i--) b.push_back(uint8_t(v >> (8 * i)));
}
void syncsafe(Bytes &b, uint32_t v) {
    for (int i = 3; i >= 0; i--) b.push_back(uint8_t(v >> (7 * i) & 0x7F));
}

// 24 frames of MPEG-1 Layer III, 128 kbit/s, 44100 Hz, stereo: each a header and zero side
// information and data, which decode to silence of 1152 frames each.
Bytes mpeg_audio() {
    Bytes b;
    for (int i = 0; i < 24; i++) {
        const uint8_t head[4] = {0xFF, 0xFB, 0x90, 0x00};
        put(b, head, 4);
        b.resize(b.size() + 417 - 4, 0);
    }
    return b;
}

// Half a second of a 16-bit stereo ramp, which every sample checks.
Bytes pcm16(bool big_endian) {
    Bytes b;
    for (int i = 0; i < 4000; i++)
        for (int ch = 0; ch < 2; ch++) {
            const uint16_t v = uint16_t(i * 13 + ch * 7000);
            if (big_endian) b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v));
            else b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
        }
    return b;
}

void chunk(Bytes &b, const char *id, const Bytes &body, bool big) {
    put(b, id, 4);
    if (big) be32(b, uint32_t(body.size()));
    else le32(b, uint32_t(body.size()));
    put(b, body);
    if (body.size() & 1) b.push_back(0);
}

Bytes wav(const Bytes &before, const Bytes &after, const Bytes *data = nullptr, uint16_t format = 1) {
    Bytes body, fmt;
    put(body, "WAVE");
    const uint8_t pcm[16] = {uint8_t(format), uint8_t(format >> 8), 2, 0, 0x44, 0xAC, 0, 0,
                             0x10, 0xB1, 2, 0, 4, 0, 16, 0};
    put(fmt, pcm, 16);
    chunk(body, "fmt ", fmt, false);
    put(body, before);
    chunk(body, "data", data ? *data : pcm16(false), false);
    put(body, after);
    Bytes f;
    put(f, "RIFF");
    le32(f, uint32_t(body.size()));
    put(f, body);
    return f;
}

Bytes aiff(const Bytes &before, const Bytes &after) {
    Bytes body, comm, ssnd;
    put(body, "AIFF");
    // 2 channels, 4000 frames, 16 bits, 44100 Hz as an 80-bit extended float.
    const uint8_t c[18] = {0, 2, 0, 0, 0x0F, 0xA0, 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    put(comm, c, 18);
    chunk(body, "COMM", comm, true);
    put(body, before);
    be32(ssnd, 0);
    be32(ssnd, 0);
    put(ssnd, pcm16(true));
    chunk(body, "SSND", ssnd, true);
    put(body, after);
    Bytes f;
    put(f, "FORM");
    be32(f, uint32_t(body.size()));
    put(f, body);
    return f;
}

Bytes id3v2(uint8_t variant, const Bytes &body) {
    Bytes t;
    put(t, "ID3");
    t.push_back(uint8_t(2 + variant % 3));
    t.push_back(0);
    t.push_back(uint8_t(variant & 0xE0));  // unsynchronisation, extended header, experimental
    syncsafe(t, uint32_t(body.size()));
    put(t, body);
    return t;
}

Bytes ape_block(uint32_t size, uint32_t flags) {
    Bytes b;
    put(b, "APETAGEX");
    le32(b, 2000);
    le32(b, size);
    le32(b, 0x10000);  // the item count is the body's to make sense of
    le32(b, flags);
    b.resize(b.size() + 8, 0);
    return b;
}

// An APE tag: header (when asked, or always at the start), the body, the footer.
Bytes ape(const Bytes &body, bool header) {
    const uint32_t size = uint32_t(body.size() + 32);
    Bytes t;
    if (header) put(t, ape_block(size, 1u << 31 | 1u << 29));
    put(t, body);
    put(t, ape_block(size, header ? 1u << 31 : 0));
    return t;
}

Bytes lyrics3(const Bytes &body) {
    Bytes t;
    put(t, "LYRICSBEGIN");
    put(t, body);
    const std::string n = std::to_string(t.size());
    put(t, (std::string(6 - n.size(), '0') + n + "LYRICS200").c_str());
    return t;
}

Bytes id3v1(const Bytes &body) {
    Bytes t;
    put(t, "TAG");
    Bytes f(125, 0);
    std::copy(body.begin(), body.begin() + std::min<size_t>(body.size(), 125), f.begin());
    put(t, f);
    return t;
}

Bytes no_sync(Bytes b) {
    for (uint8_t &x : b)
        if (x == 0xFF) x = 0xFE;
    return b;
}

const char *const kChunkIds[] = {"LIST", "id3 ", "ID3 ", "NAME", "AUTH", "(c) ", "ANNO", "COMT", "INFO", "junk"};

// The tagged file and the same audio untagged, for place p.
bool build(uint8_t place, uint8_t variant, const Bytes &body, Bytes *tagged, Bytes *plain) {
    const char *id = kChunkIds[variant % (sizeof kChunkIds / sizeof kChunkIds[0])];
    Bytes c, list;
    switch (place) {
    case 0:  // ID3v2 before MPEG audio
        *plain = mpeg_audio();
        *tagged = id3v2(variant, body);
        put(*tagged, *plain);
        return true;
    case 1:  // APE with its header before MPEG audio
        *plain = mpeg_audio();
        *tagged = ape(body, true);
        put(*tagged, *plain);
        return true;
    case 2: {  // after MPEG audio: an appended ID3v2.4 with its footer
        *plain = mpeg_audio();
        Bytes t = id3v2(2, no_sync(body));  // 2 + 2: version 4
        t[5] |= 0x10;
        *tagged = *plain;
        put(*tagged, t);
        put(*tagged, "3DI");
        tagged->insert(tagged->end(), t.begin() + 3, t.begin() + 10);
        return true;
    }
    case 3:  // APE after MPEG audio
        *plain = mpeg_audio();
        *tagged = *plain;
        put(*tagged, ape(no_sync(body), variant & 1));
        return true;
    case 4:  // Lyrics3 v2 and an ID3v1 after MPEG audio
        if (body.size() > 999000) return false;
        *plain = mpeg_audio();
        *tagged = *plain;
        put(*tagged, lyrics3(no_sync(body)));
        put(*tagged, id3v1(Bytes()));
        return true;
    case 5:  // ID3v1 after MPEG audio
        *plain = mpeg_audio();
        *tagged = *plain;
        put(*tagged, id3v1(no_sync(body)));
        return true;
    case 6:  // a LIST/INFO chunk before a WAV file's data
        *plain = wav({}, {});
        put(list, "INFO");
        put(list, body);
        chunk(c, "LIST", list, false);
        *tagged = wav(c, {});
        return true;
    case 7:  // a chunk of the variant's id after a WAV file's data
        *plain = wav({}, {});
        chunk(c, id, body, false);
        *tagged = wav({}, c);
        return true;
    case 8:  // an "id3 " chunk holding an ID3v2 tag before a WAV file's data
        *plain = wav({}, {});
        chunk(c, "id3 ", id3v2(variant, body), false);
        *tagged = wav(c, {});
        return true;
    case 9: {  // ID3v2 at the start of MPEG data inside WAV
        const Bytes audio = mpeg_audio();
        Bytes data = id3v2(variant, body);
        put(data, audio);
        *plain = wav({}, {}, &audio, 0x55);
        *tagged = wav({}, {}, &data, 0x55);
        return true;
    }
    case 10:  // a chunk of the variant's id before an AIFF file's sound data
        *plain = aiff({}, {});
        chunk(c, id, body, true);
        *tagged = aiff(c, {});
        return true;
    case 11:  // an "ID3 " chunk after an AIFF file's sound data
        *plain = aiff({}, {});
        chunk(c, "ID3 ", id3v2(variant, body), true);
        *tagged = aiff({}, c);
        return true;
    }
    return false;
}
constexpr uint8_t kPlaces = 12;

struct Decode {
    bool opened = false;
    QWORD length = 0;
    std::vector<float> pcm;
};

Decode decode(const Bytes &file, DWORD flags) {
    Decode d;
    HSTREAM h = BASS_StreamCreateFile(TRUE, file.data(), 0, file.size(), flags | BASS_STREAM_DECODE);
    if (!h) return d;
    d.opened = true;
    d.length = BASS_ChannelGetLength(h, BASS_POS_BYTE);
    float buf[4096];
    for (;;) {
        const DWORD n = BASS_ChannelGetData(h, buf, DWORD(sizeof buf) | BASS_DATA_FLOAT);
        if (n == DWORD(-1) || n == 0) break;
        d.pcm.insert(d.pcm.end(), buf, buf + n / 4);
    }
    // Every item as the header promises it: a key, and a value of the length given.
    BASS_TAG t;
    for (DWORD i = 0; BASS_ChannelGetTag(h, i, &t); i++) {
        check(t.key && t.key[0] && t.value && t.mime);
        if (t.type == BASS_TAG_TEXT) check(std::strlen(t.value) == t.length);
    }
    BASS_StreamFree(h);
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    static const bool init = BASS_Init(0, 44100, 0, nullptr, nullptr) || true;
    (void)init;
    const Bytes body(data + 2, data + size);
    Bytes tagged, plain;
    if (!build(uint8_t(data[0] % kPlaces), data[1], body, &tagged, &plain)) return 0;
    // The untagged stream depends on the place alone: decoded once for each. It is built
    // by this target, so that it plays is no finding of the input.
    static std::unique_ptr<Decode> plains[kPlaces][2];
    const uint8_t place = uint8_t(data[0] % kPlaces);
    for (int prescan = 0; prescan < 2; prescan++) {
        const DWORD flags = prescan ? DWORD(BASS_STREAM_PRESCAN) : 0;
        std::unique_ptr<Decode> &want = plains[place][prescan];
        if (!want) want.reset(new Decode(decode(plain, flags)));
        if (!want->opened) __builtin_trap();
        const Decode got = decode(tagged, flags);
        check(got.opened);
        check(got.length == want->length);
        check(got.pcm == want->pcm);
    }
    return 0;
}
