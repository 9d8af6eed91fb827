// Vorbis headers, read and checked before stb_vorbis sees them, and the shape of each
// audio packet's block (which the position arithmetic needs and stb_vorbis does not tell).
//
// The setup header is walked field by field exactly as stb_vorbis will read it, so that
// what is checked here is what it parses. Refused, before stb_vorbis allocates anything:
// - anything the Vorbis I format forbids, or a header that ends early (stb_vorbis
//   would read the missing bits as zeros and carry on);
// - values for which stb_vorbis's own arithmetic overflows: codebook sizes whose product
//   does not fit in an int, lookup-1 value counts whose floating-point powers leave the
//   int range, a 31-bit code in a book of up to 8 entries (its linear search's mask),
//   Huffman length lists on which its code builder would assert;
// - tables larger than the header justifies: stb_vorbis's allocations for a setup header
//   are estimated from its own formulas and must stay within kFixedBudget plus
//   kBytesPerSetupByte for every byte of the header (real encoders need 15 to 70);
// - a per-packet scratch area (stb_vorbis takes it from the stack) above kMaxStack.
#ifndef SARVEL_DECODELIB_OGG_VORBIS_SETUP_H
#define SARVEL_DECODELIB_OGG_VORBIS_SETUP_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sarvel {
namespace ogg {

// Channel counts above 16 are refused: stb_vorbis keeps per-channel state in arrays of 16.
constexpr uint32_t kMaxVorbisChannels = 16;

struct VorbisId {
    uint32_t channels = 0;
    uint32_t rate = 0;
    int bs0 = 0, bs1 = 0;  // short and long block sizes
};

// The identification header: 0, or BASS_ERROR_FORMAT when it is damaged or out of range
// (no channels or too many, rate 0 or above the library's limit, block size exponents
// outside 6..13 or short above long, version not 0, framing bit missing).
int parse_id_header(const uint8_t *p, size_t n, VorbisId *id);

// True for the first bytes of a comment header ("\x03vorbis").
bool is_comment_header(const uint8_t *p, size_t n);

struct VorbisSetup {
    int mode_count = 0;
    int mode_bits = 0;        // bits of the mode number in each audio packet
    bool long_mode[64] = {};  // block flag of each mode
    uint64_t memory = 0;      // estimate of stb_vorbis's tables, bytes
    uint64_t stack = 0;       // its per-packet scratch, bytes
};

constexpr uint64_t kFixedBudget = uint64_t(2) << 20;
constexpr uint64_t kBytesPerSetupByte = 128;
constexpr uint64_t kMaxStack = uint64_t(128) << 10;
constexpr size_t kMaxSetupBytes = size_t(256) << 10;

// The setup header: 0; BASS_ERROR_FORMAT when damaged or unsupported (floor type 0, which
// stb_vorbis does not decode); BASS_ERROR_MEM when its tables exceed the budget above.
int check_setup_header(const uint8_t *p, size_t n, const VorbisId &id, VorbisSetup *setup);

struct BlockShape {
    bool audio = false;  // false: not an audio packet, or a mode that does not exist
    int mode = 0;
    bool is_long = false;
    bool prev_long = false, next_long = false;  // window flags (long blocks only)
    int n = 0;     // block size
    // Samples of this block after its centre that no overlap touches (a long block before
    // a short one): stb_vorbis returns them with this packet, the Vorbis I format counts
    // them with the next one.
    int tail = 0;
};

// The block of an audio packet, read as stb_vorbis reads it (missing bits are 0).
BlockShape block_shape(const VorbisId &id, const VorbisSetup &setup, const uint8_t *p, size_t n);

// A packet that decodes to silence in a block of the same size as `s`, whose right half
// overlaps `s` exactly. Decoded just before `s` after a reset, it lets s's own samples
// from its centre on come out as in a straight decode, even for the first packet of a
// stream, whose output stb_vorbis would otherwise discard whole.
void make_primer(const VorbisId &id, const VorbisSetup &setup, const BlockShape &s, std::vector<uint8_t> *out);

}  // namespace ogg
}  // namespace sarvel

#endif
