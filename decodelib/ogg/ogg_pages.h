// The Ogg container: pages read from a Source with their CRC checked, resynchronisation
// after damage, and the packets of one logical stream put back together. Nothing here
// knows about Vorbis.
#ifndef SARVEL_DECODELIB_OGG_PAGES_H
#define SARVEL_DECODELIB_OGG_PAGES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/source.h"

namespace sarvel {
namespace ogg {

constexpr uint8_t kFlagContinued = 1;
constexpr uint8_t kFlagBos = 2;
constexpr uint8_t kFlagEos = 4;

// A granule position above this is treated as absent: 2^48 frames is over 180 years at
// 48 kHz, and keeping positions this small keeps every sum of them and every conversion
// to bytes of float output far from 64-bit overflow.
constexpr int64_t kMaxGranule = int64_t(1) << 48;

// The Ogg CRC: polynomial 0x04c11db7, initial value 0, no reflection, no final xor.
uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc = 0);

struct Page {
    uint64_t offset = 0;   // of the capture pattern "OggS"
    uint32_t size = 0;     // header, lacing table and body
    uint32_t header = 0;   // 27 + lacing values: where the body starts
    uint8_t flags = 0;
    int64_t granule = -1;  // -1: no packet ends here, or the field is out of range
    uint32_t serial = 0;
    uint32_t seq = 0;
    uint8_t nseg = 0;
    uint8_t lacing[255] = {};
    uint64_t end() const { return offset + size; }
};

enum class PageStatus {
    kOk,
    kBad,        // no page here: no capture pattern, an unknown version, or a CRC mismatch
    kShort,      // a page header whose page runs past the end of the source
    kReadError,  // the source failed
};

// Page access over a Source through one read-ahead window. The window is sized for the
// largest page (27 + 255 + 255 * 255 bytes), so a page is always contiguous in it.
class PageSource {
public:
    explicit PageSource(Source &src);

    Source &source() { return src_; }
    uint64_t size() const { return src_.size(); }

    // Reads and checks the page at pos. On kOk, body() gives its body until the next call.
    PageStatus read(uint64_t pos, Page *pg);
    const uint8_t *body(const Page &pg);

    // The first good page at or after `from` whose capture pattern starts before `limit`.
    // kBad when there is none (or when the work spent on damage is used up), kReadError
    // when the source failed.
    PageStatus find(uint64_t from, uint64_t limit, Page *pg);

    // n bytes at pos, or null when they are not all in the source (src.failed() then
    // tells a read error from the end). Valid until the next call on this object.
    const uint8_t *bytes(uint64_t pos, size_t n);

    // The last page of logical stream `serial` in [lo, hi), not its final page, whose
    // granule is at most bound: bisection on the granules, then a linear walk over the
    // last stretch. 1 when found (*out), 0 when none, -1 on a read error.
    int find_page_before(uint32_t serial, uint64_t lo, uint64_t hi, int64_t bound, Page *out);

private:
    Source &src_;
    std::vector<uint8_t> buf_;
    uint64_t buf_pos_ = 0;
    size_t buf_len_ = 0;
    // Bytes that may still be run through the CRC for candidate pages that turn out bad.
    // A crafted file can pack a capture pattern every few bytes, each claiming a 64 KiB
    // page; this budget, proportional to the file, keeps the resynchronising scans linear
    // in practice. Real damage costs one or two pages per crossing and never comes near it.
    uint64_t bad_crc_budget_;
    uint32_t last_bad_crc_bytes_ = 0;  // size of the last page that failed its CRC
};

// One packet of the followed logical stream.
struct Packet {
    std::vector<uint8_t> bytes;  // the first cut_at of them when read with a cut_at
    uint8_t head[8] = {};        // the first bytes, always kept
    size_t size = 0;             // full size, also when the bytes were not kept
    int64_t granule = -1;        // the page's granule when this packet is the last to end on it
    bool gap_before = false;     // data of this stream was lost just before this packet
    bool eos_page = false;       // it ends on the stream's last page (EOS)
    uint64_t page_offset = 0;    // the page on which the packet ends
    int end_segment = 0;         // index of its last lacing value on that page
};

// Packets of one logical stream (by serial number), in order. Pages of other streams are
// stepped over; damage (bad pages, missing sequence numbers, broken continuations) drops
// the packets it touches and flags the next whole one with gap_before.
class PacketReader {
public:
    enum class Status { kPacket, kEnd, kError };

    // Packets larger than this are dropped as damage: a Vorbis audio packet codes at most
    // one block (4096 values per channel), a few tens of KiB at the highest quality, and
    // the largest setup headers are some tens of KiB.
    static constexpr size_t kMaxPacket = size_t(1) << 20;

    PacketReader(PageSource &pages, uint32_t serial) : pages_(pages), serial_(serial) {}

    // Starts at the page at `offset`, at its lacing value `segment`, which begins a packet
    // (segment 0 of a page that continues a packet drops that packet's tail). Pages at or
    // past `limit` are not read.
    void start(uint64_t offset, int segment, uint64_t limit);

    // Ceiling of a packet read with cut_at: beyond it even such a packet is damage.
    static constexpr size_t kMaxCutPacket = size_t(1) << 30;

    // The next packet. One larger than kMaxPacket is dropped, unless cut_at is given: then
    // it is returned whatever its size (up to kMaxCutPacket), with only its first cut_at
    // bytes kept (the comment header, whose pictures may be megabytes).
    Status next(Packet *out, size_t cut_at = 0);

    // After kEnd: whether the stream's last page (EOS) was reached, as opposed to the end
    // of the data or the limit.
    bool saw_eos() const { return saw_eos_; }

private:
    bool load_page();  // false at the end or on an error (then error_ is set)

    PageSource &pages_;
    uint32_t serial_;
    uint64_t next_offset_ = 0, limit_ = 0;
    int start_segment_ = 0;
    bool have_page_ = false, first_page_ = true, have_seq_ = false;
    bool ended_ = false, error_ = false, saw_eos_ = false;
    uint32_t next_seq_ = 0;
    Page page_;
    int seg_ = 0;             // next lacing value of page_
    size_t seg_off_ = 0;      // its offset in the body
    int last_end_seg_ = -1;   // the last lacing value < 255 on page_
    bool in_packet_ = false;  // the segments read so far continue onto the next page
    bool dropping_ = false;   // the current packet is being skipped (damaged or too large)
    bool gap_ = false;        // loss seen; reported on the next whole packet
    bool lost_ = false;       // bytes were skipped to find the page just read
    size_t partial_size_ = 0;
    uint8_t partial_head_[8] = {};
    std::vector<uint8_t> partial_;
};

}  // namespace ogg
}  // namespace sarvel

#endif
