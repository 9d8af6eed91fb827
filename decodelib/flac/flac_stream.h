// The FLAC file layer common to both containers: positions, the exact length, seeking,
// damage, and the metadata blocks. A container (native FLAC, FLAC in Ogg) only supplies
// the frames in order and a way to find the first whole frame after a byte offset.
//
// Positions come from the frames themselves: every frame header numbers its first sample
// (directly, or as a frame number times the stream's block size). So:
// - frame 0 of the output is the first frame's first sample;
// - the stream ends where the last whole frame ends: found at open by walking the frames
//   of the file's tail, whatever STREAMINFO's total says (it may be 0, unknown, or the
//   total of a file since cut short). The length is therefore always exact, with or
//   without the prescan;
// - a frame whose CRC fails, or that codes something impossible, becomes silence of its
//   length; frames lost altogether leave a hole that the next frame's number shows, also
//   filled with silence; so every position keeps to the frame numbers and a straight
//   decode gives exactly the length;
// - a seek bisects the file on the frame numbers (within the points of a seek table,
//   when there is one) to the last frame at or before the target, then decodes from
//   there and drops what comes before the target. Bytes the search cannot read count as
//   no frame: a seek always lands, and only the read that reaches them fails.
// A frame is only taken where it is whole and its CRC-16 matches, except right after a
// good frame, where a frame whose header checks out but whose body fails is the damaged
// frame of the rule above.
#ifndef SARVEL_DECODELIB_FLAC_FLAC_STREAM_H
#define SARVEL_DECODELIB_FLAC_FLAC_STREAM_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/decoder.h"
#include "flac/flac_frame.h"

namespace sarvel {
namespace flac {

// What a container hands on.
struct Frame {
    uint64_t first = 0;    // number of its first sample
    uint32_t block = 0;    // samples per channel
    bool damaged = false;  // its samples are lost; the decoder's samples are not its
};

class FlacStream : public Decoder {
public:
    uint64_t length_frames() const override { return length_; }
    size_t read(float *out, size_t frames) override;
    bool seek(uint64_t frame) override;

    // True once the stream has needed repair: a damaged or missing frame, bytes between
    // frames, frames out of order. Until then a seek lands exactly where a straight
    // decode would; after it, positions still keep to the frame numbers, but a seek into
    // a repaired stretch may find frames that the straight decode stepped over.
    bool repaired() const { return repaired_; }

protected:
    enum class Next { kFrame, kDamaged, kEnd };

    // The next frame in the file's order. On kFrame dec_ holds its samples. kEnd at the
    // end of the frames, and on a read error (error_ set).
    virtual Next next_frame(Frame *f) = 0;
    // Makes the next call of next_frame start at a resume point given by probe, or at the
    // stream's first frame for 0.
    virtual void restart(uint64_t resume) = 0;
    // The first whole, valid frame at or after byte `from` (before `limit`): the resume
    // point that gives it first, its first sample and its block size. False when there is
    // none, or on a read error (error_ set).
    virtual bool probe(uint64_t from, uint64_t limit, uint64_t *resume, Frame *f) = 0;

    // For the containers: the stream's first sample of a frame with header h.
    uint64_t first_sample(const FrameHeader &h) const;
    // Decodes the frame of header h at p into dec_ and says what it is: kFrame (*used its
    // size), kDamaged, or kEnd when it runs past the n bytes and these reach the end of
    // the data (to_end).
    Next decode_frame(const uint8_t *p, size_t n, bool to_end, const FrameHeader &h, Frame *f, size_t *used);

    // Metadata blocks, shared by both containers. Tags of a VORBIS_COMMENT (type 4) or a
    // PICTURE (type 6) block go to tags_; other types are left to the caller.
    void read_tag_block(uint32_t type, const uint8_t *p, size_t n);

    // After the container set si_ and audio_start_/audio_end_ (byte range of the frames):
    // finds the first frame and the last, sets the stream's format. 0 or BASS_ERROR_*.
    int start(uint32_t ctype);

    StreamInfo si_;
    FrameDecoder dec_;
    uint64_t audio_start_ = 0, audio_end_ = 0;
    bool repaired_ = false;
    // A seek table's points (sample number, byte offset in the source), in order of
    // samples: hints that narrow a seek's bisection, each checked by a probe before use.
    std::vector<std::pair<uint64_t, uint64_t>> seek_points_;

private:
    void convert(float *out, size_t n);
    bool advance();
    void locate(uint64_t target);

    uint32_t nominal_block_ = 0;  // block size of a fixed-block-size stream
    uint64_t origin_ = 0;         // first sample of the stream
    uint64_t end_ = 0;            // one past its last sample
    uint64_t length_ = 0;
    uint64_t start_resume_ = 0;
    bool have_prev_ = false;      // a frame came out since the last restart,
    uint64_t prev_end_ = 0;       // ending here

    uint64_t pos_ = 0;            // sample number of the next frame out
    uint64_t silence_ = 0;        // samples of silence to go out before cur_
    size_t cur_off_ = 0, cur_left_ = 0;  // the decoded frame: its next sample to go out, and how many are left
    float scale_ = 1.0f;
};

}  // namespace flac
}  // namespace sarvel

#endif
