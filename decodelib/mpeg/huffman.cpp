/*
 * Expands the code lists of the included tables into lookup tables that consume several bits per
 * step. The first call to huff_table builds every table, and later calls only hand out pointers
 * into that one shared set. Each build starts with a level of at most 10 bits and recurses for
 * longer codes, so a 19-bit code is read as 10, 6 and 3 bits.
 */
#include "mpeg/huffman.h"

#include <algorithm>
#include <vector>

namespace sarvel {
namespace mpeg {

namespace {

#include "mpeg/huffman_codes.inc"

struct Source {
    const uint16_t *codes;
    const uint8_t *lens;
    int count;  // entries; the table is side x side with side = sqrt(count)
    // 0 marks the quadruple table, whose index is itself the decoded value.
    int side;
};

// Numbers that borrow another table's codes, such as 17, end in the empty default, so the caller
// must map them first.
Source source_for(int n) {
    switch (n) {
    case 1: return {c1, l1, 4, 2};
    case 2: return {c2, l2, 9, 3};
    case 3: return {c3, l3, 9, 3};
    case 5: return {c5, l5, 16, 4};
    case 6: return {c6, l6, 16, 4};
    case 7: return {c7, l7, 36, 6};
    case 8: return {c8, l8, 36, 6};
    case 9: return {c9, l9, 36, 6};
    case 10: return {c10, l10, 64, 8};
    case 11: return {c11, l11, 64, 8};
    case 12: return {c12, l12, 64, 8};
    case 13: return {c13, l13, 256, 16};
    case 15: return {c15, l15, 256, 16};
    case 16: return {c16, l16, 256, 16};
    case 24: return {c24, l24, 256, 16};
    case 32: return {cA, lA, 16, 0};
    default: return {nullptr, nullptr, 0, 0};
    }
}

struct Code {
    uint32_t code;
    int len;
    uint32_t value;
};

// Fills lut[base .. base + 2^bits) for the codes that share the `used` bits already
// consumed; longer codes go to further levels appended at the end of lut.
void build_level(std::vector<uint32_t> &lut, size_t base, int bits, int used, const std::vector<Code> &codes) {
    const uint32_t size = 1u << bits;
    std::vector<std::vector<Code>> longer(size);
    for (const Code &c : codes) {
        int rest = c.len - used;  // bits of this code below the consumed prefix
        uint32_t tail = c.code & ((1u << rest) - 1);
        if (rest <= bits) {
            // A short code owns every entry that begins with it: the 3-bit code 101 in a 10-bit
            // level fills entries 640 to 767.
            uint32_t first = tail << (bits - rest);
            for (uint32_t i = 0; i < (1u << (bits - rest)); i++)
                lut[base + first + i] = (uint32_t)rest | c.value << 8;
        } else {
            // Grouped by the bits this level will consume, so that each group becomes one
            // sub-table.
            longer[tail >> (rest - bits)].push_back(c);
        }
    }
    for (uint32_t i = 0; i < size; i++) {
        if (longer[i].empty()) continue;
        int maxrest = 0;
        for (const Code &c : longer[i]) maxrest = std::max(maxrest, c.len - used - bits);
        int sub = std::min(maxrest, 6);
        // Positions are kept as indexes because the resize may move the storage.
        size_t at = lut.size();
        // Unused entries of an incomplete code consume the level and read as zero.
        lut.resize(at + ((size_t)1 << sub), (uint32_t)sub);
        lut[base + i] = 0x80000000u | (uint32_t)at << 8 | (uint32_t)sub;
        build_level(lut, at, sub, used + bits, longer[i]);
    }
}

struct Tables {
    std::vector<uint32_t> storage[33];
    HuffLookup t[33];
    bool defined[33];

    Tables() {
        static const int kLinbits[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
        for (int n = 0; n < 33; n++) {
            defined[n] = !(n == 4 || n == 14);
            // Tables 16 to 23 share one set of codes and 24 to 31 another; only linbits tells them
            // apart.
            int src = n >= 24 && n < 32 ? 24 : n >= 16 && n < 24 ? 16 : n;
            Source s = source_for(src);
            if (!s.codes) continue;
            std::vector<Code> codes;
            int maxlen = 0;
            for (int i = 0; i < s.count; i++) {
                // Packs x and y into four bits each: with side 16, index 18 becomes 0x12.
                uint32_t value = s.side ? (uint32_t)((i / s.side) << 4 | (i % s.side)) : (uint32_t)i;
                codes.push_back({s.codes[i], s.lens[i], value});
                maxlen = std::max(maxlen, (int)s.lens[i]);
            }
            int first = std::min(maxlen, 10);
            storage[n].assign((size_t)1 << first, (uint32_t)first);
            build_level(storage[n], 0, first, 0, codes);
            // Taken only after build_level has finished, since its growth of the vector would
            // leave an earlier pointer dangling.
            t[n].lut = storage[n].data();
            t[n].first_bits = first;
            t[n].linbits = n < 32 ? kLinbits[n] : 0;
        }
    }
};

const Tables &tables() {
    // A function-local static is initialised once even when threads race here, and the tables then
    // stay unchanged.
    static const Tables t;
    return t;
}

}  // namespace

const HuffLookup *huff_table(int n) {
    if (n < 0 || n > 32) return nullptr;
    const Tables &t = tables();
    // Table 0 counts as defined although its lut is null, so callers must check lut before
    // decoding with it.
    return t.defined[n] ? &t.t[n] : nullptr;
}

int huff_code_lengths(int n, const uint8_t **lengths, const uint16_t **codes) {
    Source s = source_for(n);
    *lengths = s.lens;
    *codes = s.codes;
    return s.count;
}

}  // namespace mpeg
}  // namespace sarvel
