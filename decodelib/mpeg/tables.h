// Tables of the MPEG audio standard that more than one part of the frame decoder
// uses, and the constants derived from them at start-up.
#ifndef SARVEL_DECODELIB_MPEG_TABLES_H
#define SARVEL_DECODELIB_MPEG_TABLES_H

#include <cstdint>

namespace sarvel {
namespace mpeg {

constexpr double kPi = 3.14159265358979323846;

// Scalefactor band edges in spectral lines: 22 long bands (23 edges) and 13 short
// bands (14 edges, lines of one window) for each of the nine sample rates, indexed
// version * 3 + rate index.
struct BandEdges {
    int16_t l[23];
    int16_t s[14];
};
extern const BandEdges kBands[9];

// Synthesis window D[0..511] of the standard, in full-scale units.
const float *synth_window();

// Layer I/II scalefactors: 2^(1 - i/3) for i in 0..62; entry 63 (illegal) is 0.
const float *layer12_scale();

}  // namespace mpeg
}  // namespace sarvel

#endif
