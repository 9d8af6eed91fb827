// Ogg Vorbis beyond the Decoder interface (open_ogg itself is declared in core/decoder.h).
#ifndef SARVEL_DECODELIB_OGG_OGG_H
#define SARVEL_DECODELIB_OGG_OGG_H

#include "core/decoder.h"

namespace sarvel {

// True once a decoder made by open_ogg has had to repair its stream: data lost (a bad
// page, a missing page, a broken packet), a packet stb_vorbis refused, or granule
// positions that contradict the block sizes. Until then every seek lands exactly where a
// straight decode would; after it, positions still follow the granules but a seek into a
// repaired stretch may differ from the straight decode there. False for other decoders.
bool ogg_stream_repaired(const Decoder &d);

// Ogg Opus (ogg/opus.cpp): the file's first logical stream of a codec this library decodes,
// when it is Opus. BASS_ERROR_FILEFORM when it is not (Vorbis is tried next), any other
// code when it is Opus but unusable.
std::unique_ptr<Decoder> open_ogg_opus(Source &src, const OpenOptions &opt, int *err);

}  // namespace sarvel

#endif
