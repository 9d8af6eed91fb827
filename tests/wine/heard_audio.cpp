/*
 * Finds where stretches of a recording occur in a reference by hashing windows of four frames and
 * then comparing the samples themselves. A Reference builds a sorted index of window keys once;
 * Fragments walks the recording, skips silence, asks the index for a place and extends the match
 * frame by frame. Frames that match nowhere are gathered in fragments marked kUnknown. The file
 * helpers read raw audio into the interleaved form that the matching works on, and Describe turns
 * its result into text.
 */
#include "heard_audio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace heard {

namespace {

uint64_t Key(const short *frames) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a over the window's bytes
    const unsigned char *p = reinterpret_cast<const unsigned char *>(frames);
    for (size_t i = 0; i < Reference::kWindow * kChannels * sizeof(short); i++) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

bool Silent(const short *frame) { return frame[0] == 0 && frame[1] == 0; }

}  // namespace

Reference::Reference(std::vector<short> samples) : m_samples(std::move(samples)) {
    if (Frames() < kWindow) return;
    m_index.reserve(Frames() - kWindow + 1);
    // Windows overlap, one starting at each frame: 10 frames give 7, starting at 0 to 6. The pairs
    // sort by key and then by frame, so equal windows lie side by side, the earliest first.
    for (size_t f = 0; f + kWindow <= Frames(); f++) m_index.emplace_back(Key(At(f)), uint32_t(f));
    std::sort(m_index.begin(), m_index.end());
}

size_t Reference::Locate(const short *frames) const {
    uint64_t k = Key(frames);
    auto it = std::lower_bound(m_index.begin(), m_index.end(), std::make_pair(k, uint32_t(0)));
    // Equal keys do not prove equal audio, so the samples decide. Where a window occurs more than
    // once, the earliest place wins.
    for (; it != m_index.end() && it->first == k; ++it)
        if (!memcmp(At(it->second), frames, kWindow * kChannels * sizeof(short))) return it->second;
    return kUnknown;
}

std::vector<Fragment> Fragments(const Reference &ref, const std::vector<short> &recording) {
    std::vector<Fragment> out;
    const size_t frames = recording.size() / kChannels;
    const short *rec = recording.data();
    for (size_t r = 0; r < frames;) {
        // Zero frames are skipped where a fragment could start; inside one they count as long as
        // the reference has them too.
        if (Silent(rec + r * kChannels)) {
            r++;
            continue;
        }
        size_t at = r + Reference::kWindow <= frames ? ref.Locate(rec + r * kChannels) : kUnknown;
        // Fewer frames than a window before silence (a pause right after them): they may
        // still go on from the last fragment.
        if (at == kUnknown && !out.empty() && out.back().sourceAt != kUnknown) {
            size_t next = out.back().sourceAt + out.back().frames;
            if (next < ref.Frames() && !memcmp(rec + r * kChannels, ref.At(next), kChannels * sizeof(short)))
                at = next;
        }
        if (at == kUnknown) {
            // Audio that is in no place of the reference: one fragment per run of it.
            if (!out.empty() && out.back().sourceAt == kUnknown && out.back().heardAt + out.back().frames == r)
                out.back().frames++;
            else
                out.push_back({r, kUnknown, 1});
            r++;
            continue;
        }
        // At least one frame matches, because the place came from a comparison at r; so r moves on
        // and the outer loop ends.
        size_t n = 0;
        while (r + n < frames && at + n < ref.Frames() &&
               !memcmp(rec + (r + n) * kChannels, ref.At(at + n), kChannels * sizeof(short)))
            n++;
        out.push_back({r, at, n});
        r += n;
    }
    return out;
}

std::string Describe(const std::vector<Fragment> &fragments) {
    std::string s;
    char buf[96];
    for (const Fragment &f : fragments) {
        if (f.sourceAt == kUnknown)
            snprintf(buf, sizeof(buf), "[heard %zu: ? +%zu] ", f.heardAt, f.frames);
        else
            snprintf(buf, sizeof(buf), "[heard %zu: source %zu +%zu] ", f.heardAt, f.sourceAt, f.frames);
        s += buf;
    }
    return s;
}

bool ReadRaw(const std::wstring &path, size_t from, std::vector<short> *out) {
    out->clear();
    FILE *f = _wfopen(path.c_str(), L"rb");
    if (!f) return false;
    if (fseek(f, long(from * kChannels * sizeof(short)), SEEK_SET) == 0) {
        short buf[16384];
        size_t n;
        while ((n = fread(buf, sizeof(short), 16384, f)) > 0) out->insert(out->end(), buf, buf + n);
    }
    fclose(f);
    // A half frame at the end is dropped: 7 values become 6.
    out->resize(out->size() / kChannels * kChannels);
    return true;
}

size_t FramesIn(const std::wstring &path) {
    FILE *f = _wfopen(path.c_str(), L"rb");
    if (!f) return 0;
    fseek(f, 0, SEEK_END);
    long bytes = ftell(f);
    fclose(f);
    return bytes > 0 ? size_t(bytes) / (kChannels * sizeof(short)) : 0;
}

}  // namespace heard
