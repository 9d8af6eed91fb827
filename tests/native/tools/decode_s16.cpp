// decode_s16 FILE OUT.raw [START_SECONDS]
// Decodes FILE through the library's C API as the filter does (positioned at the start
// truncated to whole milliseconds, read as float, each value scaled by 32767, truncated
// and saturated to 16 bits) and writes the interleaved 16-bit values. The tests under
// Wine compare the filter's rendered output with this native decode.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "decoder_api.h"

static short ToPcm16(float f) {
    double v = double(f) * 32767.0;
    if (!(v == v)) return 0;
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    return short(v);
}

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: decode_s16 FILE OUT.raw [START_SECONDS]\n");
        return 2;
    }
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    HSTREAM h = BASS_StreamCreateFile(FALSE, argv[1], 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    if (!h) {
        std::fprintf(stderr, "decode_s16: cannot open %s (error %d)\n", argv[1], BASS_ErrorGetCode());
        return 1;
    }
    if (argc > 3) {
        long long ms = (long long)(std::atof(argv[3]) * 1000.0);
        BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, double(ms) / 1000.0), BASS_POS_BYTE);
    }
    FILE *out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    std::vector<float> f(65536);
    std::vector<short> s(f.size());
    for (;;) {
        DWORD n = BASS_ChannelGetData(h, f.data(), DWORD(f.size() * 4) | BASS_DATA_FLOAT);
        if (n == DWORD(-1) || n == 0) break;
        for (DWORD i = 0; i < n / 4; i++) s[i] = ToPcm16(f[i]);
        std::fwrite(s.data(), 2, n / 4, out);
    }
    int err = BASS_ErrorGetCode();
    std::fclose(out);
    BASS_StreamFree(h);
    return err == BASS_ERROR_ENDED || err == 0 ? 0 : 1;
}
