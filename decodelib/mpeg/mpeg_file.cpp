// The MPEG audio file layer: tags, sync, the information frame, gapless trimming, the
// length, the seek index and exact seeking, over the frame decoder of frame.h.
//
// Policies (what a stream that is not clean gets):
// - Junk before the first frame, and after damage, is skipped: sync needs a run of
//   FrameWalker::kRun headers of the same version, layer and rate (or fewer that end
//   exactly at the end of the audio). ID3v2 tags found in junk are stepped over whole.
// - Free format is decoded: the frame length is measured once, as the distance from the
//   first frame to the next header of the same kind, and then holds for the stream
//   (plus the padding slot of each frame).
// - The first frame fixes the format. Later frames with another channel count are
//   converted to it (mono doubled, stereo averaged). Frames with another version, layer
//   or rate are real frames of another stream and are skipped: they give no output and
//   do not count in the length; the frame decoder starts afresh after them.
// - An information frame after the first frame (files joined with cat, a stray tag) is
//   skipped: no output, no frame of the length. The frame decoder starts afresh after it
//   when the next frame is an encoder's first (its main data starts in itself).
// - A frame the frame decoder cannot decode gives silence of its own length. When sync
//   is lost and found again after a gap whose size is a whole number of frames of the
//   bitrate found (CBR damage), that many frames of silence stand in for the lost ones;
//   other gaps are junk and give nothing. The frame decoder starts afresh after a gap.
// - An incomplete frame at the very end is not decoded.
// - Gapless trimming and the length follow gapless.h.
// - Seeking lands on the exact sample and gives what a straight decode gives. The target
//   frame's IMDCT overlap and synthesis history come from the two frames before it
//   (two: a layer I frame has only 12 of the 16 subband slots the synthesis keeps, and an
//   LSF layer III frame has one granule), so decoding starts two frames early; for
//   layer III also early enough that those frames, and every later one, find the whole
//   reach of a main_data_begin back-pointer (511 or 255 bytes of main data) in the
//   reservoir, plus one frame of margin. A fresh start of the frame decoder in the
//   straight decode (stream start, resync) is also where a seek's decode may start.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/decoder.h"
#include "decoder_api.h"
#include "mpeg/file_walk.h"
#include "mpeg/frame.h"
#include "mpeg/gapless.h"
#include "mpeg/seekindex.h"
#include "mpeg/audio_range.h"
#include "mpeg/vbr.h"

namespace sarvel {

namespace {

using namespace mpeg;

// Junk allowed between the tags and the first frame. Beyond it the data is not taken
// for MPEG audio (the opener is also asked about files of every other format).
constexpr uint64_t kMaxLeadingJunk = 1 << 20;
// Frames walked at open, without prescan, to estimate the length from their average size.
constexpr uint64_t kEstimateFrames = 32;
// The frontier's read window. The prescan reads the whole file through it, and under
// Wine each read is a file-pointer move and a ReadFile: 256 KB windows take the open
// of an hour's MP3 from about 2300 reads to 230, 1.6 ms of its 21 ms there. Released
// once the walk has reached the end. Only an open with the prescan walks to the end at
// once; a stream opened without it walks as it plays, and would hold the large window
// for its whole life, so it reads in the cache's own small ones.
constexpr size_t kScanWindow = size_t(1) << 18;

// One walked frame with the point of the walk before and after it.
struct Record {
    WalkPoint before, after;
    WalkFrame f;
    bool reset = false;  // the frame decoder starts afresh before this frame
};

class MpegDecoder final : public Decoder {
public:
    MpegDecoder(Source &src, std::unique_ptr<Source> owned, const AudioRange &range, bool prescan)
        : owned_(std::move(owned)), src_(src), range_(range),
          scan_(src, range.begin, range.end, prescan ? kScanWindow : ByteCache::kWindow),
          cur_(src, range.begin, range.end) {}

    int open(const OpenOptions &opt);
    uint64_t length_frames() const override;
    size_t read(float *out, size_t frames) override;
    bool seek(uint64_t frame) override;

private:
    // One frame further from p (false at the end of the audio or on a read error).
    bool advance(FrameWalker &w, WalkPoint &p, WalkFrame *f);
    // advance() with the record of the frame for decoding.
    bool step(FrameWalker &w, WalkPoint &p, Record *r);
    bool walk(FrameWalker &w, WalkPoint &p, Record *r);
    // The frontier could not step: the end of the audio, unless a read failed.
    void front_ended();
    void extend_front(uint64_t samples, uint64_t records);
    uint64_t end_before(uint64_t upto);
    void decode_record(const Record &r, bool produce);
    bool fill();

    std::unique_ptr<Source> owned_;
    Source &src_;
    AudioRange range_;
    FrameWalker scan_;  // walks the frontier (its own read window)
    FrameWalker cur_;   // walks for decoding and seeking
    StreamLength len_;
    SeekIndex index_;
    uint64_t first_audio_ = 0;
    int spf_ = 0;
    int out_ch_ = 0;

    // The frontier: the walk from the start has reached this point; done_ once it
    // reached the end of the audio.
    WalkPoint front_;
    bool done_ = false;
    bool io_error_ = false;

    // Decoding position: the walk point after the record in pend_.
    WalkPoint cur_pt_;
    FrameDecoder fd_;
    std::vector<float> frame_buf_;
    // Output of the current record: pend_silence_ samples of silence (lost frames),
    // then the frame's own samples in pend_ (out_ch_ channels). Offsets count samples
    // from the record's start.
    std::vector<float> pend_;
    size_t pend_silence_ = 0, pend_len_ = 0, pend_off_ = 0;
    uint64_t pend_start_ = 0;  // decoder sample where the record starts
};

bool MpegDecoder::advance(FrameWalker &w, WalkPoint &p, WalkFrame *f) {
    if (!w.next(p.pos, f)) {
        if (w.failed()) io_error_ = true;
        return false;
    }
    p.pos = f->pos + uint64_t(f->h.frame_bytes);
    p.records++;
    p.frames += (f->info ? 0 : 1) + uint64_t(f->lost);
    p.samples += uint64_t(f->lost) * uint64_t(spf_) + (f->audio() ? uint64_t(spf_) : 0);
    p.after_other = !f->compatible;
    p.after_info = f->info;
    return true;
}

bool MpegDecoder::step(FrameWalker &w, WalkPoint &p, Record *r) {
    r->before = p;
    if (!advance(w, p, &r->f)) return false;
    const WalkFrame &f = r->f;
    const WalkPoint &b = r->before;
    // After an information frame, a frame whose main data starts in itself is where an
    // encoder started (files joined): it decodes as it did alone. One that reaches back
    // into the reservoir goes on with the stream the tag frame was put into.
    r->reset = b.records == 0 || f.resync || f.lost > 0 || b.after_other || (b.after_info && f.main_data_begin == 0);
    r->after = p;
    return true;
}

void MpegDecoder::front_ended() {
    if (io_error_) return;
    done_ = true;
    index_.finish();
}

// A step that also moves the frontier (and fills the index) when it starts there.
bool MpegDecoder::walk(FrameWalker &w, WalkPoint &p, Record *r) {
    bool at_front = !done_ && p.records == front_.records;
    if (at_front) index_.offer(p);
    bool ok = step(w, p, r);
    if (at_front) {
        if (ok) front_ = p;
        else front_ended();
    }
    return ok;
}

void MpegDecoder::extend_front(uint64_t samples, uint64_t records) {
    // The frontier steps in place, without the records of a decoding walk: the prescan
    // of a long file is this loop, and copies of walk points are a good part of its cost
    // in a 32-bit build.
    WalkFrame f;
    while (!done_ && !io_error_ && (front_.samples < samples || front_.records < records)) {
        index_.offer(front_);
        if (!advance(scan_, front_, &f)) {
            front_ended();
            break;
        }
    }
    // The frontier walker has nothing left to read: an open stream keeps only the
    // decoding walker's window.
    if (done_) scan_.release();
}

int MpegDecoder::open(const OpenOptions &opt) {
    uint64_t first;
    if (!scan_.lock(range_.begin, kMaxLeadingJunk, &first))
        return src_.failed() ? BASS_ERROR_FILEOPEN : BASS_ERROR_FILEFORM;
    const StreamFormat fmt = scan_.format();
    cur_.set_format(fmt);
    spf_ = fmt.samples;
    out_ch_ = fmt.channels;

    // The information frame, when the first frame is one, is not audio.
    WalkFrame f;
    VbrHeader tag;
    first_audio_ = first;
    if (scan_.next(first, &f) && f.pos == first && f.info) {
        const uint8_t *b = scan_.bytes(first, size_t(f.h.frame_bytes));
        if (b && parse_vbr_header(f.h, b, size_t(f.h.frame_bytes), &tag)) {
            first_audio_ = first + uint64_t(f.h.frame_bytes);
            // Some encoders mark the information frame stereo whatever the audio is:
            // the first audio frame gives the channel count.
            WalkFrame a;
            if (scan_.next(first_audio_, &a) && a.audio()) out_ch_ = a.h.channels;
        }
    }
    len_ = StreamLength(tag, spf_);
    front_ = WalkPoint();
    front_.pos = first_audio_;
    cur_pt_ = front_;

    info_.rate = uint32_t(fmt.sample_rate);
    info_.channels = uint32_t(out_ch_);
    info_.origres = 0;
    info_.ctype = fmt.layer == 1 ? BASS_CTYPE_STREAM_MP1 : fmt.layer == 2 ? BASS_CTYPE_STREAM_MP2 : BASS_CTYPE_STREAM_MP3;

    frame_buf_.assign(size_t(kMaxFrameSamples) * 2, 0.0f);
    pend_.assign(size_t(kMaxFrameSamples) * size_t(out_ch_), 0.0f);

    if (opt.prescan) extend_front(UINT64_MAX, UINT64_MAX);
    else extend_front(0, kEstimateFrames);
    if (io_error_) return BASS_ERROR_FILEOPEN;
    return 0;
}

uint64_t MpegDecoder::length_frames() const {
    if (done_) return len_.exact(front_.samples, front_.frames);
    // Not walked to the end yet: the tag's count or an estimate, never less than what
    // the walk has already found.
    double per_frame = front_.frames ? double(front_.pos - first_audio_) / double(front_.frames) : 0.0;
    uint64_t est = len_.estimate(range_.end - first_audio_, per_frame);
    uint64_t seen = len_.exact(front_.samples, 0);
    return std::max(est, seen);
}

// The end of the output as far as it matters for decoder samples before `upto`:
// exact once the end is known; otherwise the frontier is walked far enough ahead
// that the end trim cannot reach below upto.
uint64_t MpegDecoder::end_before(uint64_t upto) {
    if (!done_ && len_.tail() > 0) extend_front(upto + len_.tail(), 0);
    if (done_) return len_.end(front_.samples, front_.frames);
    return UINT64_MAX;
}

void MpegDecoder::decode_record(const Record &r, bool produce) {
    const WalkFrame &f = r.f;
    if (r.reset) fd_.reset();
    const size_t ch = size_t(out_ch_);
    if (produce) {
        pend_silence_ = size_t(f.lost) * size_t(spf_);
        pend_len_ = pend_silence_ + (f.audio() ? size_t(spf_) : 0);
        pend_off_ = 0;
        pend_start_ = r.before.samples;
    }
    if (!f.audio()) return;
    // Same channel count: the frame decodes straight into place.
    const bool direct = produce && f.h.channels == out_ch_;
    float *o = pend_.data();
    float *in = direct ? o : frame_buf_.data();
    const uint8_t *data = cur_.bytes(f.pos, size_t(f.h.frame_bytes));
    if (!data) io_error_ = true;  // the walk has just read these bytes: only a read error loses them
    int got = data ? fd_.decode(f.h, data, size_t(f.h.frame_bytes), in) : 0;
    if (!produce) return;
    if (got != spf_) {
        // Anything but a whole frame is concealed as silence.
        std::fill(o, o + size_t(spf_) * ch, 0.0f);
        return;
    }
    if (direct) return;
    if (out_ch_ == 2) {
        for (int i = 0; i < spf_; i++) o[2 * i] = o[2 * i + 1] = in[i];
    } else {
        for (int i = 0; i < spf_; i++) o[i] = 0.5f * (in[2 * i] + in[2 * i + 1]);
    }
}

bool MpegDecoder::fill() {
    Record r;
    if (!walk(cur_, cur_pt_, &r)) return false;
    decode_record(r, true);
    if (io_error_) {
        // The frame's bytes could not be read: nothing stands in for it, not even the
        // silence of a damaged frame. The stream ends there with the error.
        pend_len_ = pend_off_ = pend_silence_ = 0;
        return false;
    }
    return true;
}

size_t MpegDecoder::read(float *out, size_t frames) {
    size_t got = 0;
    const uint64_t start = len_.start();
    while (got < frames) {
        if (pend_off_ >= pend_len_) {
            if (!fill()) break;
            continue;
        }
        uint64_t s0 = pend_start_ + pend_off_;
        if (s0 < start) {
            pend_off_ += size_t(std::min<uint64_t>(start - s0, pend_len_ - pend_off_));
            continue;
        }
        uint64_t end = end_before(pend_start_ + pend_len_);
        if (s0 >= end) {
            // The rest of the stream is the trimmed tail.
            pend_off_ = pend_len_;
            cur_pt_ = front_;
            break;
        }
        const bool silent = pend_off_ < pend_silence_;
        size_t n = std::min<size_t>(frames - got, (silent ? pend_silence_ : pend_len_) - pend_off_);
        if (end - s0 < n) n = size_t(end - s0);
        float *o = out + got * size_t(out_ch_);
        if (silent) std::fill(o, o + n * size_t(out_ch_), 0.0f);
        else std::memcpy(o, pend_.data() + (pend_off_ - pend_silence_) * size_t(out_ch_), n * size_t(out_ch_) * sizeof(float));
        got += n;
        pend_off_ += n;
    }
    error_ = (got == 0 && io_error_) ? BASS_ERROR_READ : 0;
    return got;
}

bool MpegDecoder::seek(uint64_t frame) {
    const uint64_t start = len_.start();
    if (frame > UINT64_MAX - start - len_.tail() - 1) return false;
    const uint64_t t = frame + start;  // decoder sample to land on
    // Walk the frontier past the target, far enough that the end trim cannot reach it.
    extend_front(t + len_.tail() + 1, 0);
    if (io_error_) {
        error_ = BASS_ERROR_READ;
        return false;
    }
    if (done_) {
        uint64_t length = length_frames();
        if (frame > length) return false;
        if (frame == length) {
            cur_pt_ = front_;
            pend_len_ = pend_off_ = pend_silence_ = 0;
            return true;
        }
    }

    // Find the record holding t, walking from an index point early enough that the
    // frames the target depends on can be decoded whole.
    if (index_.size() == 0) return false;
    std::vector<Record> recs;
    for (size_t e = index_.find(t);; e--) {
        recs.clear();
        WalkPoint p = index_.at(e);
        Record r;
        size_t k = SIZE_MAX;
        while (step(cur_, p, &r)) {
            recs.push_back(r);
            if (r.after.samples > t) {
                k = recs.size() - 1;
                break;
            }
        }
        if (k == SIZE_MAX) {  // read error: the walk fell short of the frontier
            error_ = BASS_ERROR_READ;
            return false;
        }

        // Frames k-2 and k-1 must decode as in a straight decode: the target's IMDCT
        // overlap and synthesis history come from them. Layers I and II keep nothing
        // else. Layer III frames also reach back into the bit reservoir: from k-2 on,
        // every frame must find its main_data_begin bytes, so the frames before k-2
        // must supply as many bytes of main data as a back-pointer can span.
        long s = long(k) - 2;
        if (cur_.format().layer == 3 && s > 0) {
            const int span = cur_.format().version == MPEG1 ? 511 : 255;
            long i = s - 1;
            int have = 0;
            while (i >= 0 && have < span) have += recs[size_t(i--)].f.main_data_bytes;
            s = have < span ? -1 : i;  // i: one frame of margin before the last one needed
        }
        // A fresh start of the frame decoder in a straight decode (stream start, a
        // resync, skipped frames) is also one here: nothing before it matters.
        for (long i = long(k); i >= 0 && i > s; i--)
            if (recs[size_t(i)].reset) {
                s = i;
                break;
            }
        if (s < 0 && e > 0) continue;  // go back one index point and walk again
        if (s < 0) s = 0;

        fd_.reset();
        for (size_t i = size_t(s); i < k; i++) decode_record(recs[i], false);
        decode_record(recs[k], true);
        if (io_error_) {
            error_ = BASS_ERROR_READ;
            return false;
        }
        pend_off_ = size_t(t - pend_start_);
        cur_pt_ = recs[k].after;
        return true;
    }
}

}  // namespace

std::unique_ptr<Decoder> open_mpeg(Source &src, const OpenOptions &opt, int *err, std::unique_ptr<Source> owned) {
    try {
        AudioRange range = find_audio_range(src);
        if (src.failed()) {
            *err = BASS_ERROR_FILEOPEN;
            return nullptr;
        }
        std::unique_ptr<MpegDecoder> d(new MpegDecoder(src, std::move(owned), range, opt.prescan));
        int e = d->open(opt);
        if (e) {
            *err = e;
            return nullptr;
        }
        // Only once the data is known to be MPEG audio: the other formats' files are
        // offered to this opener too.
        read_tags(src, range, d->tags());
        *err = 0;
        return d;
    } catch (const std::bad_alloc &) {
        *err = BASS_ERROR_MEM;
        return nullptr;
    }
}

}  // namespace sarvel
