/* A plain C program of the decoding API, built against the shipped library alone: it
   decodes a WAV image of known samples from memory and checks what comes out. */
#include <stdio.h>
#include <string.h>

#include "decoder_api.h"

static void put16(unsigned char *p, unsigned v) { p[0] = (unsigned char)v, p[1] = (unsigned char)(v >> 8); }
static void put32(unsigned char *p, unsigned long v) { put16(p, (unsigned)(v & 0xFFFF)), put16(p + 2, (unsigned)(v >> 16)); }

int main(void) {
    enum { FRAMES = 100 };
    unsigned char wav[44 + FRAMES * 2];
    short out[FRAMES + 8];
    DWORD got;
    HSTREAM h;
    int i;
    /* The RIFF size counts what follows its own 8 bytes: 244 bytes of file less 8 is 36 + 200 =
       236. The format is PCM, mono, 16 bits at 8000 Hz, which makes 2 bytes a frame and 16000 a
       second. */
    memcpy(wav, "RIFF", 4), put32(wav + 4, 36 + FRAMES * 2), memcpy(wav + 8, "WAVEfmt ", 8);
    put32(wav + 16, 16), put16(wav + 20, 1), put16(wav + 22, 1), put32(wav + 24, 8000);
    put32(wav + 28, 16000), put16(wav + 32, 2), put16(wav + 34, 16);
    memcpy(wav + 36, "data", 4), put32(wav + 40, FRAMES * 2);
    /* The samples climb from -15000 to 14700 in steps of 300, so a shifted or swapped one shows.
       The mask takes a negative value to its 16-bit pattern: -15000 becomes 0xC568. */
    for (i = 0; i < FRAMES; i++) put16(wav + 44 + 2 * i, (unsigned)(i * 300 - 15000) & 0xFFFF);

    if (!BASS_Init(0, 44100, 0, NULL, NULL)) return printf("BASS_Init: error %d\n", BASS_ErrorGetCode()), 1;
    h = BASS_StreamCreateFile(TRUE, wav, 0, sizeof wav, BASS_STREAM_DECODE);
    if (!h) return printf("BASS_StreamCreateFile: error %d\n", BASS_ErrorGetCode()), 1;
    if (BASS_ChannelGetLength(h, BASS_POS_BYTE) != FRAMES * 4) return printf("wrong length\n"), 1;
    /* The buffer has room for 8 samples more than the file holds, so the read asks for 216 bytes
       and can return only what is there. */
    got = BASS_ChannelGetData(h, out, sizeof out);
    if (got != FRAMES * 2) return printf("BASS_ChannelGetData: %lu bytes\n", (unsigned long)got), 1;
    for (i = 0; i < FRAMES; i++)
        if (out[i] != (short)(i * 300 - 15000)) return printf("sample %d: %d\n", i, out[i]), 1;
    if (!BASS_StreamFree(h)) return printf("BASS_StreamFree failed\n"), 1;
    return 0;
}
