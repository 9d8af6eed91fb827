/* A minimal Linux program of the decoding library: opens a file as a decoding stream,
 * prints its format and exact length, seeks to the middle and decodes from there to
 * the end, counting the frames. Exits 0 when it has read exactly the second half.
 *
 *   decode FILE
 */
#include <stdio.h>

#include "decoder_api.h"

int main(int argc, char **argv) {
    BASS_CHANNELINFO info;
    float buffer[4096];
    QWORD length, half, got_bytes = 0;
    DWORD got;
    HSTREAM stream;
    if (argc != 2) {
        fprintf(stderr, "usage: decode FILE\n");
        return 2;
    }
    /* Device 0: no sound output, decoding only. */
    if (!BASS_Init(0, 44100, 0, NULL, NULL)) return 1;

    /* PRESCAN reads the whole file once for an exact length and exact seeks. */
    stream = BASS_StreamCreateFile(FALSE, argv[1], 0, 0,
                                   BASS_STREAM_DECODE | BASS_STREAM_PRESCAN | BASS_SAMPLE_FLOAT);
    if (!stream) {
        fprintf(stderr, "decode: %s: error %d\n", argv[1], BASS_ErrorGetCode());
        return 1;
    }
    BASS_ChannelGetInfo(stream, &info);
    /* Lengths and positions count bytes of the float output: 4 bytes a sample. */
    length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
    printf("%lu Hz, %lu channels, %llu frames, %.3f s\n", (unsigned long)info.freq, (unsigned long)info.chans,
           (unsigned long long)(length / (4 * info.chans)), BASS_ChannelBytes2Seconds(stream, length));

    /* A position inside a frame goes to that frame's start; rounding first keeps the
     * count of bytes read below exact. */
    half = BASS_ChannelSeconds2Bytes(stream, BASS_ChannelBytes2Seconds(stream, length) / 2);
    half -= half % (4 * info.chans);
    if (!BASS_ChannelSetPosition(stream, half, BASS_POS_BYTE)) {
        fprintf(stderr, "decode: seek failed: error %d\n", BASS_ErrorGetCode());
        return 1;
    }
    /* (DWORD)-1 ends the loop: BASS_ERROR_ENDED at the end, another code on a failure. */
    while ((got = BASS_ChannelGetData(stream, buffer, sizeof(buffer))) != (DWORD)-1) got_bytes += got;
    if (BASS_ErrorGetCode() != BASS_ERROR_ENDED) {
        fprintf(stderr, "decode: read failed: error %d\n", BASS_ErrorGetCode());
        return 1;
    }
    printf("read %llu frames from %.3f s\n", (unsigned long long)(got_bytes / (4 * info.chans)),
           BASS_ChannelBytes2Seconds(stream, half));
    BASS_StreamFree(stream);
    return got_bytes == length - half ? 0 : 1;
}
