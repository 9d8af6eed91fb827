// For the Ogg fuzz targets: page CRCs put right after mutation, so that mutated packets
// get past the page layer to the codec behind it.
#ifndef SARVEL_FUZZ_OGG_CRC_H
#define SARVEL_FUZZ_OGG_CRC_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ogg/ogg_pages.h"

// Gives every whole page from the start of the file on, back to back, its right CRC.
inline void fix_crcs(std::vector<uint8_t> *f) {
    size_t p = 0;
    while (f->size() - p >= 27 && std::memcmp(f->data() + p, "OggS", 4) == 0) {
        const size_t header = 27 + (*f)[p + 26];
        if (f->size() - p < header) break;
        size_t n = header;
        for (size_t i = p + 27; i < p + header; i++) n += (*f)[i];
        if (f->size() - p < n) break;
        std::memset(f->data() + p + 22, 0, 4);
        const uint32_t crc = sarvel::ogg::crc32(f->data() + p, n);
        for (int i = 0; i < 4; i++) (*f)[p + 22 + size_t(i)] = uint8_t(crc >> (8 * i));
        p += n;
    }
}

#endif
