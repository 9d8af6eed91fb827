// Layer III Huffman decoding: the code tables of the standard turned into multi-level
// lookup tables, built once on first use.
#ifndef SARVEL_DECODELIB_MPEG_HUFFMAN_H
#define SARVEL_DECODELIB_MPEG_HUFFMAN_H

#include <cstdint>

#include "mpeg/bitreader.h"

namespace sarvel {
namespace mpeg {

// Lookup entry: a leaf holds the bits it uses at its level (bits 0-7), y or the
// quadruple (bits 8-11) and x (bits 12-15); a link (bit 31) holds the width of the
// next level (bits 0-7) and where it starts (bits 8-30).
struct HuffLookup {
    const uint32_t *lut = nullptr;
    int first_bits = 0;
    int linbits = 0;
};

// The table for table_select 0..31 and the quadruple table A (32). nullptr for the
// tables the standard leaves undefined (4 and 14); table 0 has lut == nullptr and
// decodes every pair to zero without reading bits.
const HuffLookup *huff_table(int n);

// Decodes one word; the caller has called br.fill() (a word is at most 19 bits).
inline uint32_t huff_decode_nc(const HuffLookup &t, BitReader &br) {
    int nb = t.first_bits;
    uint32_t e = t.lut[br.peek_nc(nb)];
    while (e & 0x80000000u) {
        br.skip_nc(nb);
        nb = (int)(e & 0xFF);
        e = t.lut[((e >> 8) & 0x7FFFFF) + br.peek_nc(nb)];
    }
    br.skip_nc((int)(e & 0xFF));
    return e >> 8;  // x << 4 | y, or the quadruple vwxy
}

inline uint32_t huff_decode(const HuffLookup &t, BitReader &br) {
    br.fill();
    return huff_decode_nc(t, br);
}

// For tests: the code words of table n (1..16, 24, or 32 for quadruple table A) as
// lengths; returns how many there are (0 for none).
int huff_code_lengths(int n, const uint8_t **lengths, const uint16_t **codes);

}  // namespace mpeg
}  // namespace sarvel

#endif
