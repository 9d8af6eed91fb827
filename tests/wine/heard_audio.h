// What a recording of the audio device heard, told in places of a reference: the
// recording is cut into fragments, each a run of frames equal to the reference from
// some frame on, with the device's silence between them. A fixture of noise makes
// every few frames unique, so a fragment's place is found to the frame. Silence is no
// fragment: what lies between one fragment's end and the next one's heardAt is the
// device's silence there, which the tests count.
#ifndef SARVEL_TESTS_HEARD_AUDIO_H
#define SARVEL_TESTS_HEARD_AUDIO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace heard {

// 16-bit stereo, as the test sink plays it.
const size_t kChannels = 2;
const size_t kUnknown = size_t(-1);

struct Fragment {
    size_t heardAt;   // first frame in the recording
    size_t sourceAt;  // its frame in the reference, or kUnknown for audio found nowhere
    size_t frames;
};

class Reference {
public:
    explicit Reference(std::vector<short> samples);  // interleaved stereo
    size_t Frames() const { return m_samples.size() / kChannels; }
    // The frame at which these kWindow frames of the reference begin, or kUnknown.
    size_t Locate(const short *frames) const;
    const short *At(size_t frame) const { return &m_samples[frame * kChannels]; }

    static const size_t kWindow = 4;

private:
    std::vector<short> m_samples;
    std::vector<std::pair<uint64_t, uint32_t>> m_index;  // window key -> frame, sorted
};

std::vector<Fragment> Fragments(const Reference &ref, const std::vector<short> &recording);

// "[heard 120: source 0 +44100] [heard 50000: ? +3]..." for failure messages.
std::string Describe(const std::vector<Fragment> &fragments);

// Reads a file of raw interleaved 16-bit values from frame `from` on; false when it
// cannot be opened.
bool ReadRaw(const std::wstring &path, size_t from, std::vector<short> *out);
// The whole frames that file holds, 0 when it cannot be opened.
size_t FramesIn(const std::wstring &path);

}  // namespace heard

#endif
