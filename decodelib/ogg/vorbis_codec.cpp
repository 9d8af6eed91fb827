// The one translation unit that compiles stb_vorbis, and the adapter around it.
//
// How stb_vorbis is used:
// - Push-data mode only (STB_VORBIS_NO_PULLDATA_API): the Ogg layer of this library reads
//   the file, checks every page's CRC and serial number, rebuilds packets, and hands
//   stb_vorbis one packet at a time, wrapped in a page made here. stb_vorbis so never sees
//   the file's own pages, granule positions or comment header; position keeping, trimming
//   and seeking are done by the caller.
// - Its consistency checks (assert) stay on in every build, NDEBUG or not: hostile input is
//   stopped before it reaches them (see vorbis_setup.cpp), and were one ever reached, a
//   stop there is better than carrying on with a broken invariant.
// - Its warnings are silenced here and nowhere else; its symbols are hidden, so that
//   libbass.so does not export them.
#include "ogg/vorbis_codec.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "ogg/ogg_pages.h"

// System headers that stb_vorbis includes, before NDEBUG is touched.
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#if defined(__MINGW32__)
#include <malloc.h>
#elif defined(__linux__)
#include <alloca.h>
#endif

#ifdef NDEBUG
#undef NDEBUG
#endif
#include <assert.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-value"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wattributes"
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wunknown-warning-option"
#pragma GCC diagnostic ignored "-Wcomma"
#pragma GCC diagnostic ignored "-Wshorten-64-to-32"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#else
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wmisleading-indentation"
#pragma GCC diagnostic ignored "-Wclass-memaccess"
#endif
#ifndef _WIN32
#pragma GCC visibility push(hidden)
#endif

// stb_vorbis 1.22 decodes residue format 2 (all channels of a submap interleaved into one
// vector) as if every submap had two channels: it clamps the vector to 2 * n values
// instead of channels * n (decode_residue, "actual_size = rtype == 2 ? n*2 : n"). Every
// 5.1 file from the reference encoder, whose five main channels share one format-2 residue,
// decodes to noise. The call is routed to the overload below, and stb_vorbis's code stays
// as Debian ships it: through the macro, its one call site passes an extra tag argument,
// which selects the overload declared here, while its own definition gets an unused
// parameter of another type and stays reachable for formats 0 and 1. (Format 2 so never
// reaches stb_vorbis's deinterleaving decoder either.)
struct SarvelResidueTag {};
static void decode_residue(struct stb_vorbis *f, float *residue_buffers[], int ch, int n, int rn,
                           unsigned char *do_not_decode, SarvelResidueTag);
#define decode_residue(f, buffers, ch, n, rn, skip) decode_residue(f, buffers, ch, n, rn, skip, SarvelResidueTag())

#define STB_VORBIS_NO_PULLDATA_API
// The header's path comes from the build (decodelib/CMakeLists.txt), which checks that it
// is the version this routing was written for.
#include SARVEL_STB_VORBIS_H

#undef decode_residue

// stb_vorbis's own residue decoder, as it is.
static void stb_decode_residue(vorb *f, float *buffers[], int ch, int n, int rn, uint8 *skip) {
    decode_residue(f, buffers, ch, n, rn, skip, static_cast<SarvelResidueTag (*)()>(nullptr));
}

// Format 2 is format 1 applied to one vector of ch * n values, channel c's value i at
// i * ch + c (Vorbis I, 8.6.4): so it is decoded as format 1 over such a vector, with the
// vector's true length, and then split into the channels.
static void decode_residue(struct stb_vorbis *f, float *residue_buffers[], int ch, int n, int rn,
                           unsigned char *do_not_decode, SarvelResidueTag) {
    if (f->residue_types[rn] != 2) {
        stb_decode_residue(f, residue_buffers, ch, n, rn, do_not_decode);
        return;
    }
    int j = 0;
    while (j < ch && do_not_decode[j]) j++;
    if (j == ch) return;  // no channel of the submap is used: nothing is coded
    const size_t len = size_t(n) * size_t(ch);
    float *inter = static_cast<float *>(malloc(len * sizeof(float)));
    if (!inter) {
        for (int c = 0; c < ch; c++)
            if (residue_buffers[c]) memset(residue_buffers[c], 0, sizeof(float) * size_t(n));
        return;
    }
    float *one[1] = {inter};
    uint8 decode_one[1] = {0};
    f->residue_types[rn] = 1;
    stb_decode_residue(f, one, 1, int(len), rn, decode_one);
    f->residue_types[rn] = 2;
    for (int c = 0; c < ch; c++) {
        float *out = residue_buffers[c];
        if (!out) continue;
        for (int i = 0; i < n; i++) out[i] = inter[size_t(i) * size_t(ch) + size_t(c)];
    }
    free(inter);
}

#ifndef _WIN32
#pragma GCC visibility pop
#endif
#pragma GCC diagnostic pop

namespace sarvel {
namespace ogg {

namespace {

// stb_vorbis fills a global CRC table whenever it reads a setup header, and reads it while
// looking for a page after a reset; streams on other threads must not do both at once.
std::mutex g_stb_tables;

constexpr size_t kPageHeader = 27;

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Appends Ogg pages that carry `count` packets, in order, as one sequence of lacing values
// split into pages of at most 255. stb_vorbis checks neither CRC nor serial number on these
// pages (only on the one it resynchronises on), so both stay 0.
struct Chunk {
    const uint8_t *p;
    size_t n;
};
void append_pages(std::vector<uint8_t> *out, const Chunk *chunks, size_t count, uint8_t first_flags,
                  uint64_t granule) {
    std::vector<uint8_t> lacing;
    for (size_t i = 0; i < count; i++) {
        lacing.insert(lacing.end(), chunks[i].n / 255, uint8_t(255));
        lacing.push_back(uint8_t(chunks[i].n % 255));
    }
    size_t chunk = 0, chunk_off = 0;
    for (size_t li = 0; li < lacing.size();) {
        const size_t k = std::min<size_t>(255, lacing.size() - li);
        const size_t at = out->size();
        out->resize(at + kPageHeader + k);
        uint8_t *h = out->data() + at;
        std::memcpy(h, "OggS", 4);
        h[4] = 0;
        h[5] = uint8_t((li == 0 ? first_flags : 0) | (li > 0 && lacing[li - 1] == 255 ? kFlagContinued : 0));
        put32(h + 6, uint32_t(granule));
        put32(h + 10, uint32_t(granule >> 32));
        put32(h + 14, 0);
        put32(h + 18, 0);
        put32(h + 22, 0);
        h[26] = uint8_t(k);
        size_t body = 0;
        for (size_t j = 0; j < k; j++) {
            h[kPageHeader + j] = lacing[li + j];
            body += lacing[li + j];
        }
        while (body > 0) {
            if (chunk_off == chunks[chunk].n) {
                chunk++, chunk_off = 0;
                continue;
            }
            const size_t take = std::min(body, chunks[chunk].n - chunk_off);
            out->insert(out->end(), chunks[chunk].p + chunk_off, chunks[chunk].p + chunk_off + take);
            chunk_off += take;
            body -= take;
        }
        li += k;
    }
}

// An empty page with a valid CRC and no granule: what stb_vorbis locks onto after a flush.
void append_sync_page(std::vector<uint8_t> *out) {
    uint8_t h[kPageHeader] = {'O', 'g', 'g', 'S', 0, 0};
    std::memset(h + 6, 0xFF, 8);
    put32(h + 22, crc32(h, kPageHeader));
    out->insert(out->end(), h, h + kPageHeader);
}

// A comment header with no vendor string and no comments.
const uint8_t kEmptyComment[16] = {3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1};

}  // namespace

StbSizes stb_sizes() {
    return {sizeof(stb_vorbis), sizeof(Codebook), sizeof(Floor), sizeof(Residue), sizeof(Mapping),
            sizeof(MappingChannel)};
}

int stb_lookup1_values(int entries, int dims) { return lookup1_values(entries, dims); }

VorbisCodec::~VorbisCodec() { stb_vorbis_close(v_); }

bool VorbisCodec::open(const uint8_t *id, size_t id_len, const uint8_t *setup, size_t setup_len) {
    if (v_ || id_len != 30 || setup_len > size_t(INT_MAX) / 2) return false;
    buf_.clear();
    const Chunk first[] = {{id, id_len}};
    append_pages(&buf_, first, 1, kFlagBos, 0);
    const Chunk rest[] = {{kEmptyComment, sizeof kEmptyComment}, {setup, setup_len}};
    append_pages(&buf_, rest, 2, 0, 0);
    int used = 0, err = 0;
    {
        std::lock_guard<std::mutex> g(g_stb_tables);
        v_ = stb_vorbis_open_pushdata(buf_.data(), int(buf_.size()), &used, &err, nullptr);
    }
    if (!v_) return false;
    reset();
    return true;
}

void VorbisCodec::reset() {
    if (!v_) return;
    stb_vorbis_flush_pushdata(v_);
    // After a flush stb_vorbis decodes nothing until it has found a whole page with a good
    // CRC, and then starts with the packet after that page; the sync page is that page.
    sync_pending_ = true;
}

int VorbisCodec::decode(const uint8_t *packet, size_t len, float *const **out) {
    if (!v_ || len > size_t(INT_MAX) / 2) return -1;
    buf_.clear();
    size_t skip = 0;
    if (sync_pending_) {
        append_sync_page(&buf_);
        skip = buf_.size();
    }
    const Chunk c[] = {{packet, len}};
    append_pages(&buf_, c, 1, 0, ~uint64_t(0));

    int channels = 0, samples = 0;
    float **output = nullptr;
    if (sync_pending_) {
        int used;
        {
            std::lock_guard<std::mutex> g(g_stb_tables);
            used = stb_vorbis_decode_frame_pushdata(v_, buf_.data(), int(buf_.size()), &channels, &output, &samples);
        }
        if (used != int(skip)) {
            reset();
            return -1;
        }
        sync_pending_ = false;
    }
    const int want = int(buf_.size() - skip);
    const int used = stb_vorbis_decode_frame_pushdata(v_, buf_.data() + skip, want, &channels, &output, &samples);
    stb_vorbis_get_error(v_);
    if (used != want || samples < 0) {
        // stb_vorbis has flushed itself (or would need data it cannot have): start over.
        reset();
        return -1;
    }
    *out = output;
    return samples;
}

}  // namespace ogg
}  // namespace sarvel
