/*
 * Turns a byte source holding Ogg data into checked pages, and the pages of one logical stream
 * into packets. PageSource serves byte ranges from one buffered window, validates a page at a
 * given offset, scans forward for the next valid one after damage, and searches by granule for
 * seeking. PacketReader sits on top: after start(), each next() walks the lacing values of the
 * current page, loading further pages as needed and joining packets that span them. Damage does
 * not stop it: the broken packet is dropped and the next packet delivered carries gap_before.
 */
#include "ogg/ogg_pages.h"

#include <algorithm>
#include <cstring>

namespace sarvel {
namespace ogg {

namespace {

// Remainders for each possible top byte, for a CRC fed most significant bit first with polynomial
// 0x04c11db7. Built at compile time, so there is no initialisation order to mind.
struct CrcTable {
    uint32_t v[256];
    constexpr CrcTable() : v() {
        for (uint32_t i = 0; i < 256; i++) {
            uint32_t r = i << 24;
            for (int j = 0; j < 8; j++) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
            v[i] = r;
        }
    }
};
constexpr CrcTable kCrc;

// Large enough for the largest page, 27 + 255 + 255 * 255 = 65307 bytes, twice over, so
// that stepping from page to page mostly stays inside one read.
constexpr size_t kWindow = size_t(1) << 17;
// Bytes looked at per step of a resynchronising scan.
constexpr size_t kScanStep = 4096;

}  // namespace

// The crc argument carries the running value in, so one checksum can be computed over several
// separate ranges by chaining calls, as read() does. No final inversion is applied.
uint32_t crc32(const uint8_t *p, size_t n, uint32_t crc) {
    for (size_t i = 0; i < n; i++) crc = (crc << 8) ^ kCrc.v[(crc >> 24) ^ p[i]];
    return crc;
}

// The budget bounds the bytes that find() may hash in candidates that fail their checksum: for a 4
// MiB source, 64 + 16 = 80 MiB.
PageSource::PageSource(Source &src) : src_(src), bad_crc_budget_(16 * src.size() + (uint64_t(16) << 20)) {}

// Returns n bytes at pos, or null when the range passes the end of the source or the read falls
// short. The pointer goes into buf_, so the next call may overwrite or reallocate what it points
// to.
const uint8_t *PageSource::bytes(uint64_t pos, size_t n) {
    const uint64_t size = src_.size();
    // Compared by subtraction because pos + n could wrap around.
    if (pos > size || n > size - pos) return nullptr;
    if (pos >= buf_pos_ && pos - buf_pos_ <= buf_len_ && n <= buf_len_ - (pos - buf_pos_))
        return buf_.data() + (pos - buf_pos_);
    // Reads ahead to a full window where the source allows. The check above ensured n <= size -
    // pos, so want is never less than n.
    size_t want = size_t(std::min<uint64_t>(std::max(n, kWindow), size - pos));
    if (buf_.size() < want) buf_.resize(want);
    buf_pos_ = pos;
    // A short read still leaves a consistent window: buf_len_ records what arrived, not what was
    // asked for.
    buf_len_ = src_.read_at(pos, buf_.data(), want);
    if (buf_len_ < n) return nullptr;
    return buf_.data();
}

// Validates the page starting exactly at pos. kBad means no valid page is there, kShort that a
// page seems to start but the source ends before it does; pg is filled in only for kOk.
PageStatus PageSource::read(uint64_t pos, Page *pg) {
    const uint64_t size = src_.size();
    auto missing = [&]() { return src_.failed() ? PageStatus::kReadError : PageStatus::kShort; };
    if (pos > size || size - pos < 27) {
        // A capture pattern with too little after it is the start of a cut page.
        const uint8_t *p = size > pos && size - pos >= 4 ? bytes(pos, 4) : nullptr;
        if (!p) return src_.failed() ? PageStatus::kReadError : PageStatus::kBad;
        return std::memcmp(p, "OggS", 4) == 0 ? PageStatus::kShort : PageStatus::kBad;
    }
    const uint8_t *h = bytes(pos, 27);
    if (!h) return missing();
    if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return PageStatus::kBad;
    const uint32_t header = 27u + h[26];
    if (size - pos < header) return PageStatus::kShort;
    // Fetched again with the lacing table included; the earlier pointer covered just the 27 fixed
    // bytes and may be stale after this call.
    h = bytes(pos, header);
    if (!h) return missing();
    uint32_t body = 0;
    // Each lacing value is the length of one segment, so their sum is the body size.
    for (uint32_t i = 27; i < header; i++) body += h[i];
    const uint32_t total = header + body;
    if (size - pos < total) return PageStatus::kShort;
    const uint8_t *p = bytes(pos, total);
    if (!p) return missing();

    // The checksum is defined over the page with its own field, bytes 22 to 25, taken as zero.
    // Four zero bytes are fed in there, which leaves the window unmodified.
    static const uint8_t kZero[4] = {0, 0, 0, 0};
    uint32_t crc = crc32(p, 22);
    crc = crc32(kZero, 4, crc);
    crc = crc32(p + 26, total - 26, crc);
    if (crc != le32(p + 22)) {
        // Tells find() how much hashing this failure cost.
        last_bad_crc_bytes_ = total;
        return PageStatus::kBad;
    }

    pg->offset = pos;
    pg->size = total;
    pg->header = header;
    pg->flags = p[5];
    const int64_t g = int64_t(le64(p + 6));
    // Negative or oversized granules become -1, so callers have a single value to test for "no
    // granule".
    pg->granule = g >= 0 && g <= kMaxGranule ? g : -1;
    pg->serial = le32(p + 14);
    pg->seq = le32(p + 18);
    pg->nseg = p[26];
    // Copied, because the window may move while the page is still in use.
    std::memcpy(pg->lacing, p + 27, pg->nseg);
    return PageStatus::kOk;
}

const uint8_t *PageSource::body(const Page &pg) { return bytes(pg.offset + pg.header, pg.size - pg.header); }

// Returns the first valid page starting in [from, limit); the page itself may extend past limit.
// kBad means none was found or the checksum budget ran out.
PageStatus PageSource::find(uint64_t from, uint64_t limit, Page *pg) {
    const uint64_t size = src_.size();
    limit = std::min(limit, size);
    uint64_t pos = from;
    while (pos < limit && size - pos >= 27) {
        const size_t avail = size_t(std::min<uint64_t>(kScanStep, size - pos));
        const uint8_t *p = bytes(pos, avail);
        if (!p) return src_.failed() ? PageStatus::kReadError : PageStatus::kBad;
        // Candidates start in [pos, pos + span); the last three bytes are looked at again
        // with the next step, so that a pattern across the step boundary is not missed.
        const size_t span = size_t(std::min<uint64_t>(avail - 3, limit - pos));
        size_t i = 0;
        while (i < span && !(p[i] == 'O' && p[i + 1] == 'g' && p[i + 2] == 'g' && p[i + 3] == 'S')) i++;
        if (i == span) {
            pos += span;
            continue;
        }
        const uint64_t at = pos + i;
        // read() sets this only on a checksum mismatch, so a stale value would be charged again
        // for other failures.
        last_bad_crc_bytes_ = 0;
        PageStatus st = read(at, pg);
        if (st == PageStatus::kOk || st == PageStatus::kReadError) return st;
        // A false pattern can cost a whole page of hashing yet advance the scan by one byte, so
        // the total is capped. The budget runs down across calls, and once it is zero the next
        // mismatch ends a scan at once.
        if (last_bad_crc_bytes_ > bad_crc_budget_) {
            bad_crc_budget_ = 0;
            return PageStatus::kBad;
        }
        bad_crc_budget_ -= last_bad_crc_bytes_;
        // Resumes one byte on, not past the claimed page: its length may be garbage and a real
        // page may start inside it.
        pos = at + 1;
    }
    return PageStatus::kBad;
}

// Must run before next(), and again after a seek. Clearing have_seq_ keeps the first page after a
// jump from being taken for a sequence gap.
void PacketReader::start(uint64_t offset, int segment, uint64_t limit) {
    next_offset_ = offset;
    start_segment_ = segment;
    limit_ = limit;
    have_page_ = false;
    first_page_ = true;
    have_seq_ = false;
    ended_ = error_ = saw_eos_ = false;
    in_packet_ = dropping_ = gap_ = lost_ = false;
    partial_.clear();
    partial_size_ = 0;
}

// Makes the next page of serial_ current, skipping pages of other streams, and settles what
// happens to a packet left open by the previous page. Returns false with ended_ or error_ set.
bool PacketReader::load_page() {
    for (;;) {
        if (next_offset_ >= limit_) {
            ended_ = true;
            return false;
        }
        Page pg;
        PageStatus st = pages_.read(next_offset_, &pg);
        if (st == PageStatus::kBad || st == PageStatus::kShort) {
            st = pages_.find(next_offset_ + 1, limit_, &pg);
            // Stays set while pages of other streams are skipped, so the loss is charged to the
            // next page of the followed stream.
            if (st == PageStatus::kOk) lost_ = true;
        }
        if (st == PageStatus::kReadError) {
            error_ = true;
            return false;
        }
        if (st != PageStatus::kOk) {
            ended_ = true;
            return false;
        }
        next_offset_ = pg.end();
        if (pg.serial != serial_) continue;
        if ((pg.flags & kFlagBos) && !first_page_) {
            // A new stream with the same serial number: the followed one has ended.
            ended_ = true;
            return false;
        }

        bool loss = lost_;
        lost_ = false;
        // The starting lacing value belongs to the page that was asked for, not to one
        // found further on.
        if (loss) start_segment_ = 0;
        // With page 5 read last, next_seq_ is 6; meeting page 7 reveals a missing page even though
        // the bytes themselves were intact.
        if (have_seq_ && pg.seq != next_seq_) loss = true;
        have_seq_ = true;
        next_seq_ = pg.seq + 1;
        if (loss) {
            gap_ = true;
            if (in_packet_) dropping_ = true;  // its pages in between are gone
        }

        page_ = pg;
        seg_ = 0;
        seg_off_ = 0;
        // A page's granule belongs to the last packet that ends on it. For lacing values 255, 10,
        // 40, 255 that is segment 2; the packet ending at segment 1 gets -1. If no packet ends
        // here, it stays -1.
        last_end_seg_ = -1;
        for (int i = 0; i < pg.nseg; i++)
            if (pg.lacing[i] < 255) last_end_seg_ = i;

        if (first_page_ && start_segment_ > 0) {
            // Starting inside a page, at a packet boundary.
            for (int i = 0; i < start_segment_ && i < pg.nseg; i++) seg_off_ += pg.lacing[i];
            seg_ = std::min<int>(start_segment_, pg.nseg);
        } else if (pg.flags & kFlagContinued) {
            // The tail of a packet whose start was not read (at a start or after a loss).
            if (!in_packet_) dropping_ = true;
        } else if (in_packet_) {
            // The packet in progress was never finished.
            gap_ = true;
            // This page begins with a fresh packet, so dropping_ is cleared too; otherwise that
            // intact packet would be thrown away.
            in_packet_ = false;
            dropping_ = false;
            partial_.clear();
            partial_size_ = 0;
        }
        first_page_ = false;
        have_page_ = true;
        return true;
    }
}

// Delivers the next complete packet. A non-zero cut_at keeps just that many leading bytes in
// out->bytes, while out->size still counts the full length.
PacketReader::Status PacketReader::next(Packet *out, size_t cut_at) {
    const size_t max_size = cut_at ? kMaxCutPacket : kMaxPacket;
    for (;;) {
        if (error_) return Status::kError;
        if (ended_) return Status::kEnd;
        if (!have_page_ && !load_page()) continue;
        // Fetched on every pass, since the window may have moved since the previous packet was
        // returned from this page.
        const uint8_t *body = pages_.body(page_);
        if (!body) {
            error_ = true;
            continue;
        }
        while (seg_ < page_.nseg) {
            const int this_seg = seg_;
            const size_t len = page_.lacing[seg_++];
            const uint8_t *s = body + seg_off_;
            seg_off_ += len;
            if (!dropping_) {
                // Too long: the rest is skipped up to its closing lacing value, and the gap is
                // reported with the next packet.
                if (partial_size_ + len > max_size) {
                    dropping_ = true;
                    gap_ = true;
                    partial_.clear();
                    partial_size_ = 0;
                } else {
                    for (size_t i = 0; i < len && partial_size_ + i < sizeof partial_head_; i++)
                        partial_head_[partial_size_ + i] = s[i];
                    // With cut_at 300 and segments of 255, 255 and 20, the first is stored whole,
                    // the second gives 45 bytes and the third none, yet the size reaches 530.
                    const size_t room = cut_at == 0 ? len : cut_at - std::min(cut_at, partial_.size());
                    partial_.insert(partial_.end(), s, s + std::min(len, room));
                    partial_size_ += len;
                }
            }
            // A value of 255 means the packet goes on, possibly on the next page. A 510-byte
            // packet therefore needs the values 255, 255, 0.
            if (len == 255) {
                in_packet_ = true;
                continue;
            }
            in_packet_ = false;
            if (dropping_) {
                dropping_ = false;
                partial_.clear();
                partial_size_ = 0;
                continue;
            }
            // Swapping hands over the data without a copy and reuses the caller's old buffer for
            // the next packet.
            out->bytes.swap(partial_);
            partial_.clear();
            out->size = partial_size_;
            std::memcpy(out->head, partial_head_, sizeof out->head);
            // partial_head_ is not cleared between packets, so a short packet would otherwise
            // expose bytes of an earlier one.
            if (partial_size_ < sizeof out->head)
                std::memset(out->head + partial_size_, 0, sizeof out->head - partial_size_);
            out->granule = this_seg == last_end_seg_ ? page_.granule : -1;
            out->gap_before = gap_;
            out->eos_page = (page_.flags & kFlagEos) != 0;
            out->page_offset = page_.offset;
            out->end_segment = this_seg;
            gap_ = false;
            partial_size_ = 0;
            return Status::kPacket;
        }
        have_page_ = false;
        if (page_.flags & kFlagEos) {
            // A packet still open at the end of this page is never delivered. saw_eos_ sets this
            // ending apart from running into the limit or out of pages.
            saw_eos_ = true;
            ended_ = true;
        }
    }
}

namespace {

// Below this span the search for a seek page steps through pages instead of bisecting.
constexpr uint64_t kLinearSpan = uint64_t(1) << 17;

// The first page of the stream at or after from (before limit) that has a granule and
// is not its final page: 1, 0 when there is none, -1 on a read error.
int first_granule_page(PageSource &pages, uint32_t serial, uint64_t from, uint64_t limit, Page *pg) {
    // from may fall in the middle of a page, so the search starts with a scan; after that, pages
    // are followed end to end until one fails to read.
    PageStatus st = pages.find(from, limit, pg);
    while (st == PageStatus::kOk && pg->offset < limit) {
        if (pg->serial == serial && pg->granule >= 0 && !(pg->flags & kFlagEos)) return 1;
        const uint64_t next = pg->end();
        st = pages.read(next, pg);
        if (st == PageStatus::kBad || st == PageStatus::kShort) st = pages.find(next + 1, limit, pg);
    }
    return st == PageStatus::kReadError ? -1 : 0;
}

}  // namespace

// Finds the last page of the stream in [lo, hi) whose granule is at most bound, relying on
// granules that do not decrease. Returns 1, 0 when there is none, or -1 on a read error; out is
// meaningful only with 1.
int PageSource::find_page_before(uint32_t serial, uint64_t lo, uint64_t hi, int64_t bound, Page *out) {
    bool have = false;
    Page pg;
    while (hi - lo > kLinearSpan) {
        const uint64_t mid = lo + (hi - lo) / 2;
        const int r = first_granule_page(*this, serial, mid, hi, &pg);
        if (r < 0) return -1;
        if (r == 0 || pg.granule > bound) {
            // Nothing starting at or after mid can qualify, but pages starting before it still
            // can.
            hi = mid;
        } else {
            *out = pg;
            have = true;
            // This page qualifies, so what remains is to look for a later one.
            lo = pg.end();
        }
    }
    for (uint64_t from = lo;;) {
        const int r = first_granule_page(*this, serial, from, hi, &pg);
        if (r < 0) return -1;
        if (r == 0 || pg.granule > bound) break;
        *out = pg;
        have = true;
        from = pg.end();
    }
    return have ? 1 : 0;
}

}  // namespace ogg
}  // namespace sarvel
