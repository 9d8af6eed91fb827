// RIFF WAVE: "RIFF" (little-endian), "RIFX" (big-endian fields and samples), and
// "RF64"/"BW64" (64-bit sizes in a ds64 chunk). Uncompressed PCM and IEEE float, plain or
// as WAVE_FORMAT_EXTENSIBLE, and 8-bit G.711 A-law and mu-law; MPEG audio inside WAV
// goes to the MPEG decoder. Other codecs are refused with BASS_ERROR_CODEC.
//
// What the parser accepts beyond the letter of the format, and why (the chunk walk's own
// leniency is in core/chunks.h):
// - Chunks in any order.
// - A data size past the end of the file is clamped to the bytes present; a trailing
//   partial frame is dropped.
// - A data size of 0xFFFFFFFF (and of 0 when what follows is not another chunk) means
//   "to the end of the file": streaming writers that cannot seek back leave one of
//   these. A 0 followed by a chunk header is a genuinely empty data chunk.
// - The low bits of a sample narrower than its container (wValidBitsPerSample 20 in 24)
//   are decoded as they stand, as reference decoders do; origres reports the valid bits.
//
// Tags: an "id3 " (or "ID3 ") chunk's ID3v2 tag first, then the LIST/INFO chunks, wherever
// they stand; the chunks after the data are walked for them too.
#include <cstring>

#include "core/chunks.h"
#include "core/decoder.h"
#include "core/pcm.h"
#include "core/pcm_decoder.h"
#include "decoder_api.h"
#include "tags/id3v2.h"
#include "tags/riff_info.h"

namespace sarvel {

namespace {

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagAlaw = 0x0006;     // G.711 A-law, 8 bits
constexpr uint16_t kTagMulaw = 0x0007;    // G.711 mu-law, 8 bits
constexpr uint16_t kTagMpeg = 0x0050;     // MPEG-1 layer I/II
constexpr uint16_t kTagMpeg3 = 0x0055;    // MPEG layer III
constexpr uint16_t kTagExtensible = 0xFFFE;

// Data4 of every KSDATAFORMAT_SUBTYPE GUID.
constexpr uint8_t kSubtypeData4[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The format tag that a KSDATAFORMAT_SUBTYPE GUID names ({tag, 0x0000, 0x0010, Data4}),
// or -1 for any other GUID.
int subformat_tag(const ByteOrder &f, const uint8_t *g) {
    if (std::memcmp(g + 8, kSubtypeData4, 8) != 0) return -1;
    const uint32_t d1 = f.u32(g);
    if (d1 <= 0xFFFF && f.u16(g + 4) == 0x0000 && f.u16(g + 6) == 0x0010) return int(d1);
    if (!f.big_endian) return -1;
    // RIFX writers disagree on the GUID's byte order: some store it as RIFF does (its
    // fields little-endian), sox stores its first 16 bits big-endian and the rest as RIFF
    // does. Only PCM and float are taken in these orders: a tag read in the wrong order
    // could name another codec.
    if (le16(g + 4) != 0x0000 || le16(g + 6) != 0x0010) return -1;
    for (uint16_t tag : {kTagPcm, kTagFloat})
        if (le32(g) == tag || (be16(g) == tag && g[2] == 0 && g[3] == 0)) return tag;
    return -1;
}

struct Format {
    bool found = false;
    uint16_t tag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t block_align = 0;
    uint16_t bits = 0;
    uint16_t valid_bits = 0;  // 0 when not given
    bool extensible = false;
};

// Parses a fmt chunk body of `size` bytes at pos. Returns 0 or a BASS_ERROR_*.
int parse_fmt(Source &src, const ByteOrder &f, uint64_t pos, uint32_t size, Format *fmt) {
    uint8_t b[40] = {};
    if (size < 16) return BASS_ERROR_FORMAT;
    size_t n = size < 40 ? size : 40;
    if (!read_exact(src, pos, b, n)) return BASS_ERROR_FORMAT;
    fmt->found = true;
    fmt->tag = f.u16(b);
    fmt->channels = f.u16(b + 2);
    fmt->rate = f.u32(b + 4);
    fmt->block_align = f.u16(b + 12);
    fmt->bits = f.u16(b + 14);
    if (fmt->tag == kTagExtensible) {
        // cbSize 22: valid bits, channel mask, sub-format GUID.
        if (n < 40 || f.u16(b + 16) < 22) return BASS_ERROR_FORMAT;
        fmt->extensible = true;
        fmt->valid_bits = f.u16(b + 18);
        const int tag = subformat_tag(f, b + 24);
        if (tag < 0) return BASS_ERROR_CODEC;
        fmt->tag = uint16_t(tag);
    }
    return 0;
}

// Checks the uncompressed format and derives the sample layout. Returns 0 or an error.
int pcm_layout(const Format &fmt, bool big_endian, PcmLayout *layout, uint32_t *origres) {
    if (fmt.tag != kTagPcm && fmt.tag != kTagFloat && fmt.tag != kTagAlaw && fmt.tag != kTagMulaw)
        return BASS_ERROR_CODEC;
    if (fmt.channels == 0 || fmt.channels > kMaxChannels) return BASS_ERROR_FORMAT;
    if (fmt.rate == 0 || fmt.rate > kMaxRate) return BASS_ERROR_FORMAT;
    if (fmt.block_align == 0 || fmt.block_align % fmt.channels != 0) return BASS_ERROR_FORMAT;
    const unsigned container = fmt.block_align / fmt.channels;
    if (fmt.bits == 0) return BASS_ERROR_FORMAT;
    layout->big_endian = big_endian;
    if (fmt.tag == kTagFloat) {
        if ((fmt.bits != 32 && fmt.bits != 64) || container != fmt.bits / 8u) return BASS_ERROR_FORMAT;
        layout->kind = PcmLayout::FLOAT;
        layout->bytes = container;
        *origres = fmt.bits;
        return 0;
    }
    if (fmt.tag == kTagAlaw || fmt.tag == kTagMulaw) {
        if (fmt.bits != 8 || container != 1) return BASS_ERROR_FORMAT;
        layout->kind = fmt.tag == kTagAlaw ? PcmLayout::ALAW : PcmLayout::ULAW;
        layout->bytes = 1;
        *origres = 16;  // what the companded values expand to
        return 0;
    }
    // Integers: at most 32 bits, in a container of whole bytes that holds them (a
    // 24-bit sample in 4 bytes is allowed, as some writers do).
    if (fmt.bits > 32 || container > 4 || container < (fmt.bits + 7u) / 8u) return BASS_ERROR_FORMAT;
    unsigned res = fmt.bits;
    if (fmt.extensible && fmt.valid_bits) {
        if (fmt.valid_bits > fmt.bits) return BASS_ERROR_FORMAT;
        res = fmt.valid_bits;
    }
    // 8-bit WAV samples are unsigned, every wider one signed.
    layout->kind = container == 1 ? PcmLayout::UNSIGNED : PcmLayout::SIGNED;
    layout->bytes = container;
    *origres = res;
    return 0;
}

}  // namespace

std::unique_ptr<Decoder> open_wav(Source &src, const OpenOptions &opt, int *err) {
    uint8_t h[12];
    if (!read_exact(src, 0, h, 12) || std::memcmp(h + 8, "WAVE", 4) != 0) {
        *err = BASS_ERROR_FILEFORM;
        return nullptr;
    }
    bool rf64 = false;
    ByteOrder f;
    if (std::memcmp(h, "RIFX", 4) == 0) {
        f.big_endian = true;
    } else if (std::memcmp(h, "RF64", 4) == 0 || std::memcmp(h, "BW64", 4) == 0) {
        rf64 = true;
    } else if (std::memcmp(h, "RIFF", 4) != 0) {
        *err = BASS_ERROR_FILEFORM;
        return nullptr;
    }

    Format fmt;
    bool have_data = false;
    uint64_t data_pos = 0, data_size = 0;
    uint64_t ds64_data = 0;
    bool have_ds64 = false;

    TagList tags, info_tags;
    bool have_id3 = false;

    ChunkWalker walk(src, f);
    while (Chunk *c = walk.next()) {
        // A damaged tag chunk must not hide the audio after it; the format chunk is no tag.
        if (!have_data && !c->is("data") && !c->is("fmt ")) walk.end_at("data");
        if (c->is("fmt ") && !fmt.found) {
            if (c->size > c->avail) {
                *err = BASS_ERROR_FORMAT;
                return nullptr;
            }
            int e = parse_fmt(src, f, c->body, uint32_t(c->size), &fmt);
            if (e) {
                *err = e;
                return nullptr;
            }
        } else if (rf64 && c->is("ds64") && c->size >= 24) {
            uint8_t d[24];
            if (read_exact(src, c->body, d, 24)) {
                ds64_data = f.u64(d + 8);
                have_ds64 = true;
            }
        } else if (c->is("data") && !have_data) {
            bool to_end = false;
            if (rf64 && c->size == 0xFFFFFFFFu && have_ds64)
                c->size = ds64_data;
            else if (c->size == 0xFFFFFFFFu)
                to_end = true;
            else if (c->size == 0)
                to_end = !walk.header_at(c->body);
            have_data = true;
            data_pos = c->body;
            data_size = to_end ? c->avail : c->present();
            if (to_end) break;  // nothing follows it
        } else if (c->is("LIST")) {
            read_riff_info(src, c->body, c->present(), f, info_tags);
        } else if ((c->is("id3 ") || c->is("ID3 ")) && !have_id3) {
            have_id3 = true;
            read_id3v2(src, c->body, c->present(), tags);
        }
    }
    tags.append(std::move(info_tags));

    if (!fmt.found || !have_data) {
        *err = BASS_ERROR_FORMAT;
        return nullptr;
    }

    if (fmt.tag == kTagMpeg || fmt.tag == kTagMpeg3) {
        std::unique_ptr<Source> sub = open_sub_source(src, data_pos, data_size);
        Source &inner = *sub;
        int e = 0;
        std::unique_ptr<Decoder> d = open_mpeg(inner, opt, &e, std::move(sub));
        if (!d) {
            // It is a WAV file whatever its data holds: no other container should claim it.
            *err = e == BASS_ERROR_FILEFORM || e == 0 ? BASS_ERROR_FORMAT : e;
            return nullptr;
        }
        // The WAV file's own tags before any the MPEG stream carries.
        tags.append(std::move(d->tags()));
        d->tags() = std::move(tags);
        *err = 0;
        return d;
    }

    PcmLayout layout;
    StreamInfo info;
    int e = pcm_layout(fmt, f.big_endian, &layout, &info.origres);
    if (e) {
        *err = e;
        return nullptr;
    }
    info.rate = fmt.rate;
    info.channels = fmt.channels;
    info.ctype = layout.kind == PcmLayout::FLOAT    ? BASS_CTYPE_STREAM_WAV_FLOAT
                 : layout.kind == PcmLayout::SIGNED || layout.kind == PcmLayout::UNSIGNED
                     ? BASS_CTYPE_STREAM_WAV_PCM
                     : BASS_CTYPE_STREAM_WAV + fmt.tag;
    const uint64_t frames = data_size / fmt.block_align;
    auto d = std::make_unique<PcmDecoder>(src, data_pos, frames, layout, info);
    d->tags() = std::move(tags);
    *err = 0;
    return d;
}

}  // namespace sarvel
