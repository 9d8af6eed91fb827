// Ogg Vorbis: the file layer over the Ogg page reader (ogg_pages.h), the header checks
// (vorbis_setup.h) and stb_vorbis (vorbis_codec.h).
//
// I/O and memory: the file is never held whole. Pages are read through one 128 KiB
// window; packets are rebuilt one at a time (at most a few are held, waiting for the page
// granule that places them); stb_vorbis gets one packet per call through its push-data
// interface and keeps only its tables and one block per channel. An hour-long file costs
// what a second-long one does.
//
// Positions. Every block of a Vorbis stream has a centre, and the granule position of a
// page is the centre of the last block that ends on it; a block's samples are those
// between the previous centre and its own. Packets get their centres from the first page
// granule after a start or a seek, counted back over the block sizes of the packets before
// it, and then forward block by block. So:
// - the stream's first sample is the first block's centre, or 0 when that is negative
//   (the first page's granule then asks for samples at the start to be dropped);
// - the stream ends at the granule of its last page, which may cut the last block short;
// - a seek restarts the decoder at the page with the last granule at or before the
//   target: its first whole packet is decoded after a made-up silent block (see
//   make_primer), so everything from that packet's centre on is exactly what a straight
//   decode gives, and the samples before the target are decoded and dropped.
// Lost data (a bad page, a missing sequence number) restarts the decoder at the next whole
// packet and places it by the next granule; the hole in between is filled with silence,
// so that positions keep to the granules. A chained file (several logical streams one
// after another) plays its first logical stream only.
//
// Channels go out in the WAVE speaker order, not in the file's (ogg/channel_order.h).
//
// Tags are the comment header's (tags/vorbis_comment.h), read at open; the header is held
// only while they are read.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "core/decoder.h"
#include "decoder_api.h"
#include "ogg/channel_order.h"
#include "ogg/ogg.h"
#include "ogg/ogg_pages.h"
#include "ogg/vorbis_codec.h"
#include "ogg/vorbis_setup.h"
#include "tags/vorbis_comment.h"

namespace sarvel {

namespace {

using namespace ogg;

// Logical streams whose first pages are looked at for a Vorbis stream.
constexpr int kMaxBosPages = 64;
// Packets (and their bytes) held while waiting for a granule to place them; a file that
// goes on longer without one loses the oldest.
constexpr size_t kMaxPending = 4096;
constexpr size_t kMaxPendingBytes = size_t(4) << 20;
// The end of the file searched for the last page when there is no prescan.
constexpr uint64_t kTailBytes = uint64_t(1) << 18;
// The comment header's bytes read for tags; the rest of a larger one is stepped over. A
// picture of up to 24 MiB fits (its base64 form is a third larger).
constexpr size_t kMaxCommentBytes = size_t(32) << 20;
// Holes longer than this many seconds are not filled with silence: the positions are
// taken as they come instead. Real damage loses a page or a few, seconds of audio at most.
constexpr uint64_t kMaxGapSeconds = 60;

struct AudioPacket {
    std::vector<uint8_t> bytes;
    BlockShape shape;
    int64_t centre = 0;    // granule position of the block's centre
    bool restart = false;  // decoded after a reset: its samples count from its centre on
};

class OggVorbisDecoder : public Decoder {
public:
    explicit OggVorbisDecoder(Source &src) : src_(src), pages_(src) {}

    int open(const OpenOptions &opt);

    uint64_t length_frames() const override { return length_; }
    size_t read(float *out, size_t frames) override;
    bool seek(uint64_t frame) override;

    bool repaired() const { return repaired_; }

private:
    // Packet pipeline.
    void restart_reader(uint64_t offset, int segment, bool stream_start);
    bool pull();         // positions at least one more packet; false at the end or on error
    bool fill_first();   // the first packet after a restart is positioned
    bool advance();      // decodes the next packet into the output state
    void place_pending(int64_t last_centre);

    // Whole-file questions.
    int find_final_granule(bool prescan, int64_t *granule);
    int walk_to_end(int64_t *granule);
    int last_block_centre(bool *found, int64_t *centre);
    bool seek_to(int64_t target);

    Source &src_;
    PageSource pages_;
    std::unique_ptr<PacketReader> reader_;
    VorbisCodec codec_;
    VorbisId id_;
    VorbisSetup setup_;
    uint32_t serial_ = 0;
    uint64_t audio_page_ = 0;          // page on which the first audio packet starts
    int audio_segment_ = 0;            // and its first lacing value there
    uint64_t stream_limit_ = 0;        // end of the stream's last page, or of the file
    int64_t origin_ = 0;               // granule position of frame 0
    int64_t end_ = 0;                  // granule position where the stream ends
    uint64_t length_ = 0;
    int64_t max_gap_ = 0;

    Packet raw_;
    std::deque<AudioPacket> pending_;  // read, not yet placed
    size_t pending_bytes_ = 0;
    std::deque<AudioPacket> ready_;    // placed, not yet decoded
    bool anchored_ = false;
    bool stream_start_ = false;        // read from the first audio packet, nothing placed yet
    bool straight_ = false;            // the packets being decoded came from the stream start
    bool reader_done_ = false;
    int64_t last_centre_ = 0;
    int last_n_ = 0;

    int64_t pos_ = 0;                  // granule position of the next frame out
    int64_t silence_ = 0;              // frames of a filled hole still to go out
    float *const *chans_ = nullptr;    // stb_vorbis's buffers of the last decoded packet
    size_t cur_off_ = 0, cur_left_ = 0;
    bool force_restart_ = false;       // stb_vorbis refused the last packet
    bool discarding_ = false;          // samples before pos_ are dropped (start trim, seek)
    bool repaired_ = false;
    std::vector<uint8_t> primer_;
    uint8_t order_[kMaxVorbisChannels] = {};  // the file's channel at each output position
};

void OggVorbisDecoder::restart_reader(uint64_t offset, int segment, bool stream_start) {
    reader_->start(offset, segment, stream_limit_);
    pending_.clear();
    pending_bytes_ = 0;
    ready_.clear();
    anchored_ = false;
    stream_start_ = straight_ = stream_start;
    reader_done_ = false;
    silence_ = 0;
    cur_left_ = 0;
    force_restart_ = false;
}

// Gives the pending packets their centres, the last one's being last_centre.
void OggVorbisDecoder::place_pending(int64_t last_centre) {
    pending_.back().centre = last_centre;
    for (size_t i = pending_.size() - 1; i > 0; i--)
        pending_[i - 1].centre = pending_[i].centre - (pending_[i - 1].shape.n + pending_[i].shape.n) / 4;
    pending_.front().restart = true;
    // From here on the stream has begun: a last page after a loss is not its first.
    stream_start_ = false;
    last_centre_ = pending_.back().centre;
    last_n_ = pending_.back().shape.n;
    anchored_ = true;
    for (AudioPacket &p : pending_) ready_.push_back(std::move(p));
    pending_.clear();
    pending_bytes_ = 0;
}

bool OggVorbisDecoder::pull() {
    while (!reader_done_) {
        PacketReader::Status st = reader_->next(&raw_);
        if (st != PacketReader::Status::kPacket) {
            if (st == PacketReader::Status::kError) error_ = BASS_ERROR_READ;
            reader_done_ = true;
            break;
        }
        if (raw_.gap_before) {
            // Whatever waits for a granule cannot be placed across the hole.
            repaired_ = true;
            anchored_ = false;
            pending_.clear();
            pending_bytes_ = 0;
        }
        const BlockShape s = block_shape(id_, setup_, raw_.bytes.data(), raw_.size);
        if (!s.audio) continue;  // empty, a header, or a mode that does not exist: no block
        // The last page's granule marks where the stream ends, not a block centre.
        const bool final_page = raw_.eos_page && raw_.granule >= 0;
        if (final_page) end_ = std::min(end_, raw_.granule);

        AudioPacket p;
        p.bytes.swap(raw_.bytes);
        p.shape = s;
        if (anchored_) {
            p.centre = last_centre_ + (last_n_ + s.n) / 4;
            // A page that disagrees with the count of blocks (damage the CRC did not
            // catch, or a writer's error) wins: positions keep to the granules.
            if (raw_.granule >= 0 && !final_page && raw_.granule != p.centre) {
                p.centre = raw_.granule;
                repaired_ = true;
            }
            last_centre_ = p.centre;
            last_n_ = s.n;
            ready_.push_back(std::move(p));
            return true;
        }
        pending_bytes_ += p.bytes.size();
        pending_.push_back(std::move(p));
        if (raw_.granule >= 0) {
            if (!final_page) {
                place_pending(raw_.granule);
                return true;
            }
            if (stream_start_) {
                // The first page with a granule is also the last: it can only tell the end,
                // so the stream starts at 0 (as the reference decoder takes it).
                int64_t c = 0;
                for (size_t i = 1; i < pending_.size(); i++) c += (pending_[i - 1].shape.n + pending_[i].shape.n) / 4;
                place_pending(c);
                return true;
            }
            // After a seek or a loss the last page has no centre to count back from: these
            // packets would be placed by guesswork, so they are dropped.
            repaired_ = true;
            pending_.clear();
            pending_bytes_ = 0;
            continue;
        }
        while (pending_.size() > kMaxPending || pending_bytes_ > kMaxPendingBytes) {
            repaired_ = true;
            pending_bytes_ -= pending_.front().bytes.size();
            pending_.pop_front();
        }
    }
    return false;
}

bool OggVorbisDecoder::fill_first() {
    while (ready_.empty() && pull()) {
    }
    return !ready_.empty();
}

bool OggVorbisDecoder::advance() {
    // The packet after this one must be known: the samples of a block past its centre
    // belong to the next packet's output, and there are none when nothing follows.
    while (ready_.size() < 2 && pull()) {
    }
    if (ready_.empty()) return false;
    AudioPacket p = std::move(ready_.front());
    ready_.pop_front();
    const bool has_next = !ready_.empty();

    int64_t valid_from = std::numeric_limits<int64_t>::min();
    float *const *out = nullptr;
    if (p.restart || force_restart_) {
        codec_.reset();
        make_primer(id_, setup_, p.shape, &primer_);
        if (codec_.decode(primer_.data(), primer_.size(), &out) < 0) {
            force_restart_ = repaired_ = true;
            return true;
        }
        valid_from = p.centre;
        force_restart_ = false;
    }
    const int len = codec_.decode(p.bytes.data(), p.bytes.size(), &out);
    if (len < 0) {
        force_restart_ = repaired_ = true;
        return true;
    }
    const int64_t end = p.centre + p.shape.tail;
    int64_t first = std::max(end - len, valid_from);
    const int64_t last = std::min(has_next ? end : p.centre, end_);
    if (first >= last || last <= pos_) return true;
    if (first > pos_) {
        repaired_ = true;
        if (first - pos_ <= max_gap_)
            silence_ = first - pos_;
        else
            pos_ = first;
    } else if (first < pos_) {
        if (!discarding_) repaired_ = true;
        first = pos_;
    }
    discarding_ = false;
    chans_ = out;
    cur_off_ = size_t(first - (end - len));
    cur_left_ = size_t(last - first);
    return true;
}

size_t OggVorbisDecoder::read(float *out, size_t frames) {
    const size_t ch = info_.channels;
    size_t done = 0;
    while (done < frames && pos_ < end_) {
        const size_t room = size_t(std::min<uint64_t>(frames - done, uint64_t(end_ - pos_)));
        if (silence_ > 0) {
            const size_t n = size_t(std::min<uint64_t>(room, uint64_t(silence_)));
            std::fill(out + done * ch, out + (done + n) * ch, 0.0f);
            silence_ -= int64_t(n);
            pos_ += int64_t(n);
            done += n;
            continue;
        }
        if (cur_left_ > 0) {
            const size_t n = std::min(room, cur_left_);
            float *o = out + done * ch;
            for (size_t i = 0; i < n; i++)
                for (size_t c = 0; c < ch; c++) {
                    const float v = chans_[order_[c]][cur_off_ + i];
                    // Crafted codebooks can make infinities and NaNs; nothing downstream wants them.
                    *o++ = std::isfinite(v) ? v : 0.0f;
                }
            cur_off_ += n;
            cur_left_ -= n;
            pos_ += int64_t(n);
            done += n;
            continue;
        }
        if (error_) break;
        if (!advance()) {
            // A clean end before the last granule (the last packets were lost or refused):
            // the length becomes what the stream really holds. Only a decode from the
            // start decides it: in a repaired stream a decode after a seek may end
            // elsewhere, and the length must not move with it.
            if (!error_ && pos_ < end_ && straight_) {
                end_ = pos_;
                length_ = uint64_t(pos_ - origin_);
            }
            break;
        }
    }
    return done;
}

bool OggVorbisDecoder::seek_to(int64_t target) {
    int64_t bound = target;
    for (int attempt = 0; attempt < 4; attempt++) {
        Page q;
        const int r = pages_.find_page_before(serial_, audio_page_, stream_limit_, bound, &q);
        if (r < 0) {
            error_ = BASS_ERROR_READ;
            return false;
        }
        if (r == 0 || q.offset <= audio_page_) break;
        restart_reader(q.offset, 0, false);
        if (fill_first() && ready_.front().centre <= target) {
            pos_ = target;
            discarding_ = true;
            return true;
        }
        if (error_) return false;
        // That page starts no whole packet (one packet spans it): look further back.
        bound = q.granule - 1;
    }
    restart_reader(audio_page_, audio_segment_, true);
    if (!fill_first()) return false;
    pos_ = target;
    discarding_ = true;
    return true;
}

bool OggVorbisDecoder::seek(uint64_t frame) {
    if (frame > length_) return false;
    const int64_t old = pos_;
    error_ = 0;
    if (frame == length_) {
        // The end: nothing is left to decode (also for a stream with no audio at all).
        restart_reader(stream_limit_, 0, false);
        reader_done_ = true;
        pos_ = end_;
        return true;
    }
    if (seek_to(origin_ + int64_t(frame))) return true;
    // Put the stream back where it was (best effort: the source may be failing).
    const int e = error_ ? error_ : BASS_ERROR_POSITION;
    error_ = 0;
    seek_to(old);
    error_ = e;
    return false;
}

int OggVorbisDecoder::walk_to_end(int64_t *granule) {
    uint64_t pos = audio_page_;
    const uint64_t size = pages_.size();
    Page pg;
    for (;;) {
        PageStatus st = pages_.read(pos, &pg);
        if (st == PageStatus::kBad || st == PageStatus::kShort) st = pages_.find(pos + 1, size, &pg);
        if (st == PageStatus::kReadError) return BASS_ERROR_READ;
        if (st != PageStatus::kOk) break;
        pos = pg.end();
        if (pg.serial != serial_) continue;
        if ((pg.flags & kFlagBos) && pg.offset > audio_page_) break;
        if (pg.granule >= 0) *granule = pg.granule;
        if (pg.flags & kFlagEos) {
            stream_limit_ = pg.end();
            break;
        }
    }
    return 0;
}

// The centre of the stream's last block, where a straight decode ends at the latest: every
// packet is placed as the decode places it, and none is decoded.
int OggVorbisDecoder::last_block_centre(bool *found, int64_t *centre) {
    const bool repaired = repaired_;
    restart_reader(audio_page_, audio_segment_, true);
    *found = false;
    while (pull()) {
        *found = true;
        *centre = ready_.back().centre;
        ready_.clear();
    }
    // Damage met here is met again, and counted, when the decode gets there.
    repaired_ = repaired;
    return error_;
}

int OggVorbisDecoder::find_final_granule(bool prescan, int64_t *granule) {
    *granule = -1;
    if (!prescan) {
        // The last good page of the stream in the file's tail.
        const uint64_t size = pages_.size();
        uint64_t from = size > kTailBytes ? size - kTailBytes : 0;
        from = std::max(from, audio_page_);
        Page pg;
        bool ours = false, other_after = false, eos = false;
        for (;;) {
            PageStatus st = pages_.find(from, size, &pg);
            if (st == PageStatus::kReadError) return BASS_ERROR_READ;
            if (st != PageStatus::kOk) break;
            from = pg.end();
            if (pg.serial == serial_) {
                ours = true;
                other_after = false;
                if (pg.granule >= 0) *granule = pg.granule;
                if (pg.flags & kFlagEos) {
                    eos = true;
                    stream_limit_ = pg.end();
                    break;
                }
            } else if (ours) {
                other_after = true;
            }
        }
        // Only when the tail ends this stream: a chained or multiplexed file is walked.
        if (eos || (ours && !other_after)) return 0;
        stream_limit_ = pages_.size();
        *granule = -1;
    }
    return walk_to_end(granule);
}

int OggVorbisDecoder::open(const OpenOptions &opt) {
    const uint8_t *magic = pages_.bytes(0, 4);
    if (!magic || std::memcmp(magic, "OggS", 4) != 0) return src_.failed() ? BASS_ERROR_READ : BASS_ERROR_FILEFORM;

    // The first pages start the logical streams; follow the first Vorbis one.
    uint64_t pos = 0, bos_page = 0;
    bool any = false, found = false;
    for (int i = 0; i < kMaxBosPages && !found; i++) {
        Page pg;
        PageStatus st = pages_.read(pos, &pg);
        if (st == PageStatus::kReadError) return BASS_ERROR_READ;
        if (st != PageStatus::kOk || !(pg.flags & kFlagBos)) break;
        any = true;
        const uint8_t *body = pages_.body(pg);
        const uint32_t first = pg.nseg ? pg.lacing[0] : 0;
        if (body && first >= 7 && body[0] == 1 && std::memcmp(body + 1, "vorbis", 6) == 0) {
            serial_ = pg.serial;
            bos_page = pg.offset;
            found = true;
        }
        pos = pg.end();
    }
    if (!found) return any ? BASS_ERROR_CODEC : BASS_ERROR_FORMAT;

    stream_limit_ = pages_.size();
    reader_ = std::make_unique<PacketReader>(pages_, serial_);
    reader_->start(bos_page, 0, stream_limit_);
    auto header = [&](Packet *out, size_t cut_at) {
        PacketReader::Status st = reader_->next(out, cut_at);
        if (st == PacketReader::Status::kError) return BASS_ERROR_READ;
        if (st != PacketReader::Status::kPacket || out->gap_before) return BASS_ERROR_FORMAT;
        return 0;
    };
    int e = header(&raw_, 0);
    if (e) return e;
    e = parse_id_header(raw_.bytes.data(), raw_.size, &id_);
    if (e) return e;
    const std::vector<uint8_t> id_packet(raw_.bytes.begin(), raw_.bytes.begin() + 30);
    {
        // The comment header gives the tags; stb_vorbis gets an empty one, so its lengths
        // are never trusted there. It is held only here: its pictures may be megabytes.
        Packet comment;
        bool keep = true;
        try {
            e = header(&comment, kMaxCommentBytes);
        } catch (const std::bad_alloc &) {
            // A comment header too big for the memory there is: the headers are read again
            // from the start with the comment's bytes left, and the file plays without tags.
            comment = Packet();
            reader_->start(bos_page, 0, stream_limit_);
            e = header(&raw_, 0);
            if (!e) e = header(&comment, 1);
            keep = false;
        }
        if (e) return e;
        if (!is_comment_header(comment.head, comment.size)) return BASS_ERROR_FORMAT;
        if (keep) read_vorbis_comment(comment.bytes.data() + 7, comment.bytes.size() - 7, tags_);
    }
    e = header(&raw_, 0);
    if (e) return e;
    e = check_setup_header(raw_.bytes.data(), raw_.size, id_, &setup_);
    if (e) return e;
    if (!codec_.open(id_packet.data(), id_packet.size(), raw_.bytes.data(), raw_.size)) return BASS_ERROR_FORMAT;
    audio_page_ = raw_.page_offset;
    audio_segment_ = raw_.end_segment + 1;

    int64_t final_granule = -1;
    e = find_final_granule(opt.prescan, &final_granule);
    if (e) return e;

    end_ = std::numeric_limits<int64_t>::max();
    max_gap_ = int64_t(kMaxGapSeconds * id_.rate);
    if (opt.prescan) {
        // A last page may claim more than its packets hold (a granule of 2^32 over two
        // seconds of audio): the decode ends at the last block's centre, and so must the
        // exact length.
        bool found = false;
        int64_t centre = 0;
        e = last_block_centre(&found, &centre);
        if (e) return e;
        final_granule = found ? std::min(final_granule, centre) : -1;
        end_ = std::numeric_limits<int64_t>::max();
    }
    restart_reader(audio_page_, audio_segment_, true);
    fill_first();
    if (error_) return error_;
    origin_ = ready_.empty() ? 0 : std::max<int64_t>(ready_.front().centre, 0);
    end_ = std::max(final_granule, origin_);
    length_ = uint64_t(end_ - origin_);
    pos_ = origin_;
    discarding_ = true;  // the start may be trimmed

    for (uint32_t c = 0; c < id_.channels; c++) order_[c] = wave_source_channel(id_.channels, c);
    info_.rate = id_.rate;
    info_.channels = id_.channels;
    info_.origres = 0;
    info_.ctype = BASS_CTYPE_STREAM_OGG;
    return 0;
}

}  // namespace

bool ogg_stream_repaired(const Decoder &d) {
    const auto *o = dynamic_cast<const OggVorbisDecoder *>(&d);
    return o && o->repaired();
}

std::unique_ptr<Decoder> open_ogg(Source &src, const OpenOptions &opt, int *err) {
    if (std::unique_ptr<Decoder> opus = open_ogg_opus(src, opt, err)) return opus;
    if (*err != BASS_ERROR_FILEFORM) return nullptr;
    auto d = std::make_unique<OggVorbisDecoder>(src);
    const int e = d->open(opt);
    *err = e;
    if (e) return nullptr;
    return d;
}

}  // namespace sarvel
