#include "ogg/vorbis_setup.h"

#include <algorithm>
#include <cstring>

#include "core/decoder.h"
#include "decoder_api.h"
#include "ogg/vorbis_codec.h"

namespace sarvel {
namespace ogg {

namespace {

// Vorbis packs fields from the least significant bit of each byte up.
class BitReader {
public:
    BitReader(const uint8_t *p, size_t n) : p_(p), bits_(uint64_t(n) * 8) {}

    // Up to 32 bits; past the end it returns 0 and remembers the overrun.
    uint32_t get(int n) {
        if (n == 0) return 0;
        if (pos_ + uint64_t(n) > bits_) {
            pos_ = bits_;
            over_ = true;
            return 0;
        }
        uint32_t v = 0;
        for (int done = 0; done < n;) {
            const uint64_t byte = pos_ >> 3;
            const int shift = int(pos_ & 7);
            const int take = std::min(8 - shift, n - done);
            v |= uint32_t((p_[byte] >> shift) & ((1u << take) - 1)) << done;
            done += take;
            pos_ += uint64_t(take);
        }
        return v;
    }
    // Steps over count fields of width bits each.
    void skip(uint64_t count, int width) {
        const uint64_t n = count * uint64_t(width);
        if (n > bits_ - pos_) {
            pos_ = bits_;
            over_ = true;
        } else {
            pos_ += n;
        }
    }
    bool over() const { return over_; }
    uint64_t left() const { return bits_ - pos_; }

private:
    const uint8_t *p_;
    uint64_t bits_;
    uint64_t pos_ = 0;
    bool over_ = false;
};

// Bits needed for n, as stb_vorbis counts them (0 for n <= 0).
int ilog(int64_t n) {
    int r = 0;
    while (n > 0) r++, n >>= 1;
    return r;
}

// Allocator bookkeeping per malloc block (header and rounding), on top of stb_vorbis's own
// rounding of every request to 8 bytes.
constexpr uint64_t kMallocOverhead = 16;
constexpr uint8_t kNoCode = 255;

struct Budget {
    uint64_t limit;
    uint64_t used = 0;
    uint64_t temp_peak = 0;  // largest transient block set while reading one codebook
    bool over = false;

    void add(uint64_t bytes, uint64_t count = 1) {
        const uint64_t per = ((bytes + 7) & ~uint64_t(7)) + kMallocOverhead;
        if (count && per > (limit + 1) / count) {
            over = true;
            return;
        }
        used += per * count;
        if (used > limit) over = true;
    }
    void temp(uint64_t bytes) {
        temp_peak = std::max(temp_peak, bytes);
        if (used + temp_peak > limit) over = true;
    }
};

// The code builder of stb_vorbis (compute_codewords), run on the lengths to find the
// lists it would reject (an over-full tree) or assert on.
bool codes_buildable(const std::vector<uint8_t> &len) {
    uint32_t available[32] = {};
    size_t k = 0;
    while (k < len.size() && len[k] == kNoCode) k++;
    if (k == len.size()) return true;
    for (int i = 1; i <= len[k]; i++) available[i] = 1u << (32 - i);
    for (size_t i = k + 1; i < len.size(); i++) {
        int z = len[i];
        if (z == kNoCode) continue;
        while (z > 0 && !available[z]) --z;
        if (z == 0) return false;
        const uint32_t res = available[z];
        available[z] = 0;
        for (int y = len[i]; y > z; --y) {
            if (available[y] != 0) return false;
            available[y] = res + (1u << (32 - y));
        }
    }
    return true;
}

// Exact integer r with r^dims <= entries < (r+1)^dims, or -1; and whether (r+2)^dims stays
// below 2^31, the range in which stb_vorbis's floating-point version of it is safe.
bool lookup1_in_range(uint32_t entries, uint32_t dims) {
    auto pow_capped = [](uint64_t b, uint32_t e) {
        uint64_t r = 1;
        for (uint32_t i = 0; i < e; i++) {
            r *= b;
            if (r > 0x7FFFFFFFu) return uint64_t(0x80000000u);
        }
        return r;
    };
    uint64_t r = 0;
    while (pow_capped(r + 1, dims) <= entries) r++;
    return pow_capped(r + 2, dims) < 0x80000000u;
}

struct BookInfo {
    uint32_t entries = 0, dims = 0;
};

int check_codebook(BitReader &br, Budget &b, BookInfo *info) {
    if (br.get(24) != 0x564342) return BASS_ERROR_FORMAT;
    const uint32_t dims = br.get(16);
    const uint32_t entries = br.get(24);
    const bool ordered = br.get(1);
    bool sparse = ordered ? false : br.get(1);
    if (br.over()) return BASS_ERROR_FORMAT;
    if (dims == 0 && entries != 0) return BASS_ERROR_FORMAT;
    info->entries = entries;
    info->dims = dims;

    // Unordered lengths take at least one bit per entry; ordered ones can describe 2^24
    // entries in a few bytes, so the tables they imply are charged before the list is built.
    if (!ordered && entries > br.left()) return BASS_ERROR_FORMAT;
    b.temp(entries);
    b.add(uint64_t(entries) * 5);
    if (b.over) return BASS_ERROR_MEM;

    std::vector<uint8_t> len(entries, kNoCode);
    uint32_t total = 0;
    if (ordered) {
        uint32_t current = 0;
        uint32_t length = br.get(5) + 1;
        while (current < entries) {
            const uint32_t n = br.get(ilog(int64_t(entries - current)));
            if (br.over() || length >= 32 || n > entries - current) return BASS_ERROR_FORMAT;
            std::fill(len.begin() + current, len.begin() + current + n, uint8_t(length));
            current += n;
            length++;
        }
        total = entries;
    } else {
        for (uint32_t j = 0; j < entries && !br.over(); j++) {
            if (sparse && !br.get(1)) continue;
            const uint32_t l = br.get(5) + 1;
            if (l == 32) return BASS_ERROR_FORMAT;
            len[j] = uint8_t(l);
            total++;
        }
        if (br.over()) return BASS_ERROR_FORMAT;
    }
    if (!codes_buildable(len)) return BASS_ERROR_FORMAT;

    // stb_vorbis keeps a sparse book sparse only while under a quarter of it is used.
    if (sparse && total >= (entries >> 2)) sparse = false;
    // It searches a book of up to 8 entries linearly with (1 << length) - 1 as the mask,
    // an int overflow for a length of 31. No encoder writes such a code in so small a
    // book (a full tree of 8 leaves is at most 7 deep).
    if (!sparse && entries <= 8)
        for (uint8_t l : len)
            if (l == 31) return BASS_ERROR_FORMAT;
    uint32_t sorted = 0;
    if (sparse) {
        sorted = total;
        b.temp(uint64_t(entries) + 8 * uint64_t(sorted));
        if (sorted) b.add(sorted);
    } else {
        for (uint8_t l : len)
            if (l != kNoCode && l > 10) sorted++;
    }
    if (sorted) b.add(4 * (uint64_t(sorted) + 1), 2);

    const uint32_t lookup = br.get(4);
    if (lookup > 2) return BASS_ERROR_FORMAT;
    if (lookup > 0) {
        br.get(32);  // minimum value
        br.get(32);  // delta
        const int value_bits = int(br.get(4)) + 1;
        br.get(1);  // sequence flag
        if (br.over()) return BASS_ERROR_FORMAT;
        uint64_t values;
        if (lookup == 1) {
            if (entries == 0 || !lookup1_in_range(entries, dims)) return BASS_ERROR_FORMAT;
            const int v = stb_lookup1_values(int(entries), int(dims));
            if (v <= 0) return BASS_ERROR_FORMAT;
            values = uint64_t(v);
        } else {
            values = uint64_t(entries) * dims;
            if (values == 0 || values > 0x7FFFFFFFu) return BASS_ERROR_FORMAT;
        }
        br.skip(values, value_bits);
        if (br.over()) return BASS_ERROR_FORMAT;
        b.temp(2 * values);
        if (lookup == 1) {
            const uint64_t rows = sparse ? sorted : entries;
            if (rows) b.add(4 * rows * dims);
        } else {
            b.add(4 * values);
        }
    }
    return b.over ? BASS_ERROR_MEM : 0;
}

int check_floor1(BitReader &br, int books, int *values_out) {
    const int partitions = int(br.get(5));
    int cls[31];
    int max_class = -1;
    for (int j = 0; j < partitions; j++) {
        cls[j] = int(br.get(4));
        max_class = std::max(max_class, cls[j]);
    }
    int class_dims[16] = {};
    for (int j = 0; j <= max_class; j++) {
        class_dims[j] = int(br.get(3)) + 1;
        const int sub = int(br.get(2));
        if (sub && int(br.get(8)) >= books) return BASS_ERROR_FORMAT;
        for (int k = 0; k < (1 << sub); k++)
            if (int(br.get(8)) - 1 >= books) return BASS_ERROR_FORMAT;
    }
    br.get(2);  // multiplier
    const int rangebits = int(br.get(4));
    std::vector<uint32_t> x = {0, 1u << rangebits};
    for (int j = 0; j < partitions; j++)
        for (int k = 0; k < class_dims[cls[j]]; k++) x.push_back(br.get(rangebits));
    if (br.over()) return BASS_ERROR_FORMAT;
    std::sort(x.begin(), x.end());
    if (std::adjacent_find(x.begin(), x.end()) != x.end()) return BASS_ERROR_FORMAT;
    *values_out = int(x.size());
    return 0;
}

}  // namespace

int parse_id_header(const uint8_t *p, size_t n, VorbisId *id) {
    if (n < 30 || p[0] != 1 || std::memcmp(p + 1, "vorbis", 6) != 0) return BASS_ERROR_FORMAT;
    const uint32_t version = uint32_t(p[7]) | uint32_t(p[8]) << 8 | uint32_t(p[9]) << 16 | uint32_t(p[10]) << 24;
    const uint32_t channels = p[11];
    const uint32_t rate = uint32_t(p[12]) | uint32_t(p[13]) << 8 | uint32_t(p[14]) << 16 | uint32_t(p[15]) << 24;
    const int log0 = p[28] & 15, log1 = p[28] >> 4;
    if (version != 0 || channels == 0 || channels > kMaxVorbisChannels) return BASS_ERROR_FORMAT;
    if (rate == 0 || rate > kMaxRate) return BASS_ERROR_FORMAT;
    if (log0 < 6 || log0 > 13 || log1 < 6 || log1 > 13 || log0 > log1) return BASS_ERROR_FORMAT;
    if (!(p[29] & 1)) return BASS_ERROR_FORMAT;
    id->channels = channels;
    id->rate = rate;
    id->bs0 = 1 << log0;
    id->bs1 = 1 << log1;
    return 0;
}

bool is_comment_header(const uint8_t *p, size_t n) { return n >= 7 && p[0] == 3 && std::memcmp(p + 1, "vorbis", 6) == 0; }

int check_setup_header(const uint8_t *p, size_t n, const VorbisId &id, VorbisSetup *setup) {
    if (n < 7 || p[0] != 5 || std::memcmp(p + 1, "vorbis", 6) != 0) return BASS_ERROR_FORMAT;
    if (n > kMaxSetupBytes) return BASS_ERROR_MEM;
    const StbSizes sz = stb_sizes();
    Budget b{kFixedBudget + kBytesPerSetupByte * uint64_t(n)};
    BitReader br(p + 7, n - 7);
    const int channels = int(id.channels);

    const int books = int(br.get(8)) + 1;
    b.add(sz.codebook * uint64_t(books));
    std::vector<BookInfo> book(static_cast<size_t>(books));
    for (int i = 0; i < books; i++) {
        int e = check_codebook(br, b, &book[size_t(i)]);
        if (e) return e;
    }

    const int times = int(br.get(6)) + 1;
    for (int i = 0; i < times; i++)
        if (br.get(16) != 0) return BASS_ERROR_FORMAT;

    const int floors = int(br.get(6)) + 1;
    b.add(sz.floor * uint64_t(floors));
    int longest_floor = 0;
    for (int i = 0; i < floors; i++) {
        const uint32_t type = br.get(16);
        if (br.over() || type > 1) return BASS_ERROR_FORMAT;
        if (type == 0) return BASS_ERROR_FORMAT;  // floor 0: not decoded by stb_vorbis
        int values = 0;
        int e = check_floor1(br, books, &values);
        if (e) return e;
        longest_floor = std::max(longest_floor, values);
    }

    const int residues = int(br.get(6)) + 1;
    b.add(sz.residue * uint64_t(residues));
    uint64_t max_part_read = 0;
    for (int i = 0; i < residues; i++) {
        const uint32_t type = br.get(16);
        const uint32_t begin = br.get(24), end = br.get(24);
        const uint32_t part_size = br.get(24) + 1;
        const int classifications = int(br.get(6)) + 1;
        const int classbook = int(br.get(8));
        if (br.over() || type > 2 || end < begin || classbook >= books) return BASS_ERROR_FORMAT;
        uint8_t cascade[64];
        for (int j = 0; j < classifications; j++) {
            uint32_t low = br.get(3), high = br.get(1) ? br.get(5) : 0;
            cascade[j] = uint8_t(high * 8 + low);
        }
        for (int j = 0; j < classifications; j++)
            for (int k = 0; k < 8; k++)
                if ((cascade[j] >> k & 1) && int(br.get(8)) >= books) return BASS_ERROR_FORMAT;
        if (br.over()) return BASS_ERROR_FORMAT;
        b.add(16 * uint64_t(classifications));
        const BookInfo &cb = book[size_t(classbook)];
        b.add(8 * uint64_t(cb.entries));
        b.add(cb.dims, cb.entries);
        if (b.over) return BASS_ERROR_MEM;
        // The part of a residue that is read is clamped to the vector: half a block, or for
        // format 2 half a block for each channel interleaved in it.
        const uint64_t span = uint64_t(id.bs1) / 2 * (type == 2 ? uint64_t(channels) : 1);
        const uint64_t read = std::min<uint64_t>(end, span) - std::min<uint64_t>(begin, span);
        max_part_read = std::max(max_part_read, read / part_size);
    }

    const int mappings = int(br.get(6)) + 1;
    b.add(sz.mapping * uint64_t(mappings));
    for (int i = 0; i < mappings; i++) {
        if (br.get(16) != 0) return BASS_ERROR_FORMAT;
        const int submaps = br.get(1) ? int(br.get(4)) + 1 : 1;
        if (br.get(1)) {
            const int steps = int(br.get(8)) + 1;
            if (steps > channels) return BASS_ERROR_FORMAT;
            const int w = ilog(channels - 1);
            for (int k = 0; k < steps; k++) {
                const int mag = int(br.get(w)), ang = int(br.get(w));
                if (mag >= channels || ang >= channels || mag == ang) return BASS_ERROR_FORMAT;
            }
        }
        if (br.get(2) != 0) return BASS_ERROR_FORMAT;
        if (submaps > 1)
            for (int j = 0; j < channels; j++)
                if (int(br.get(4)) >= submaps) return BASS_ERROR_FORMAT;
        for (int j = 0; j < submaps; j++) {
            br.get(8);
            if (int(br.get(8)) >= floors) return BASS_ERROR_FORMAT;
            if (int(br.get(8)) >= residues) return BASS_ERROR_FORMAT;
        }
        if (br.over()) return BASS_ERROR_FORMAT;
        b.add(sz.mapping_channel * uint64_t(channels));
    }

    const int modes = int(br.get(6)) + 1;
    for (int i = 0; i < modes; i++) {
        const bool flag = br.get(1);
        const uint32_t window = br.get(16), transform = br.get(16);
        const int mapping = int(br.get(8));
        if (window != 0 || transform != 0 || mapping >= mappings) return BASS_ERROR_FORMAT;
        setup->long_mode[i] = flag;
    }
    // The framing bit, which stb_vorbis does not look at.
    if (br.get(1) != 1 || br.over()) return BASS_ERROR_FORMAT;

    // Per channel: the block buffer, the saved half block, the floor values. Per block size:
    // the transform's twiddle factors (a half, a half and a quarter block), the window (a
    // half) and the bit reversal table (an eighth, 16-bit).
    b.add(4 * uint64_t(id.bs1), channels);
    b.add(2 * uint64_t(id.bs1), channels);
    b.add(2 * uint64_t(longest_floor), channels);
    for (int bs : {id.bs0, id.bs1}) {
        b.add(2 * uint64_t(bs), 2);
        b.add(uint64_t(bs));
        b.add(2 * uint64_t(bs));
        b.add(uint64_t(bs) / 4);
    }
    b.add(sz.decoder);
    b.add(1);  // the empty vendor string
    if (b.over) return BASS_ERROR_MEM;

    setup->stack = std::max<uint64_t>(2 * uint64_t(id.bs1), uint64_t(channels) * (8 + 8 * max_part_read));
    if (setup->stack > kMaxStack) return BASS_ERROR_MEM;
    setup->memory = b.used + b.temp_peak;
    setup->mode_count = modes;
    setup->mode_bits = ilog(modes - 1);
    return 0;
}

BlockShape block_shape(const VorbisId &id, const VorbisSetup &setup, const uint8_t *p, size_t n) {
    BlockShape s;
    BitReader br(p, n);
    if (n == 0 || br.get(1) != 0) return s;
    s.mode = int(br.get(setup.mode_bits));
    if (s.mode >= setup.mode_count) return s;
    s.audio = true;
    s.is_long = setup.long_mode[s.mode];
    if (s.is_long) {
        s.prev_long = br.get(1);
        s.next_long = br.get(1);
    }
    s.n = s.is_long ? id.bs1 : id.bs0;
    s.tail = s.is_long && !s.next_long ? (id.bs1 - id.bs0) / 4 : 0;
    return s;
}

void make_primer(const VorbisId &id, const VorbisSetup &setup, const BlockShape &s, std::vector<uint8_t> *out) {
    // Packet type 0, the mode, the two window flags of a long block, then for each channel
    // a floor flag of 0: an unused channel, decoded as silence.
    const size_t bits = 1 + size_t(setup.mode_bits) + 2 + id.channels;
    out->assign((bits + 7) / 8 + 1, 0);
    size_t pos = 1;
    for (int i = 0; i < setup.mode_bits; i++, pos++)
        if (s.mode >> i & 1) (*out)[pos >> 3] |= uint8_t(1u << (pos & 7));
    if (s.is_long) {
        (*out)[pos >> 3] |= uint8_t(1u << (pos & 7));  // previous window long (no matter)
        pos++;
        if (s.prev_long) (*out)[pos >> 3] |= uint8_t(1u << (pos & 7));
    }
}

}  // namespace ogg
}  // namespace sarvel
