// Fuzz target for native FLAC files (open_flac over a memory source): the metadata blocks,
// the frame walk, positions, damage and seeking, and the frame decoder behind them. The
// input layout and the checks are in flac_fuzz.h.
#include <cstdint>
#include <cstring>

#include "flac_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    flacfuzz::Input in;
    if (!flacfuzz::parse_input(data, size, &in)) return 0;
    if (in.fix) flacfuzz::fix_flac_crcs(&in.file);
    std::unique_ptr<sarvel::Source> src = sarvel::open_memory_source(in.file.data(), in.file.size());
    sarvel::OpenOptions opt;
    opt.prescan = in.prescan;
    int err = 0;
    std::unique_ptr<sarvel::Decoder> d = sarvel::open_flac(*src, opt, &err);
    const bool marked = in.file.size() >= 4 && (std::memcmp(in.file.data(), "fLaC", 4) == 0 ||
                                               std::memcmp(in.file.data(), "ID3", 3) == 0);
    if (!d) {
        flacfuzz::check(err != 0);
        // Only a file that starts as FLAC (or with the ID3v2 tag before it) can be more
        // than "not FLAC".
        if (!marked) flacfuzz::check(err == BASS_ERROR_FILEFORM);
        return 0;
    }
    flacfuzz::check(marked && err == 0);
    flacfuzz::exercise(*d, in, BASS_CTYPE_STREAM_FLAC);
    return 0;
}
