// The MPEG audio compliance vectors of ../shared/testdata/mpeg-compliance, their
// expected lengths, and the accuracy figures against the references: one table for the
// frame decoder's test (test_mpeg_frame.cpp) and for the tests through the library's
// public calls (test_mpeg_api_compliance.cpp), which also run against bass.dll under
// Wine. Only the C++ library and no platform call, so that both builds compile it.
#ifndef SARVEL_TESTS_NATIVE_MPEG_COMPLIANCE_H
#define SARVEL_TESTS_NATIVE_MPEG_COMPLIANCE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace compliance {

struct Vector {
    const char *name;
    int layer;
    int frames;            // audio frames in the stream, the last one cut short included
    int samples;           // per channel and frame
    int channels;
    int ref_skip_frames;   // frames at the start that the reference leaves out
    int ref_short_frames;  // frames at the end that the reference leaves out
    bool last_cut;         // the file ends inside the last frame
};

const std::vector<Vector> &vectors();

// Where the vectors are (the folder named by SARVEL_TESTDATA_DIR), and one of them.
std::string folder();
std::string path(const std::string &file);
// A file's bytes; empty when it cannot be read.
std::vector<uint8_t> read_file(const std::string &path);
// A 16-bit little-endian reference.
std::vector<int16_t> read_s16(const std::string &path);
// Why the vectors cannot be used (the folder or a vector is missing), or "".
std::string missing();

struct Figures {
    double rms_lsb = 0, peak_lsb = 0;
    size_t n = 0;
};
// Our output rounded to 16 bits against a 16-bit reference, over n values from
// ours[skip] and ref[0].
Figures compare_s16(const std::vector<float> &ours, size_t skip, const std::vector<int16_t> &ref, size_t n);

// Full accuracy in 16-bit units: RMS < 2^-15 / sqrt(12) of full scale, peak <= 2^-14.
const double kFullRmsLsb = 1.0 / std::sqrt(12.0);
const double kFullPeakLsb = 2.0;

// The part of a decode that its reference covers.
struct Span {
    size_t skip = 0;  // values of ours before the reference's first
    size_t n = 0;     // values compared
};
// Layer III references leave out frames at the start and end (the table says how many);
// layer I and II references are zero-padded past the stream's end and are compared
// over the decode's length.
Span reference_span(const Vector &v, size_t decoded_values, size_t ref_values);

}  // namespace compliance

#endif
