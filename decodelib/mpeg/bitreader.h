// MSB-first bit reader over a byte range. Reads past the end of the range return
// zero bits and never touch memory outside it, so a corrupt length in the side
// information can make a frame decode to garbage but not to a fault.
#ifndef SARVEL_DECODELIB_MPEG_BITREADER_H
#define SARVEL_DECODELIB_MPEG_BITREADER_H

#include <cstddef>
#include <cstdint>

namespace sarvel {
namespace mpeg {

class BitReader {
public:
    BitReader() = default;
    BitReader(const uint8_t *data, size_t bytes) : p_(data), bytes_(bytes), end_bits_(bytes * 8) {}

    // Up to 32 bits from the current position, left-aligned (the next bit is bit 31).
    uint32_t peek32() const {
        const size_t byte = pos_ >> 3;
        uint64_t w;
        if (byte + 5 <= bytes_) {
            w = (uint64_t)p_[byte] << 56 | (uint64_t)p_[byte + 1] << 48 | (uint64_t)p_[byte + 2] << 40 |
                (uint64_t)p_[byte + 3] << 32 | (uint64_t)p_[byte + 4] << 24;
        } else {
            w = 0;
            for (int i = 0; i < 5; i++)
                if (byte + i < bytes_) w |= (uint64_t)p_[byte + i] << (56 - 8 * i);
        }
        return (uint32_t)(w << (pos_ & 7) >> 32);
    }
    // n in 0..32
    uint32_t peek(int n) const { return n ? peek32() >> (32 - n) : 0; }
    void skip(int n) { pos_ += (size_t)n; }
    uint32_t get(int n) {
        uint32_t v = peek(n);
        pos_ += (size_t)n;
        return v;
    }
    uint32_t bit() { return get(1); }

    size_t pos() const { return pos_; }
    void seek(size_t bit_pos) { pos_ = bit_pos; }
    size_t end() const { return end_bits_; }
    bool overrun() const { return pos_ > end_bits_; }
    // Bits left before the end (0 once past it).
    size_t left() const { return pos_ < end_bits_ ? end_bits_ - pos_ : 0; }

private:
    const uint8_t *p_ = nullptr;
    size_t bytes_ = 0;
    size_t end_bits_ = 0;
    size_t pos_ = 0;
};

}  // namespace mpeg
}  // namespace sarvel

#endif
