// The Vorbis packet decoder: stb_vorbis (Debian's libstb-dev) driven through its
// push-data interface, one packet at a time. Only vorbis_codec.cpp sees stb_vorbis; the
// rest of the Ogg decoder talks to this class.
//
// The packets handed over have been checked first (vorbis_setup.h): stb_vorbis trusts
// its headers in several places, so a setup header reaches it only once it is known to
// be within what stb_vorbis handles safely.
#ifndef SARVEL_DECODELIB_OGG_VORBIS_CODEC_H
#define SARVEL_DECODELIB_OGG_VORBIS_CODEC_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct stb_vorbis;

namespace sarvel {
namespace ogg {

// Sizes of stb_vorbis's own records, for the memory estimate of a setup header.
struct StbSizes {
    size_t decoder, codebook, floor, residue, mapping, mapping_channel;
};
StbSizes stb_sizes();

// stb_vorbis's own computation of a lookup-1 codebook's value count (it decides how many
// bits the setup parser reads, so the checker must use the very same arithmetic). The
// caller keeps (r + 2)^dims below 2^31 for the true r: stb computes powers in floating
// point and converts them to int.
int stb_lookup1_values(int entries, int dims);

class VorbisCodec {
public:
    VorbisCodec() = default;
    ~VorbisCodec();
    VorbisCodec(const VorbisCodec &) = delete;
    VorbisCodec &operator=(const VorbisCodec &) = delete;

    // The identification header (30 bytes) and the setup header, both already checked.
    // A comment header is made up here: the file's own is never parsed.
    bool open(const uint8_t *id, size_t id_len, const uint8_t *setup, size_t setup_len);

    // Forgets the previous block: the next packet decodes without overlap and returns
    // no samples of its own, as at the start of a stream.
    void reset();

    // Decodes one audio packet. Returns the frames it completed (0 for the first packet
    // after open or reset) and points *out at one buffer per channel, valid until the next
    // call; -1 when stb_vorbis rejected the packet (reset() before the next one).
    int decode(const uint8_t *packet, size_t len, float *const **out);

private:
    stb_vorbis *v_ = nullptr;
    std::vector<uint8_t> buf_;
    bool sync_pending_ = false;
};

}  // namespace ogg
}  // namespace sarvel

#endif
