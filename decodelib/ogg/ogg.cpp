// PLACEHOLDER until the Ogg Vorbis decoder lands: recognises nothing.
#include "core/decoder.h"
#include "decoder_api.h"

namespace sarvel {
std::unique_ptr<Decoder> open_ogg(Source &, const OpenOptions &, int *err) {
    *err = BASS_ERROR_FILEFORM;
    return nullptr;
}
}  // namespace sarvel
