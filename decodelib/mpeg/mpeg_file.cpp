// PLACEHOLDER until the MPEG file layer lands: recognises nothing.
#include "core/decoder.h"
#include "decoder_api.h"

namespace sarvel {
std::unique_ptr<Decoder> open_mpeg(Source &, const OpenOptions &, int *err, std::unique_ptr<Source>) {
    *err = BASS_ERROR_FILEFORM;
    return nullptr;
}
}  // namespace sarvel
