#include "mpeg_compliance.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace compliance {

// ISO 11172-4 layer I and II streams, the FhG/ISO layer III package, and the MPEG-2 LSF
// streams (all named in the test data's SOURCES.md, which also gives the frame counts).
// The ISO/FhG layer III references end one frame before the stream (the last frame of
// several is cut short in the file and counts); the LSF ones are complete; layer I/II
// references are zero-padded past the stream's end.
const std::vector<Vector> &vectors() {
    static const std::vector<Vector> v = {
        {"l1-fl1", 1, 49, 384, 2, 0, 0, false}, {"l1-fl2", 1, 49, 384, 2, 0, 0, false}, {"l1-fl3", 1, 49, 384, 2, 0, 0, false},
        {"l1-fl4", 1, 49, 384, 1, 0, 0, false}, {"l1-fl5", 1, 49, 384, 2, 0, 0, false}, {"l1-fl6", 1, 49, 384, 2, 0, 0, false},
        {"l1-fl7", 1, 63, 384, 2, 0, 0, false}, {"l1-fl8", 1, 49, 384, 2, 0, 0, false},
        {"l2-fl10", 2, 49, 1152, 2, 0, 0, false}, {"l2-fl11", 2, 49, 1152, 2, 0, 0, false}, {"l2-fl12", 2, 49, 1152, 2, 0, 0, false},
        {"l2-fl13", 2, 49, 1152, 1, 0, 0, false}, {"l2-fl14", 2, 16, 1152, 2, 0, 0, false}, {"l2-fl15", 2, 16, 1152, 2, 0, 0, false},
        {"l2-fl16", 2, 63, 1152, 2, 0, 0, false}, {"l2-test32", 2, 63, 1152, 2, 0, 0, false},
        // Free format: the allocation table follows from the measured frame length.
        {"l2-nonstandard-free_format", 2, 49, 1152, 2, 0, 0, false},
        {"l3-compl", 3, 217, 1152, 1, 0, 1, true}, {"l3-he_32khz", 3, 150, 1152, 1, 0, 1, false},
        {"l3-he_44khz", 3, 410, 1152, 1, 0, 1, false}, {"l3-he_48khz", 3, 150, 1152, 1, 0, 1, false},
        {"l3-he_free", 3, 68, 1152, 2, 0, 1, false},
        // Frames 10 to 12 carry the reserved emphasis value 2.
        {"l3-hecommon", 3, 30, 1152, 2, 0, 1, false},
        {"l3-si", 3, 118, 1152, 1, 0, 1, false}, {"l3-si_block", 3, 64, 1152, 1, 0, 1, false},
        {"l3-si_huff", 3, 75, 1152, 1, 0, 1, false},
        // main_data_begin of the first two frames points before the file.
        {"l3-sin1k0db", 3, 318, 1152, 2, 2, 1, true},
        {"M2L3_compl24", 3, 212, 576, 1, 0, 0, false}, {"M2L3_noise", 3, 386, 576, 2, 0, 0, false},
        {"M2L3_bitrate_16_all", 3, 476, 576, 1, 0, 0, false}, {"M2L3_bitrate_22_all", 3, 476, 576, 1, 0, 0, false},
        {"M2L3_bitrate_24_all", 3, 476, 576, 1, 0, 0, false},
        // LSF joint stereo with intensity in most frames. SOURCES.md warns that public
        // decoders miss these references by hundreds of LSB; they are met in full once the
        // last band's intensity position follows the rule in layer3.cpp.
        {"l3-test45", 3, 822, 576, 2, 0, 0, false}, {"l3-test46", 3, 250, 576, 2, 0, 0, false},
    };
    return v;
}

std::string folder() { return std::string(SARVEL_TESTDATA_DIR) + "/mpeg-compliance"; }

std::string path(const std::string &file) { return folder() + "/" + file; }

std::vector<uint8_t> read_file(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::vector<int16_t> read_s16(const std::string &p) {
    const std::vector<uint8_t> b = read_file(p);
    std::vector<int16_t> out(b.size() / 2);
    for (size_t i = 0; i < out.size(); i++) out[i] = int16_t(b[2 * i] | b[2 * i + 1] << 8);
    return out;
}

std::string missing() {
    for (const Vector &v : vectors())
        for (const char *ext : {".bit", ".pcm"}) {
            const std::string p = path(std::string(v.name) + ext);
            if (!std::ifstream(p, std::ios::binary))
                return "the MPEG compliance vectors are missing: no " + p +
                       " (they are looked for in ../shared/testdata beside the source tree)";
        }
    return "";
}

namespace {

int16_t to_s16(float v) {
    double x = std::nearbyint(double(v) * 32768.0);
    if (x > 32767) x = 32767;
    if (x < -32768) x = -32768;
    return int16_t(x);
}

}  // namespace

Figures compare_s16(const std::vector<float> &ours, size_t skip, const std::vector<int16_t> &ref, size_t n) {
    Figures f;
    double sum = 0;
    for (size_t i = 0; i < n; i++) {
        double d = double(to_s16(ours[skip + i])) - double(ref[i]);
        sum += d * d;
        f.peak_lsb = std::max(f.peak_lsb, std::fabs(d));
    }
    f.n = n;
    f.rms_lsb = n ? std::sqrt(sum / double(n)) : 0;
    return f;
}

Span reference_span(const Vector &v, size_t decoded_values, size_t ref_values) {
    Span s;
    s.skip = size_t(v.ref_skip_frames) * size_t(v.samples) * size_t(v.channels);
    if (decoded_values < s.skip) return s;
    s.n = std::min(ref_values, decoded_values - s.skip);
    return s;
}

}  // namespace compliance
