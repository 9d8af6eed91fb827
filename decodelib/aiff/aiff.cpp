// AIFF and AIFF-C: big-endian chunks ("FORM" size "AIFF"/"AIFC"), a COMM chunk with the
// sample format and an 80-bit extended sample rate, and the samples in SSND.
//
// Sample layouts: big-endian signed integers of 1 to 32 bits left-justified in whole
// bytes (AIFF, and AIFC NONE/twos/in24/in32), little-endian ones (sowt, 23ni, 42ni),
// unsigned 8-bit (raw), big-endian IEEE float (fl32/FL32, fl64/FL64) and G.711
// (ulaw/alaw). Other AIFC codecs are refused with BASS_ERROR_CODEC.
//
// Choices:
// - The frame count comes from the SSND chunk's size, as reference readers take it: a
//   COMM numSampleFrames that disagrees with a complete SSND chunk is not trusted. When
//   the SSND chunk runs past the end of the file (a truncated file), the frames are
//   those of COMM, clamped to the whole frames present.
// - Rates are reported in whole Hz, rounded to nearest; a rate that rounds to 0 Hz, or
//   is above kMaxRate, negative, infinite or NaN, is refused.
// - COMM with a zero frame count and no SSND chunk is a valid empty stream; a file that
//   promises frames but has no SSND is refused.
// - An AIFC COMM too short to hold a compression type is read as uncompressed.
// - The chunk walk's own leniency is in core/chunks.h.
//
// Tags: the "ID3 " chunk's ID3v2 tag first, then the text chunks in the file's order (NAME,
// AUTH, "(c) ", ANNO, and the comments of COMT), wherever they stand; the chunks after the
// sound data are walked for them too. The text is UTF-8 when it is well-formed UTF-8 (sox
// writes what it is given), else Latin-1.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/chunks.h"
#include "core/decoder.h"
#include "core/pcm.h"
#include "core/pcm_decoder.h"
#include "decoder_api.h"
#include "tags/id3v2.h"
#include "tags/chunk_text.h"

namespace sarvel {

namespace {

// The 80-bit IEEE 754 extended value: sign, 15-bit exponent biased by 16383, 64-bit
// mantissa with an explicit integer bit. Returns a negative number for values that are
// no sample rate (negative, zero, infinite, NaN).
double extended_to_double(const uint8_t *e) {
    const bool negative = e[0] & 0x80;
    const int exponent = (e[0] & 0x7F) << 8 | e[1];
    const uint64_t mantissa = uint64_t(be32(e + 2)) << 32 | be32(e + 6);
    if (negative || exponent == 0x7FFF || mantissa == 0) return -1.0;
    // value = mantissa * 2^(exponent - 16383 - 63); ldexp saturates to inf or 0.
    return std::ldexp(double(mantissa), exponent - 16383 - 63);
}

struct Comm {
    bool found = false;
    uint16_t channels = 0;
    uint32_t frames = 0;
    int16_t bits = 0;
    double rate = 0;
    char compression[4] = {'N', 'O', 'N', 'E'};
};

// Maps the COMM description to a layout. Returns 0 or a BASS_ERROR_*.
int layout_for(const Comm &c, PcmLayout *l, uint32_t *origres) {
    const char *t = c.compression;
    auto is = [t](const char *id) { return std::memcmp(t, id, 4) == 0; };
    const bool integer_bits_ok = c.bits >= 1 && c.bits <= 32;
    const unsigned container = integer_bits_ok ? unsigned(c.bits + 7) / 8 : 0;

    if (is("NONE") || is("twos") || is("sowt")) {
        if (!integer_bits_ok) return BASS_ERROR_FORMAT;
        l->kind = PcmLayout::SIGNED;
        l->bytes = container;
        l->big_endian = !is("sowt");
        *origres = uint32_t(c.bits);
    } else if (is("raw ")) {
        if (!integer_bits_ok) return BASS_ERROR_FORMAT;
        l->kind = PcmLayout::UNSIGNED;
        l->bytes = container;
        l->big_endian = true;
        *origres = uint32_t(c.bits);
    } else if (is("in24") || is("in32") || is("42ni") || is("23ni")) {
        l->kind = PcmLayout::SIGNED;
        l->bytes = (is("in24") || is("42ni")) ? 3 : 4;
        l->big_endian = t[0] == 'i';
        *origres = l->bytes * 8;
    } else if (is("fl32") || is("FL32") || is("fl64") || is("FL64")) {
        l->kind = PcmLayout::FLOAT;
        l->bytes = t[2] == '3' ? 4 : 8;
        l->big_endian = true;
        *origres = l->bytes * 8;
    } else if (is("ulaw") || is("ULAW") || is("alaw") || is("ALAW")) {
        l->kind = (t[0] == 'u' || t[0] == 'U') ? PcmLayout::ULAW : PcmLayout::ALAW;
        l->bytes = 1;
        l->big_endian = true;
        *origres = 16;  // what the companded values expand to
    } else {
        return BASS_ERROR_CODEC;
    }
    return 0;
}

struct TextChunk {
    const char *id;
    const char *key;
};

const TextChunk kTextChunks[] = {
    {"NAME", "TITLE"}, {"AUTH", "ARTIST"}, {"(c) ", "COPYRIGHT"}, {"ANNO", "COMMENT"},
};

// COMT: a count, then comments of a time stamp, a marker id, a length and the text,
// each padded to an even length. Read as far as the chunk's bytes go.
void read_comments(Source &src, const Chunk &c, TagList &out) {
    std::vector<uint8_t> b(size_t(c.present() < kMaxTextChunk ? c.present() : kMaxTextChunk));
    if (b.size() < 2 || !read_exact(src, c.body, b.data(), b.size())) return;
    const unsigned count = be16(b.data());
    size_t at = 2;
    for (unsigned i = 0; i < count && out.items().size() < kMaxChunkItems && b.size() - at >= 8; i++) {
        const size_t len = be16(&b[at + 6]);
        at += 8;
        const size_t have = len < b.size() - at ? len : b.size() - at;
        out.add_text(TagOrigin::Aiff, "COMMENT", chunk_text(&b[at], have));
        if (len > have) break;
        at += len + (len & 1);
        if (at > b.size()) break;
    }
}

}  // namespace

std::unique_ptr<Decoder> open_aiff(Source &src, const OpenOptions &, int *err) {
    uint8_t h[12];
    if (!read_exact(src, 0, h, 12) || std::memcmp(h, "FORM", 4) != 0 ||
        (std::memcmp(h + 8, "AIFF", 4) != 0 && std::memcmp(h + 8, "AIFC", 4) != 0)) {
        *err = BASS_ERROR_FILEFORM;
        return nullptr;
    }
    const bool aifc = h[11] == 'C';

    Comm comm;
    bool have_ssnd = false;
    uint64_t ssnd_pos = 0, ssnd_bytes = 0;
    bool ssnd_complete = false;

    TagList tags;
    std::vector<Chunk> text_chunks;  // read after the walk, as one tag
    bool have_id3 = false;

    ChunkWalker walk(src, ByteOrder{true});
    while (Chunk *c = walk.next()) {
        // A damaged tag chunk must not hide the audio after it; the format chunk is no tag.
        if (!have_ssnd && !c->is("SSND") && !c->is("COMM")) walk.end_at("SSND");
        if (c->is("COMM") && !comm.found) {
            uint8_t b[22];
            if (c->size < 18 || c->avail < 18 || !read_exact(src, c->body, b, 18)) {
                *err = BASS_ERROR_FORMAT;
                return nullptr;
            }
            comm.found = true;
            comm.channels = be16(b);
            comm.frames = be32(b + 2);
            comm.bits = int16_t(be16(b + 6));
            comm.rate = extended_to_double(b + 8);
            if (aifc && c->size >= 22 && c->avail >= 22) {
                if (!read_exact(src, c->body + 18, b + 18, 4)) {
                    *err = BASS_ERROR_FORMAT;
                    return nullptr;
                }
                std::memcpy(comm.compression, b + 18, 4);
            }
        } else if (c->is("SSND") && !have_ssnd) {
            // offset: bytes of block-alignment padding before the first sample.
            uint8_t b[8];
            if (c->size >= 8 && c->avail >= 8 && read_exact(src, c->body, b, 8)) {
                const uint64_t offset = be32(b);
                have_ssnd = true;
                ssnd_complete = c->size <= c->avail;
                const uint64_t bytes = c->present() - 8;
                ssnd_pos = c->body + 8 + offset;
                ssnd_bytes = offset < bytes ? bytes - offset : 0;
            }
        } else if ((c->is("ID3 ") || c->is("id3 ")) && !have_id3) {
            have_id3 = true;
            read_id3v2(src, c->body, c->present(), tags);
        } else if (text_chunks.size() < kMaxChunkItems) {
            if (c->is("COMT") || std::any_of(std::begin(kTextChunks), std::end(kTextChunks),
                                             [&](const TextChunk &t) { return c->is(t.id); }))
                text_chunks.push_back(*c);
        }
    }
    tags.read_tag([&] {
        for (const Chunk &c : text_chunks) {
            if (tags.items().size() >= kMaxChunkItems) break;
            if (c.is("COMT")) read_comments(src, c, tags);
            for (const TextChunk &t : kTextChunks)
                if (c.is(t.id)) tags.add_text(TagOrigin::Aiff, t.key, read_chunk_text(src, c.body, c.present()));
        }
    });

    if (!comm.found) {
        *err = BASS_ERROR_FORMAT;
        return nullptr;
    }
    if (comm.channels == 0 || comm.channels > kMaxChannels) {
        *err = BASS_ERROR_FORMAT;
        return nullptr;
    }
    if (!(comm.rate >= 0.5 && comm.rate < double(kMaxRate) + 0.5)) {
        *err = BASS_ERROR_FORMAT;
        return nullptr;
    }
    PcmLayout layout;
    StreamInfo info;
    int e = layout_for(comm, &layout, &info.origres);
    if (e) {
        *err = e;
        return nullptr;
    }
    info.rate = uint32_t(std::lround(comm.rate));
    info.channels = comm.channels;
    info.ctype = BASS_CTYPE_STREAM_AIFF;

    const uint64_t frame_bytes = uint64_t(layout.bytes) * comm.channels;
    uint64_t frames = 0;
    if (have_ssnd) {
        frames = ssnd_bytes / frame_bytes;
        if (!ssnd_complete && comm.frames < frames) frames = comm.frames;
    } else if (comm.frames != 0) {
        *err = BASS_ERROR_FORMAT;
        return nullptr;
    }
    auto d = std::make_unique<PcmDecoder>(src, ssnd_pos, frames, layout, info);
    d->tags() = std::move(tags);
    *err = 0;
    return d;
}

}  // namespace sarvel
