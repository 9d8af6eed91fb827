// Ogg Opus: the file layer over the Ogg page reader (ogg_pages.h) and libopus's
// multistream decoder, which decodes every mapping (one stream, or several of them coupled
// and uncoupled) with the mapping table of the identification header.
//
// Positions are granule positions, always at 48 kHz, Opus's own rate, which is also the
// rate of the output. A page's granule position is the end of the last packet that ends on
// it; packets get their positions from the first such granule after a start or a seek,
// counted back over the durations their TOC bytes give, and then forward packet by packet.
// - Frame 0 of the output is the first packet's start plus the header's pre-skip: the
//   decoder's own delay and the encoder's priming, which are decoded and dropped.
// - The stream ends at the granule position of its last page, which cuts the last packet
//   short (the encoder's padding), or where its packets end if that is sooner.
// - A seek restarts the decoder at the last page whose granule lies a pre-roll before the
//   target (kPreRoll), which is decoded and dropped, so that the decoder has converged
//   to the straight decode by the target: in CELT to the bit of 16-bit output. SILK's
//   state does not converge that far in libopus: tens of LSB stay for a second and more.
// Lost data (a bad page, a missing sequence number) places the next packets by the next
// granule; the hole is filled with silence, so that positions keep to the granules. A
// packet that libopus refuses becomes silence of its length. A chained file plays its first
// logical stream only, a multiplexed one the first logical stream of a codec the library
// decodes, when that is Opus (ogg.cpp tries Vorbis when it is not).
//
// Channels go out in the WAVE speaker order (ogg/channel_order.h): mapping family 1 uses
// the Vorbis order for 1 to 8 channels. The header's output gain is applied by libopus.
//
// Tags are OpusTags (tags/vorbis_comment.h), read at open; none of it can fail the open.
#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include <opus_multistream.h>

#include "core/decoder.h"
#include "decoder_api.h"
#include "ogg/channel_order.h"
#include "ogg/ogg.h"
#include "ogg/ogg_pages.h"
#include "tags/vorbis_comment.h"

namespace sarvel {

namespace {

using namespace ogg;

constexpr int64_t kRate = 48000;
// Audio decoded and dropped before a seek target. RFC 7845 (4.6) asks for at least 80 ms,
// which is not enough for CELT's energy prediction in 2.5 ms frames: restarted 80 ms
// before the target, libopus is off there by up to 420 LSB of 16-bit (a page a packet,
// 128 kbit/s stereo), at 160 ms by 15, at 200 ms by 3.2, at 250 ms by 0.2. Streams of
// longer frames converge sooner. The cost is a quarter second of decoding per seek.
constexpr int64_t kPreRoll = kRate * 250 / 1000;
// The longest packet: 120 ms.
constexpr int kMaxPacketFrames = 5760;
// Logical streams whose first pages are looked at for the first stream of a known codec.
constexpr int kMaxBosPages = 64;
// Packets held while waiting for a granule to place them; beyond it the oldest are lost.
constexpr size_t kMaxPending = 4096;
constexpr size_t kMaxPendingBytes = size_t(4) << 20;
constexpr uint64_t kTailBytes = uint64_t(1) << 18;
// OpusTags are read up to this size (pictures); the rest of a larger packet is stepped over.
constexpr size_t kMaxCommentBytes = size_t(32) << 20;

struct OpusHead {
    uint32_t channels = 0;
    uint32_t pre_skip = 0;
    int16_t gain = 0;  // Q7.8 dB
    int family = 0;
    int streams = 0, coupled = 0;
    uint8_t mapping[255] = {};
};

// RFC 7845 (5.1). 0 or a BASS_ERROR_* code.
int parse_opus_head(const uint8_t *p, size_t n, OpusHead *h) {
    if (n < 19 || std::memcmp(p, "OpusHead", 8) != 0) return BASS_ERROR_FORMAT;
    // Only the major version (the top four bits) says whether the layout is understood.
    if (p[8] >> 4) return BASS_ERROR_CODEC;
    h->channels = p[9];
    h->pre_skip = le16(p + 10);
    h->gain = int16_t(le16(p + 16));
    h->family = p[18];
    if (h->channels == 0) return BASS_ERROR_FORMAT;
    if (h->family == 0) {
        if (h->channels > 2) return BASS_ERROR_FORMAT;
        h->streams = 1;
        h->coupled = int(h->channels) - 1;
        h->mapping[0] = 0;
        h->mapping[1] = 1;
    } else if (h->family == 1 || h->family == 255) {
        // Family 1 is the Vorbis layouts of 1 to 8 channels; 255 has no defined speakers,
        // its channels go out as they are.
        if (h->family == 1 && h->channels > 8) return BASS_ERROR_FORMAT;
        if (h->channels > kMaxChannels) return BASS_ERROR_CODEC;
        if (n < 21 + size_t(h->channels)) return BASS_ERROR_FORMAT;
        h->streams = p[19];
        h->coupled = p[20];
        if (h->streams == 0 || h->coupled > h->streams || h->streams + h->coupled > 255) return BASS_ERROR_FORMAT;
        for (uint32_t c = 0; c < h->channels; c++) {
            h->mapping[c] = p[21 + c];
            if (h->mapping[c] != 255 && h->mapping[c] >= h->streams + h->coupled) return BASS_ERROR_FORMAT;
        }
    } else {
        return BASS_ERROR_CODEC;
    }
    return 0;
}

struct AudioPacket {
    std::vector<uint8_t> bytes;
    int64_t start = 0;  // granule position of its first sample
    int frames = 0;     // its duration; 0 for a packet that is not valid Opus
};

struct MsDecoderFree {
    void operator()(OpusMSDecoder *d) const { opus_multistream_decoder_destroy(d); }
};

class OggOpusDecoder : public Decoder {
public:
    OggOpusDecoder(std::unique_ptr<PageSource> pages, uint32_t serial, uint64_t bos)
        : pages_owned_(std::move(pages)), pages_(*pages_owned_), serial_(serial), bos_page_(bos) {}

    int open(const OpenOptions &opt);

    uint64_t length_frames() const override { return length_; }
    size_t read(float *out, size_t frames) override;
    bool seek(uint64_t frame) override;

private:
    void restart(uint64_t offset, int segment, bool stream_start);
    bool pull();  // places at least one more packet; false at the end or on an error
    bool advance();
    void decode(const AudioPacket &p);  // into pcm_
    void place_pending(int64_t end);
    bool seek_to(int64_t target);
    int find_final_granule(bool prescan, int64_t *granule);

    std::unique_ptr<PageSource> pages_owned_;
    PageSource &pages_;
    uint32_t serial_;
    uint64_t bos_page_;
    std::unique_ptr<PacketReader> reader_;
    std::unique_ptr<OpusMSDecoder, MsDecoderFree> dec_;
    OpusHead head_;
    uint64_t audio_page_ = 0;
    int audio_segment_ = 0;
    uint64_t stream_limit_ = 0;
    int64_t origin_ = 0;  // granule position of frame 0
    int64_t end_ = 0;     // granule position where the stream ends
    uint64_t length_ = 0;

    Packet raw_;
    std::deque<AudioPacket> pending_;  // read, not yet placed
    size_t pending_bytes_ = 0;
    std::deque<AudioPacket> ready_;    // placed, not yet decoded
    bool anchored_ = false;
    bool stream_start_ = false;
    bool reader_done_ = false;
    int64_t next_start_ = 0;

    int64_t pos_ = 0;      // granule position of the next frame out
    int64_t silence_ = 0;  // frames of a filled hole or a refused packet still to go out
    std::vector<float> pcm_;
    size_t cur_off_ = 0, cur_left_ = 0;
    bool reset_ = false;   // the decoder is reset before the next packet
    uint8_t order_[kMaxChannels] = {};
};

void OggOpusDecoder::restart(uint64_t offset, int segment, bool stream_start) {
    reader_->start(offset, segment, stream_limit_);
    pending_.clear();
    pending_bytes_ = 0;
    ready_.clear();
    anchored_ = false;
    stream_start_ = stream_start;
    reader_done_ = false;
    silence_ = 0;
    cur_left_ = 0;
    reset_ = true;
}

void OggOpusDecoder::place_pending(int64_t end) {
    int64_t total = 0;
    for (const AudioPacket &p : pending_) total += p.frames;
    int64_t start = end - total;
    // A first page that claims less than its packets hold is only valid as the last page
    // (RFC 7845, 4.5): the stream then starts at 0 and the granule trims its end.
    if (start < 0 && stream_start_) start = 0;
    for (AudioPacket &p : pending_) {
        p.start = start;
        start += p.frames;
        ready_.push_back(std::move(p));
    }
    pending_.clear();
    pending_bytes_ = 0;
    anchored_ = true;
    next_start_ = start;
}

bool OggOpusDecoder::pull() {
    while (!reader_done_) {
        const PacketReader::Status st = reader_->next(&raw_);
        if (st == PacketReader::Status::kError) {
            error_ = BASS_ERROR_READ;
            reader_done_ = true;
            return false;
        }
        if (st == PacketReader::Status::kEnd) {
            reader_done_ = true;
            // Packets no granule placed: from the start they run on from 0, elsewhere they
            // would be placed by guesswork and are dropped.
            if (!pending_.empty() && stream_start_) {
                int64_t total = 0;
                for (const AudioPacket &p : pending_) total += p.frames;
                place_pending(total);
                return true;
            }
            return false;
        }
        if (raw_.gap_before) {
            anchored_ = false;
            stream_start_ = false;
            pending_.clear();
            pending_bytes_ = 0;
        }
        AudioPacket p;
        const int n = raw_.size ? opus_packet_get_nb_samples(raw_.bytes.data(), opus_int32(raw_.size), kRate) : -1;
        p.frames = n > 0 && n <= kMaxPacketFrames ? n : 0;
        p.bytes = std::move(raw_.bytes);
        const bool last_page = raw_.eos_page;
        if (anchored_) {
            p.start = next_start_;
            next_start_ += p.frames;
            // A page that disagrees with the packets' durations (damage the CRC did not
            // catch, a writer's error) wins, but for the last, whose granule trims the end.
            if (raw_.granule >= 0 && !last_page && raw_.granule != next_start_) {
                p.start = raw_.granule - p.frames;
                next_start_ = raw_.granule;
            }
            ready_.push_back(std::move(p));
            return true;
        }
        pending_bytes_ += p.bytes.size();
        pending_.push_back(std::move(p));
        if (raw_.granule >= 0) {
            // The last page after a loss: its granule may have trimmed the end, by at most
            // the encoder's padding, and the packets are placed as if it had not. They
            // then come out early by that much, instead of not at all.
            place_pending(raw_.granule);
            return true;
        }
        while (pending_.size() > kMaxPending || pending_bytes_ > kMaxPendingBytes) {
            pending_bytes_ -= pending_.front().bytes.size();
            pending_.pop_front();
        }
    }
    return false;
}

void OggOpusDecoder::decode(const AudioPacket &p) {
    const int got = opus_multistream_decode_float(dec_.get(), p.bytes.data(), opus_int32(p.bytes.size()), pcm_.data(),
                                                  p.frames, 0);
    // Refused (or a packet whose frames do not add up): silence of its length.
    if (got != p.frames) std::fill(pcm_.begin(), pcm_.begin() + size_t(p.frames) * info_.channels, 0.0f);
}

bool OggOpusDecoder::advance() {
    while (ready_.empty() && pull()) {
    }
    if (ready_.empty()) return false;
    AudioPacket p = std::move(ready_.front());
    ready_.pop_front();
    if (reset_) {
        opus_multistream_decoder_ctl(dec_.get(), OPUS_RESET_STATE);
        reset_ = false;
    }
    const int64_t last = std::min(p.start + p.frames, end_);
    if (p.frames == 0 || last <= pos_) {
        // Still decoded when it ends before pos_: it is pre-roll.
        if (p.frames) decode(p);
        return true;
    }
    int64_t first = p.start;
    // A hole: silence up to this packet, so that the frames out keep to the positions
    // and the length (which a granule further on may have made long: the length says so).
    if (first > pos_) silence_ = first - pos_;
    decode(p);
    first = std::max(first, pos_ + silence_);
    cur_off_ = size_t(first - p.start);
    cur_left_ = first < last ? size_t(last - first) : 0;
    return true;
}

size_t OggOpusDecoder::read(float *out, size_t frames) {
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
            const float *in = pcm_.data() + cur_off_ * ch;
            for (size_t i = 0; i < n; i++, in += ch)
                for (size_t c = 0; c < ch; c++) *o++ = in[order_[c]];
            cur_off_ += n;
            cur_left_ -= n;
            pos_ += int64_t(n);
            done += n;
            continue;
        }
        if (error_) break;
        if (!advance()) {
            // The packets end before the last granule: the length is what they hold. Only
            // an open with a prescan knows that in advance.
            if (!error_ && pos_ < end_) {
                end_ = pos_;
                length_ = uint64_t(std::max<int64_t>(pos_ - origin_, 0));
            }
            break;
        }
    }
    return done;
}

bool OggOpusDecoder::seek_to(int64_t target) {
    Page q;
    const int r = pages_.find_page_before(serial_, audio_page_, stream_limit_, target - kPreRoll, &q);
    if (r < 0) {
        error_ = BASS_ERROR_READ;
        return false;
    }
    // The packets that end on that page are decoded too (more pre-roll): they are placed
    // by its granule, whatever a packet continued onto it lost.
    if (r > 0 && q.offset > audio_page_)
        restart(q.offset, 0, false);
    else
        restart(audio_page_, audio_segment_, true);
    pos_ = target;
    return true;
}

bool OggOpusDecoder::seek(uint64_t frame) {
    if (frame > length_) return false;
    error_ = 0;
    if (frame == length_) {
        restart(stream_limit_, 0, false);
        reader_done_ = true;
        pos_ = end_;
        return true;
    }
    return seek_to(origin_ + int64_t(frame));
}

int OggOpusDecoder::find_final_granule(bool prescan, int64_t *granule) {
    *granule = -1;
    const uint64_t size = pages_.size();
    Page pg;
    if (!prescan) {
        // The last good page of the stream in the file's tail, when the tail ends it.
        uint64_t from = std::max(size > kTailBytes ? size - kTailBytes : 0, audio_page_);
        bool ours = false, other_after = false, eos = false;
        for (;;) {
            const PageStatus st = pages_.find(from, size, &pg);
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
        if (eos || (ours && !other_after)) return 0;
        *granule = -1;
    }
    // Walked from the first audio page: a chained or multiplexed file, or a prescan.
    stream_limit_ = size;
    for (uint64_t pos = audio_page_;;) {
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

int OggOpusDecoder::open(const OpenOptions &opt) {
    stream_limit_ = pages_.size();
    reader_ = std::make_unique<PacketReader>(pages_, serial_);
    reader_->start(bos_page_, 0, stream_limit_);
    PacketReader::Status st = reader_->next(&raw_);
    if (st == PacketReader::Status::kError) return BASS_ERROR_READ;
    if (st != PacketReader::Status::kPacket) return BASS_ERROR_FORMAT;
    int e = parse_opus_head(raw_.bytes.data(), raw_.size, &head_);
    if (e) return e;
    {
        // OpusTags: what they hold is optional, so a packet that is not one, or a damaged
        // one, costs the tags and nothing else. Held only here: pictures may be megabytes.
        Packet comment;
        bool keep = true;
        try {
            st = reader_->next(&comment, kMaxCommentBytes);
        } catch (const std::bad_alloc &) {
            // A packet too big for the memory there is: the headers are read again from
            // the start with its bytes left, and the file plays without tags.
            comment = Packet();
            reader_->start(bos_page_, 0, stream_limit_);
            st = reader_->next(&raw_);
            if (st == PacketReader::Status::kPacket) st = reader_->next(&comment, 1);
            keep = false;
        }
        if (st == PacketReader::Status::kError) return BASS_ERROR_READ;
        if (st != PacketReader::Status::kPacket) return BASS_ERROR_FORMAT;
        if (keep && comment.size >= 8 && std::memcmp(comment.head, "OpusTags", 8) == 0)
            read_vorbis_comment(comment.bytes.data() + 8, comment.bytes.size() - 8, tags_);
        audio_page_ = comment.page_offset;
        audio_segment_ = comment.end_segment + 1;
    }
    int oe = 0;
    dec_.reset(opus_multistream_decoder_create(opus_int32(kRate), int(head_.channels), head_.streams, head_.coupled,
                                               head_.mapping, &oe));
    if (!dec_ || oe != OPUS_OK) return oe == OPUS_ALLOC_FAIL ? BASS_ERROR_MEM : BASS_ERROR_FORMAT;
    if (head_.gain && opus_multistream_decoder_ctl(dec_.get(), OPUS_SET_GAIN(head_.gain)) != OPUS_OK)
        return BASS_ERROR_FORMAT;
    pcm_.resize(size_t(kMaxPacketFrames) * head_.channels);

    int64_t final_granule = -1;
    e = find_final_granule(opt.prescan, &final_granule);
    if (e) return e;

    end_ = std::numeric_limits<int64_t>::max();
    restart(audio_page_, audio_segment_, true);
    if (opt.prescan) {
        // The decode ends where the packets do when the last granule claims more.
        int64_t packets_end = -1;
        while (pull()) {
            packets_end = ready_.back().start + ready_.back().frames;
            ready_.clear();
        }
        if (error_) return error_;
        final_granule = std::min(final_granule, packets_end);
        restart(audio_page_, audio_segment_, true);
    }
    while (ready_.empty() && pull()) {
    }
    if (error_) return error_;
    // A stream whose first audio data was lost is taken to start at 0, as streams do
    // unless they were cut from a longer one: the hole is then silence.
    const int64_t first = ready_.empty() || !stream_start_ ? 0 : ready_.front().start;
    origin_ = first + head_.pre_skip;
    end_ = std::max(final_granule, origin_);
    length_ = uint64_t(end_ - origin_);
    pos_ = origin_;

    for (uint32_t c = 0; c < head_.channels; c++)
        order_[c] = head_.family == 1 ? wave_source_channel(head_.channels, c) : uint8_t(c);
    info_.rate = uint32_t(kRate);
    info_.channels = head_.channels;
    info_.origres = 0;
    info_.ctype = BASS_CTYPE_STREAM_OPUS;
    return 0;
}

}  // namespace

std::unique_ptr<Decoder> open_ogg_opus(Source &src, const OpenOptions &opt, int *err) {
    *err = BASS_ERROR_FILEFORM;
    auto pages = std::make_unique<PageSource>(src);
    const uint8_t *magic = pages->bytes(0, 4);
    if (!magic || std::memcmp(magic, "OggS", 4) != 0) {
        if (src.failed()) *err = BASS_ERROR_READ;
        return nullptr;
    }
    // The first pages start the logical streams: the first of a codec the library decodes
    // is played.
    uint64_t pos = 0;
    for (int i = 0; i < kMaxBosPages; i++) {
        Page pg;
        const PageStatus st = pages->read(pos, &pg);
        if (st == PageStatus::kReadError) {
            *err = BASS_ERROR_READ;
            return nullptr;
        }
        if (st != PageStatus::kOk || !(pg.flags & kFlagBos)) return nullptr;
        const uint8_t *body = pages->body(pg);
        const uint32_t first = pg.nseg ? pg.lacing[0] : 0;
        if (body && first >= 7 && body[0] == 1 && std::memcmp(body + 1, "vorbis", 6) == 0) return nullptr;
        if (body && first >= 8 && std::memcmp(body, "OpusHead", 8) == 0) {
            auto d = std::make_unique<OggOpusDecoder>(std::move(pages), pg.serial, pg.offset);
            *err = d->open(opt);
            if (*err) return nullptr;
            return d;
        }
        pos = pg.end();
    }
    return nullptr;
}

}  // namespace sarvel
