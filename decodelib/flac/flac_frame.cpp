/*
 * Turns FLAC frames into integer samples, stored one channel after another. A caller parses the
 * stream info, then a frame header checked against it, and hands that header with the same bytes
 * to the decoder. Each subframe is read into a 64-bit work buffer, where residuals become samples
 * in place. Stereo is undone and the output written only after the frame's CRC-16 has matched.
 * Malformed input is answered by false or a status, with separate statuses for bytes that run out
 * and for damage.
 */
#include "flac/flac_frame.h"

#include <algorithm>

#include "mpeg/bitreader.h"

namespace sarvel {
namespace flac {

namespace {

using mpeg::BitReader;

// crc16[k][b]: the CRC-16 of byte b followed by k zero bytes, so that eight bytes go
// through in one step (the CRC of every frame's bytes is a sixth of the decode time with
// one table).
struct CrcTables {
    uint8_t crc8[256];
    uint16_t crc16[8][256];
    CrcTables() {
        // Both CRCs take the high bit first, so byte i enters the 16-bit register at its top and
        // the eight steps shift it out there.
        for (int i = 0; i < 256; i++) {
            uint8_t c8 = uint8_t(i);
            uint16_t c16 = uint16_t(i << 8);
            for (int b = 0; b < 8; b++) {
                c8 = uint8_t(c8 & 0x80 ? (c8 << 1) ^ 0x07 : c8 << 1);
                c16 = uint16_t(c16 & 0x8000 ? (c16 << 1) ^ 0x8005 : c16 << 1);
            }
            crc8[i] = c8;
            crc16[0][i] = c16;
        }
        for (int k = 1; k < 8; k++)
            for (int i = 0; i < 256; i++) {
                const uint16_t c = crc16[k - 1][i];
                // Feeding one more zero byte to the entry of table k - 1 gives the entry of table
                // k, so the tables must be filled in rising k.
                crc16[k][i] = uint16_t(c << 8 ^ crc16[0][c >> 8]);
            }
    }
};

// Built on first use; the language makes the initialisation of a local static happen once, even
// when several threads arrive together.
const CrcTables &tables() {
    static const CrcTables t;
    return t;
}

uint8_t crc8(const uint8_t *p, size_t n) {
    const CrcTables &t = tables();
    uint8_t c = 0;
    for (size_t i = 0; i < n; i++) c = t.crc8[c ^ p[i]];
    return c;
}

// Sign-extends the low n bits (1..33) of v.
inline int64_t sign_extend(uint64_t v, int n) {
    // Flipping the sign bit and subtracting its weight maps the upper half to negatives. With n =
    // 5, 31 becomes 15 - 16 = -1 and 15 becomes 31 - 16 = 15.
    const uint64_t m = uint64_t(1) << (n - 1);
    return int64_t((v ^ m) - m);
}

// n bits (0..33) as a signed value.
inline int64_t get_signed(BitReader &br, int n) {
    if (n == 0) return 0;
    if (n <= 32) return sign_extend(br.get(n), n);
    // Only the 33-bit side channel of 32-bit audio gets here: its top bit is read first, then the
    // other 32.
    const uint64_t hi = br.get(n - 32);
    return sign_extend(hi << 32 | br.get(32), n);
}

// A sample of `bits` bits (1..33) is in range; predictions that leave it are damage, and
// checking each keeps the arithmetic of crafted streams far from overflow.
inline bool in_range(int64_t v, int bits) {
    // One unsigned comparison covers both limits. For 16 bits, 32767 gives 65535, which shifts to
    // 0; 32768 gives 65536, which leaves 1; -32769 gives -1, which is huge as unsigned.
    return uint64_t(v + (int64_t(1) << (bits - 1))) >> bits == 0;
}

// Residual: partitioned Rice coding, 4-bit (method 0) or 5-bit (method 1) parameters.
// Fills res[order .. block) with the residual values.
bool read_residual(BitReader &br, uint32_t block, uint32_t order, int64_t *res) {
    const uint32_t method = br.get(2);
    if (method > 1) return false;
    const int param_bits = method == 0 ? 4 : 5;
    const uint32_t escape = method == 0 ? 15 : 31;
    const uint32_t porder = br.get(4);
    // The block must divide evenly into 2^porder partitions. The warm-up samples count as part of
    // the first one, so it holds psize - order residuals: a block of 4096 with porder 3 and order
    // 8 has 504 there and 512 in each other partition.
    if ((block >> porder) << porder != block) return false;
    const uint32_t psize = block >> porder;
    if (psize < order) return false;
    uint32_t i = order;
    for (uint32_t part = 0; part < (1u << porder); part++) {
        const uint32_t end = psize * (part + 1);
        const uint32_t k = br.get(param_bits);
        if (k == escape) {
            // An escaped partition stores plain signed values of n bits; n = 0 takes no bits and
            // makes them all zero.
            const int n = int(br.get(5));
            for (; i < end; i++) res[i] = get_signed(br, n);
            continue;
        }
        for (; i < end; i++) {
            br.fill();
            uint32_t v = br.peek_nc(32);
            // The quotient is the count of zero bits before the first 1. It is kept in 64 bits
            // because a run may span several 32-bit peeks.
            uint64_t q = 0;
            while (v == 0) {
                // A run of zeros longer than any residual: past the end of the data, or damage.
                if (br.overrun() || q > 0xFFFFFFFFu) return false;
                br.skip_nc(32);
                q += 32;
                br.fill();
                v = br.peek_nc(32);
            }
            const int z = __builtin_clz(v);
            br.skip_nc(z + 1);
            q += uint64_t(z);
            // The fill left at least 56 bits (a refill that starts from 56 adds no byte):
            // the low bits are mostly still in the cache.
            const uint32_t low = z + 1 + int(k) <= 56 ? br.get_nc(int(k)) : br.get(int(k));
            const uint64_t u = q << k | low;
            // A folded residual has 32 bits.
            if (u > 0xFFFFFFFFu) return false;
            // Undoes the folding of signs into the low bit: even u is u / 2, odd u is -(u + 1) /
            // 2. With k = 3, quotient 2 and low bits 5, u is 21 and the residual -11.
            res[i] = int64_t(u >> 1) ^ -int64_t(u & 1);
        }
    }
    return !br.overrun();
}

// On entry s holds warm-up samples, then residuals; each residual is replaced by its sample, which
// later predictions use. The orders extrapolate a polynomial: for order 2, samples 10 and 13
// predict 16.
bool fixed_predict(int64_t *s, uint32_t block, uint32_t order, int bits) {
    for (uint32_t i = order; i < block; i++) {
        int64_t p = 0;
        switch (order) {
            case 0: p = 0; break;
            case 1: p = s[i - 1]; break;
            case 2: p = 2 * s[i - 1] - s[i - 2]; break;
            case 3: p = 3 * s[i - 1] - 3 * s[i - 2] + s[i - 3]; break;
            default: p = 4 * s[i - 1] - 6 * s[i - 2] + 4 * s[i - 3] - s[i - 4]; break;
        }
        s[i] += p;
        if (!in_range(s[i], bits)) return false;
    }
    return true;
}

bool lpc_predict(int64_t *s, uint32_t block, uint32_t order, const int32_t *coef, int shift, int bits) {
    for (uint32_t i = order; i < block; i++) {
        int64_t sum = 0;
        const int64_t *h = s + i;
        // coef[0] belongs to the newest sample. With up to 32 coefficients of 15 bits and samples
        // of at most 33 bits, the sum stays within about 2^51.
        for (uint32_t j = 0; j < order; j++) sum += int64_t(coef[j]) * h[-1 - int64_t(j)];
        // The shift rounds towards minus infinity, as the encoder's prediction does: -3 >> 1 is
        // -2. A division would round to -1 and every later sample would drift.
        s[i] += sum >> shift;
        if (!in_range(s[i], bits)) return false;
    }
    return true;
}

// One subframe of `bits` bits per sample into s[0 .. block).
bool read_subframe(BitReader &br, uint32_t block, int bits, int64_t *s) {
    if (br.get(1)) return false;  // the zero bit before the type
    const uint32_t type = br.get(6);
    int wasted = 0;
    if (br.get(1)) {
        // The count is unary: after the flag, the bits 001 mean 3 wasted bits. At least one bit
        // per sample must remain, which also bounds the loop.
        wasted = 1;
        while (!br.get(1)) {
            if (++wasted >= bits) return false;
        }
        if (wasted >= bits) return false;
    }
    const int sb = bits - wasted;
    if (type == 0) {
        std::fill(s, s + block, get_signed(br, sb));
    } else if (type == 1) {
        for (uint32_t i = 0; i < block; i++) s[i] = get_signed(br, sb);
    } else if (type >= 8 && type <= 12) {
        // Types 8 to 12 carry fixed orders 0 to 4. The order check comes before the warm-up
        // samples are stored, so they cannot pass the end of s.
        const uint32_t order = type - 8;
        if (order > block) return false;
        for (uint32_t i = 0; i < order; i++) s[i] = get_signed(br, sb);
        if (!read_residual(br, block, order, s)) return false;
        if (!fixed_predict(s, block, order, sb)) return false;
    } else if (type >= 32) {
        // Types 32 to 63 give orders 1 to 32, which is what coef has room for.
        const uint32_t order = type - 31;
        if (order > block) return false;
        for (uint32_t i = 0; i < order; i++) s[i] = get_signed(br, sb);
        const uint32_t precision = br.get(4) + 1;
        if (precision == 16) return false;
        const int shift = int(sign_extend(br.get(5), 5));
        if (shift < 0) return false;
        int32_t coef[32];
        for (uint32_t j = 0; j < order; j++) coef[j] = int32_t(sign_extend(br.get(int(precision)), int(precision)));
        if (!read_residual(br, block, order, s)) return false;
        if (!lpc_predict(s, block, order, coef, shift, sb)) return false;
    } else {
        return false;  // reserved types
    }
    if (br.overrun()) return false;
    if (wasted)
        for (uint32_t i = 0; i < block; i++) s[i] = int64_t(uint64_t(s[i]) << wasted);
    // The samples were predicted without their wasted low zeros, which are put back only now;
    // shifting earlier would change what the predictor sees.
    return true;
}

inline int32_t clamp_to(int64_t v, int64_t lo, int64_t hi) { return int32_t(std::min(std::max(v, lo), hi)); }

}  // namespace

// crc is the running value, so a span may be summed in pieces. In each eight-byte step the old CRC
// affects only the first two bytes; each byte then uses the table for the number of bytes that
// follow it.
uint16_t crc16(const uint8_t *p, size_t n, uint16_t crc) {
    const CrcTables &t = tables();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        crc = uint16_t(t.crc16[7][p[i] ^ (crc >> 8)] ^ t.crc16[6][p[i + 1] ^ (crc & 0xFF)] ^ t.crc16[5][p[i + 2]] ^
                       t.crc16[4][p[i + 3]] ^ t.crc16[3][p[i + 4]] ^ t.crc16[2][p[i + 5]] ^ t.crc16[1][p[i + 6]] ^
                       t.crc16[0][p[i + 7]]);
    }
    for (; i < n; i++) crc = uint16_t(crc << 8 ^ t.crc16[0][(crc >> 8) ^ p[i]]);
    return crc;
}

// Reads up to p[17], so the caller must supply at least 18 bytes. Fields cross byte borders: 0A C4
// 42 F0 from p[10] on gives 44100 Hz, 2 channels and 16 bits.
bool parse_stream_info(const uint8_t *p, StreamInfo *out) {
    StreamInfo si;
    si.min_block = uint32_t(p[0] << 8 | p[1]);
    si.max_block = uint32_t(p[2] << 8 | p[3]);
    si.rate = uint32_t(p[10]) << 12 | uint32_t(p[11]) << 4 | p[12] >> 4;
    si.channels = ((p[12] >> 1) & 7) + 1;
    si.bits = ((uint32_t(p[12] & 1) << 4) | p[13] >> 4) + 1;
    si.total = uint64_t(p[13] & 0x0F) << 32 | uint64_t(p[14]) << 24 | uint64_t(p[15]) << 16 | uint64_t(p[16]) << 8 | p[17];
    if (si.rate == 0 || si.bits < 4) return false;
    *out = si;
    return true;
}

bool parse_frame_header(const uint8_t *p, size_t n, const StreamInfo &si, FrameHeader *h) {
    if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return false;
    FrameHeader f;
    f.variable = p[1] & 1;
    const uint32_t bs_code = p[2] >> 4, rate_code = p[2] & 15;
    const uint32_t ch_code = p[3] >> 4, bits_code = (p[3] >> 1) & 7;
    if (bs_code == 0 || rate_code == 15 || ch_code > 10 || bits_code == 3 || (p[3] & 1)) return false;

    // The coded number: UTF-8's scheme stretched to 36 bits.
    size_t at = 4;
    const uint8_t b0 = p[at++];
    int extra = 0;
    uint64_t num = 0;
    if (b0 < 0x80) {
        num = b0;
    } else if (b0 >= 0xC0 && b0 < 0xFE) {
        extra = 1;
        while (b0 & (0x40 >> extra)) extra++;
        // The count of leading ones sets how many bytes follow, and the mask keeps the bits after
        // them: C4 80 has one extra byte and gives 4 << 6 = 256.
        num = b0 & (0x3F >> extra);
    } else if (b0 == 0xFE) {
        extra = 6;
    } else {
        return false;
    }
    // A frame number has at most 31 bits (six bytes), a sample number 36 (seven).
    if (extra > (f.variable ? 6 : 5)) return false;
    if (n < at + size_t(extra) + 3) return false;
    for (int i = 0; i < extra; i++) {
        const uint8_t b = p[at++];
        if ((b & 0xC0) != 0x80) return false;
        num = num << 6 | (b & 0x3F);
    }
    f.number = num;

    if (bs_code == 1) f.block = 192;
    else if (bs_code <= 5) f.block = 576u << (bs_code - 2);
    else if (bs_code == 6) f.block = uint32_t(p[at++]) + 1;
    else if (bs_code == 7) {
        // The explicit sizes are stored less one: 0F FF means 4096.
        f.block = uint32_t(p[at] << 8 | p[at + 1]) + 1;
        at += 2;
    } else f.block = 256u << (bs_code - 8);
    if (f.block > kMaxBlock) return false;

    static const uint32_t kRates[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
    if (n < at + 3) return false;
    // Code 0 leaves the rate at 0, meaning that of the stream info, and the comparison below then
    // skips it. Code 14 counts tens of hertz: 4410 means 44100.
    if (rate_code < 12) f.rate = kRates[rate_code];
    else if (rate_code == 12) f.rate = uint32_t(p[at++]) * 1000;
    else {
        f.rate = uint32_t(p[at] << 8 | p[at + 1]) * (rate_code == 14 ? 10 : 1);
        at += 2;
    }
    if (n < at + 1) return false;
    // Running the CRC over the data and its stored CRC gives 0 when they agree.
    if (crc8(p, at + 1) != 0) return false;
    f.size = at + 1;

    f.assignment = ch_code;
    f.channels = ch_code < 8 ? ch_code + 1 : 2;
    static const uint32_t kBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    f.bits = bits_code ? kBits[bits_code] : si.bits;
    // Sync bits can occur by chance inside coded data; disagreement with the stream info rejects
    // such a match as well as a change of format.
    if (f.channels != si.channels || f.bits != si.bits) return false;
    if (f.rate && si.rate && f.rate != si.rate) return false;
    *h = f;
    return true;
}

size_t max_frame_bytes(const FrameHeader &h) {
    // Per channel: subframe header and wasted bits (8), warm-up and coefficients (300),
    // 2^15 escaped partitions of 9 bits (36864); per sample 33 bits.
    return h.size + 2 + size_t(h.channels) * (size_t(h.block) * 33 / 8 + 8 + 300 + 36864);
}

// h must come from parse_frame_header on the same p, so that n is at least h.size. The buffers
// only grow. block_ changes before the frame is proven good, so the output is meaningful only
// after kOk, which is also when *used is set.
FrameStatus FrameDecoder::decode(const uint8_t *p, size_t n, const FrameHeader &h, size_t *used) {
    const size_t total = size_t(h.block) * h.channels;
    if (out_.size() < total) out_.resize(total);
    if (work_.size() < total) work_.resize(total);
    block_ = h.block;
    BitReader br(p + h.size, n - h.size);
    const int bits = int(h.bits);
    for (uint32_t c = 0; c < h.channels; c++) {
        // The side channel has one bit more.
        const bool side = (h.assignment == 8 && c == 1) || (h.assignment == 9 && c == 0) || (h.assignment == 10 && c == 1);
        if (!read_subframe(br, h.block, bits + (side ? 1 : 0), work_.data() + size_t(c) * h.block)) {
            return br.overrun() ? FrameStatus::kShort : FrameStatus::kBad;
        }
    }
    // The body is padded to a whole byte before the two CRC bytes: 8001 bits read take 1001 bytes.
    const size_t end = h.size + (br.pos() + 7) / 8 + 2;
    if (end > n) return FrameStatus::kShort;
    if (crc16(p, end) != 0) return FrameStatus::kBad;
    *used = end;

    const int64_t lo = -(int64_t(1) << (bits - 1)), hi = (int64_t(1) << (bits - 1)) - 1;
    const int64_t *a = work_.data(), *b = work_.data() + h.block;
    int32_t *l = out_.data(), *r = out_.data() + h.block;
    switch (h.assignment) {
        case 8:
            for (uint32_t i = 0; i < h.block; i++) {
                l[i] = clamp_to(a[i], lo, hi);
                r[i] = clamp_to(a[i] - b[i], lo, hi);
            }
            break;
        case 9:
            for (uint32_t i = 0; i < h.block; i++) {
                l[i] = clamp_to(a[i] + b[i], lo, hi);
                r[i] = clamp_to(b[i], lo, hi);
            }
            break;
        case 10:
            for (uint32_t i = 0; i < h.block; i++) {
                // Mid lost the low bit of left + right when halved, but that sum has the same
                // parity as side. Left 5 and right 2 are stored as mid 3, side 3; mid becomes 7,
                // and (7 + 3) / 2 and (7 - 3) / 2 return 5 and 2.
                const int64_t mid = int64_t(uint64_t(a[i]) << 1) | (b[i] & 1);
                l[i] = clamp_to((mid + b[i]) >> 1, lo, hi);
                r[i] = clamp_to((mid - b[i]) >> 1, lo, hi);
            }
            break;
        default:
            for (size_t i = 0; i < total; i++) out_[i] = clamp_to(work_[i], lo, hi);
            break;
    }
    return FrameStatus::kOk;
}

}  // namespace flac
}  // namespace sarvel
