// MSB-first bit reader over a byte range. Reads past the end of the range return
// zero bits and never touch memory outside it, so a corrupt length in the side
// information can make a frame decode to garbage but not to a fault.
#ifndef SARVEL_DECODELIB_MPEG_BITREADER_H
#define SARVEL_DECODELIB_MPEG_BITREADER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sarvel {
namespace mpeg {

class BitReader {
public:
    BitReader() = default;
    BitReader(const uint8_t *data, size_t bytes) : p_(data), bytes_(bytes), end_bits_(bytes * 8) { refill(); }

    // n in 0..32: the next n bits, not consumed.
    uint32_t peek(int n) {
        if (bits_ < 32) refill();
        return n ? (uint32_t)(cache_ >> (64 - n)) : 0;
    }
    void skip(int n) {
        if (bits_ < n) refill();
        cache_ <<= n;
        bits_ -= n;
    }
    uint32_t get(int n) {
        uint32_t v = peek(n);
        cache_ <<= n;
        bits_ -= n;
        return v;
    }
    uint32_t bit() { return get(1); }

    // Unchecked access for hot loops: fill() guarantees 57 bits in the cache (zeros past
    // the end), which the caller then spends with peek_nc / skip_nc / get_nc.
    void fill() {
        if (bits_ < 57) refill();
    }
    uint32_t peek_nc(int n) const { return n ? (uint32_t)(cache_ >> (64 - n)) : 0; }
    void skip_nc(int n) {
        cache_ <<= n;
        bits_ -= n;
    }
    uint32_t get_nc(int n) {
        uint32_t v = peek_nc(n);
        skip_nc(n);
        return v;
    }
    uint32_t bit_nc() { return get_nc(1); }
    // v, negated when the next bit is set; that bit is read only when v is not 0 (the
    // sign of a Huffman value). Without a branch: whether a value is 0 is as good as
    // random, and a mispredicted branch per value costs more than the bit.
    int signed_nc(int v) {
        const int nb = v != 0;
        const int neg = -(int)(uint32_t(cache_ >> 63) & uint32_t(nb));
        cache_ <<= nb;
        bits_ -= nb;
        return (v ^ neg) - neg;
    }

    size_t pos() const { return next_ * 8 - (size_t)bits_; }
    void seek(size_t bit_pos) {
        next_ = bit_pos >> 3;
        cache_ = 0;
        bits_ = 0;
        refill();
        skip((int)(bit_pos & 7));
    }
    bool overrun() const { return pos() > end_bits_; }

private:
    // Tops the cache up to at least 57 valid bits.
    void refill() {
        if (next_ + 8 <= bytes_) {
            uint64_t w;
            std::memcpy(&w, p_ + next_, 8);
            w = __builtin_bswap64(w);
            cache_ |= w >> bits_;
            const int nbytes = (63 - bits_) >> 3;
            next_ += (size_t)nbytes;
            bits_ += nbytes * 8;
        } else {
            while (bits_ <= 56) {
                const uint64_t b = next_ < bytes_ ? p_[next_] : 0;
                cache_ |= b << (56 - bits_);
                next_++;
                bits_ += 8;
            }
        }
    }

    const uint8_t *p_ = nullptr;
    size_t bytes_ = 0;
    size_t end_bits_ = 0;
    size_t next_ = 0;  // next byte to load into the cache
    uint64_t cache_ = 0;  // left-aligned
    int bits_ = 0;  // valid bits in cache_
};

}  // namespace mpeg
}  // namespace sarvel

#endif
