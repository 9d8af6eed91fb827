// FLAC in Ogg: the first packet of the stream is 0x7F "FLAC", the mapping's version, a
// count of header packets, "fLaC" and the STREAMINFO block; each further header packet is
// one metadata block, and then every packet is one frame. The Ogg pages (ogg_pages.h) are
// read as for Vorbis; positions come from the frames (flac_stream.h), so the granules are
// not needed.
//
// A multiplexed file plays its first FLAC stream, a chained one its first logical stream
// (the pages of other serial numbers are stepped over).
#include <algorithm>
#include <cstring>
#include <memory>

#include "core/decoder.h"
#include "decoder_api.h"
#include "flac/flac_stream.h"
#include "ogg/ogg_pages.h"

namespace sarvel {

namespace {

using namespace flac;
using ogg::Packet;
using ogg::PacketReader;
using ogg::Page;
using ogg::PageSource;
using ogg::PageStatus;

// Logical streams whose first pages are looked at for a FLAC stream.
constexpr int kMaxBosPages = 64;
// Header packets read at most (the mapping's count may be 0, "unknown").
constexpr int kMaxHeaders = 4096;
// Bytes of a header packet kept for tags: a picture block is at most 16 MiB.
constexpr size_t kMaxHeaderBytes = size_t(16) << 20;
// Packets looked at after a page for a frame that decodes, when probing.
constexpr int kMaxProbePackets = 64;
// The identification packet: 0x7F "FLAC" (5), version (2), header count (2), "fLaC" (4),
// then STREAMINFO's block header (4) and body.
constexpr size_t kIdSize = 13 + 4 + kStreamInfoSize;

class OggFlac : public FlacStream {
public:
    explicit OggFlac(Source &src) : src_(src), pages_(src) {}
    int open();

protected:
    Next next_frame(Frame *f) override;
    void restart(uint64_t resume) override;
    bool probe(uint64_t from, uint64_t limit, uint64_t *resume, Frame *f) override;

private:
    Source &src_;
    PageSource pages_;
    std::unique_ptr<PacketReader> reader_;
    uint32_t serial_ = 0;
    uint64_t audio_page_ = 0;  // the page on which the first frame starts
    int audio_segment_ = 0;    // and its first lacing value there
    Packet pkt_;
    bool fresh_ = true;  // nothing read since the last restart
};

void OggFlac::restart(uint64_t resume) {
    fresh_ = true;
    if (resume == 0 || resume <= audio_page_)
        reader_->start(audio_page_, audio_segment_, audio_end_);
    else
        reader_->start(resume, 0, audio_end_);
}

FlacStream::Next OggFlac::next_frame(Frame *f) {
    for (;;) {
        const PacketReader::Status st = reader_->next(&pkt_);
        if (st == PacketReader::Status::kError) {
            error_ = BASS_ERROR_READ;
            return Next::kEnd;
        }
        if (st != PacketReader::Status::kPacket) return Next::kEnd;
        FrameHeader h;
        // The first packet after a restart at a page follows the tail of one it dropped.
        if (pkt_.gap_before && !fresh_) repaired_ = true;
        fresh_ = false;
        if (!parse_frame_header(pkt_.bytes.data(), pkt_.size, si_, &h)) {
            repaired_ = true;
            continue;
        }
        size_t used = 0;
        // A packet is one whole frame: one that runs past it is damaged, not cut short.
        return decode_frame(pkt_.bytes.data(), pkt_.size, false, h, f, &used);
    }
}

bool OggFlac::probe(uint64_t from, uint64_t limit, uint64_t *resume, Frame *f) {
    from = std::max(from, audio_page_);
    while (from < limit) {
        Page pg;
        const PageStatus st = pages_.find(from, limit, &pg);
        if (st == PageStatus::kReadError) {
            error_ = BASS_ERROR_READ;
            return false;
        }
        if (st != PageStatus::kOk) return false;
        from = pg.end();
        if (pg.serial != serial_) continue;
        restart(pg.offset);
        for (int i = 0; i < kMaxProbePackets; i++) {
            const Next n = next_frame(f);
            if (n == Next::kEnd) return false;
            if (n == Next::kFrame) {
                *resume = pg.offset <= audio_page_ ? 0 : pg.offset;
                return true;
            }
        }
    }
    return false;
}

int OggFlac::open() {
    const uint8_t *magic = pages_.bytes(0, 4);
    if (!magic || std::memcmp(magic, "OggS", 4) != 0) return src_.failed() ? BASS_ERROR_READ : BASS_ERROR_FILEFORM;

    uint64_t pos = 0, bos_page = 0;
    bool found = false;
    for (int i = 0; i < kMaxBosPages && !found; i++) {
        Page pg;
        const PageStatus st = pages_.read(pos, &pg);
        if (st == PageStatus::kReadError) return BASS_ERROR_READ;
        if (st != PageStatus::kOk || !(pg.flags & ogg::kFlagBos)) break;
        const uint8_t *body = pages_.body(pg);
        const uint32_t first = pg.nseg ? pg.lacing[0] : 0;
        if (body && first >= 5 && std::memcmp(body, "\x7F" "FLAC", 5) == 0) {
            serial_ = pg.serial;
            bos_page = pg.offset;
            found = true;
        }
        pos = pg.end();
    }
    // Not FLAC: the Ogg opener of the other codecs decides.
    if (!found) return BASS_ERROR_FILEFORM;

    audio_start_ = 0;
    audio_end_ = pages_.size();
    reader_ = std::make_unique<PacketReader>(pages_, serial_);
    reader_->start(bos_page, 0, audio_end_);
    PacketReader::Status st = reader_->next(&pkt_);
    if (st == PacketReader::Status::kError) return BASS_ERROR_READ;
    if (st != PacketReader::Status::kPacket || pkt_.size < kIdSize) return BASS_ERROR_FORMAT;
    const uint8_t *id = pkt_.bytes.data();
    // Version 1.x of the mapping; "fLaC"; STREAMINFO first.
    if (id[5] != 1 || std::memcmp(id + 9, "fLaC", 4) != 0 || (id[13] & 0x7F) != 0) return BASS_ERROR_FORMAT;
    if (!parse_stream_info(id + 17, &si_)) return BASS_ERROR_FORMAT;
    bool last = id[13] & 0x80;
    audio_page_ = pkt_.page_offset;
    audio_segment_ = pkt_.end_segment + 1;

    // The metadata blocks, one per packet, up to the one flagged last. A packet that is
    // not a metadata block (a frame: 0xFF) ends them too.
    for (int i = 0; !last && i < kMaxHeaders; i++) {
        st = reader_->next(&pkt_, kMaxHeaderBytes);
        if (st == PacketReader::Status::kError) return BASS_ERROR_READ;
        if (st != PacketReader::Status::kPacket || pkt_.size < 4 || pkt_.head[0] == 0xFF) break;
        last = pkt_.head[0] & 0x80;
        const size_t kept = std::min(pkt_.size, pkt_.bytes.size());
        const size_t len = std::min<size_t>(kept - std::min<size_t>(kept, 4),
                                            uint32_t(pkt_.head[1]) << 16 | uint32_t(pkt_.head[2]) << 8 | pkt_.head[3]);
        if (kept >= 4) read_tag_block(pkt_.head[0] & 0x7Fu, pkt_.bytes.data() + 4, len);
        audio_page_ = pkt_.page_offset;
        audio_segment_ = pkt_.end_segment + 1;
    }
    pkt_ = Packet();
    audio_start_ = audio_page_;
    return start(BASS_CTYPE_STREAM_FLAC_OGG);
}

}  // namespace

std::unique_ptr<Decoder> open_ogg_flac(Source &src, const OpenOptions &, int *err) {
    auto d = std::make_unique<OggFlac>(src);
    *err = d->open();
    if (*err) return nullptr;
    return d;
}

}  // namespace sarvel
