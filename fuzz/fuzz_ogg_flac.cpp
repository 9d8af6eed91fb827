// Fuzz target for FLAC in Ogg (open_ogg_flac over a memory source): the mapping's header
// packets, frames as packets, and seeking over pages. The input layout and the checks are
// in flac_fuzz.h; with bit 3 of byte 0 the page CRCs are put right.
#include <cstdint>
#include <cstring>

#include "flac_fuzz.h"
#include "ogg_crc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    flacfuzz::Input in;
    if (!flacfuzz::parse_input(data, size, &in)) return 0;
    if (in.fix) fix_crcs(&in.file);
    std::unique_ptr<sarvel::Source> src = sarvel::open_memory_source(in.file.data(), in.file.size());
    sarvel::OpenOptions opt;
    opt.prescan = in.prescan;
    int err = 0;
    std::unique_ptr<sarvel::Decoder> d = sarvel::open_ogg_flac(*src, opt, &err);
    const bool ogg = in.file.size() >= 4 && std::memcmp(in.file.data(), "OggS", 4) == 0;
    if (!d) {
        flacfuzz::check(err != 0);
        if (!ogg) flacfuzz::check(err == BASS_ERROR_FILEFORM);
        return 0;
    }
    flacfuzz::check(ogg && err == 0);
    flacfuzz::exercise(*d, in, BASS_CTYPE_STREAM_FLAC_OGG);
    return 0;
}
