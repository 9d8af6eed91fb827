// The Sarvel decoding library: MP3, MP2 and MP1, WAV, AIFF/AIFC, Ogg Vorbis, FLAC (native
// and in Ogg) and Ogg Opus files decoded to PCM, with exact lengths and seeks to the frame
// (Opus's within the tens of LSB its codec leaves after a restart). C, usable from C++.
//
//   Windows: bass.dll. Every call is stdcall (WINAPI) and exported by its undecorated
//            name. mingw-w64 links lib/libbass.dll.a (or lib/libbass_delay.a, to bind
//            at the first call to a bass.dll already loaded, as a host of the filter
//            does); MSVC makes bass.lib from lib/bass.def with `lib /def`.
//   Linux:   libbass.so.1 (-lbass), or libbass.a with -lstdc++ -lm -lpthread;
//            pkg-config sarvel-bass. The header includes only <stdint.h> there and
//            declares the few Windows types the calls use.
//
// Use: BASS_Init once, BASS_StreamCreateFile, then BASS_ChannelGetInfo and
// BASS_ChannelGetLength for the format and length, BASS_ChannelSetPosition to seek,
// BASS_ChannelGetData until it returns (DWORD)-1, BASS_StreamFree. Every call may be
// made from any thread; calls on one stream are serialised.
//
// Errors: every call sets the calling thread's error code (BASS_OK on success), which
// BASS_ErrorGetCode reads; a failed call returns FALSE, 0 or (QWORD/DWORD)-1 as said
// at each call. Any call that takes a stream may also give BASS_ERROR_HANDLE (not a
// live stream: never created, or freed), BASS_ERROR_MEM (out of memory) or
// BASS_ERROR_UNKNOWN.
//
// Units: lengths and byte positions count bytes of 32-bit float output, 4 bytes a
// sample times the channel count a frame, whatever format BASS_ChannelGetData
// delivers. A 16-bit stream of 1000 frames of stereo has a length of 8000, and
// BASS_ChannelGetData fills 4000 bytes with it.
//
// Sample formats: every source is decoded to 32-bit float first, integer PCM of any
// width (8 to 32 bits, 24-bit included) as its exact value scaled to [-1, 1) (a value
// v of an N-bit source becomes v / 2^(N-1)). 16-bit output is that float times 32768,
// rounded to the nearest integer (halves to even), clipped to -32768..32767, NaN as 0,
// without dither: 24-bit input is rounded to 16 bits, not truncated. 8-bit output is
// the float times 128, rounded and clipped the same way, plus 128 (unsigned).
#ifndef SARVEL_DECODER_API_H
#define SARVEL_DECODER_API_H

#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
#ifdef SARVEL_BUILDING_DECODELIB
// Defined by the library's own build only. bass.dll's export list is bass.def:
// undecorated names only, which dllexport here would double with the decorated ones.
#define SARVEL_DECAPI
#else
#define SARVEL_DECAPI __declspec(dllimport)
#endif
#define SARVEL_DECCALL WINAPI
#else
typedef uint32_t DWORD;
typedef int BOOL;
typedef void *HWND;
typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#define SARVEL_DECAPI __attribute__((visibility("default")))
#define SARVEL_DECCALL
#endif

typedef uint64_t QWORD;
typedef DWORD HSTREAM;  // a stream handle: never 0 for a live stream

#ifdef __cplusplus
extern "C" {
#endif

// A stream's format, as BASS_ChannelGetInfo fills it.
typedef struct BASS_CHANNELINFO {
    DWORD freq;     // sample rate in Hz
    DWORD chans;    // channel count; channels are interleaved in the file's order
    DWORD flags;    // the stream's BASS_SAMPLE_FLOAT, BASS_SAMPLE_8BITS, BASS_STREAM_PRESCAN,
                    // BASS_UNICODE, and BASS_STREAM_DECODE (always)
    DWORD ctype;    // BASS_CTYPE_*: the container and codec
    DWORD origres;  // resolution of the source in bits (0 when not meaningful: MPEG, Vorbis)
    DWORD plugin;   // always 0: no plugins
    DWORD sample;   // always 0: not a sample channel
    const char *filename;  // the name the stream was opened with (wide with BASS_UNICODE),
                           // NULL for a memory stream; valid until the stream is freed
} BASS_CHANNELINFO;

// One tag item of a stream, as BASS_ChannelGetTag gives it. The pointers stay valid
// until the stream is freed.
typedef struct BASS_TAG {
    const char *key;    // upper-case ASCII, NUL-terminated: a common name (below) or the format's own
    const char *value;  // BASS_TAG_TEXT: UTF-8, NUL-terminated; BASS_TAG_PICTURE: the image's bytes
    DWORD length;       // bytes of value, without the terminator
    DWORD type;         // BASS_TAG_TEXT or BASS_TAG_PICTURE
    DWORD origin;       // BASS_TAGFROM_*: the tag format it was read from
    const char *mime;   // a picture's MIME type ("image/jpeg"), NUL-terminated; "" for text
} BASS_TAG;

// With BASS_TAG_NUMBERED or'ed into its index, BASS_ChannelGetTag fills this longer record
// instead: the item and which tag of the file it came from. BASS_TAG keeps the size it
// has always had, so that a program built with an earlier header, which gives room for
// that record alone, never gets more bytes written than it gave.
#define BASS_TAG_NUMBERED 0x80000000u
typedef struct BASS_NUMBERED_TAG {
    BASS_TAG item;
    DWORD tag;  // which tag of the file: 0 for the first, counting up in the order of the
                // items. Several values of one field share a tag; the same field in two
                // tags (an ID3v2 and an ID3v1 title) does not
} BASS_NUMBERED_TAG;

// Configuration options of BASS_SetConfig.
#define BASS_CONFIG_UPDATEPERIOD 1  // accepted, without effect: nothing is played

// Flags of BASS_StreamCreateFile, OR-ed together.
#define BASS_SAMPLE_8BITS 0x1        // BASS_ChannelGetData gives 8-bit unsigned samples
#define BASS_SAMPLE_MONO 0x2         // accepted, without effect (no downmix)
#define BASS_SAMPLE_FLOAT 0x100      // 32-bit float samples (over BASS_SAMPLE_8BITS)
                                     // neither: 16-bit signed samples, native byte order
#define BASS_STREAM_PRESCAN 0x20000  // read the whole file at the open: an exact length and
                                     // exact seeks in VBR MPEG files (the open takes longer)
#define BASS_STREAM_DECODE 0x200000  // a decoding stream, read with BASS_ChannelGetData;
                                     // every stream is one, with or without the flag
#define BASS_UNICODE 0x80000000u     // the file name is wide: const wchar_t *, UTF-16 on
                                     // Windows, UTF-32 on Linux (opened as its UTF-8 bytes)

// Position modes of BASS_ChannelGetLength and BASS_ChannelSetPosition: bytes only.
#define BASS_POS_BYTE 0

// BASS_ChannelGetData: OR-ed into the length, float samples for this call whatever
// the stream's flags.
#define BASS_DATA_FLOAT 0x40000000u

// Channel types reported in BASS_CHANNELINFO.ctype.
#define BASS_CTYPE_STREAM_OGG 0x10002
#define BASS_CTYPE_STREAM_MP1 0x10003
#define BASS_CTYPE_STREAM_MP2 0x10004
#define BASS_CTYPE_STREAM_MP3 0x10005
#define BASS_CTYPE_STREAM_AIFF 0x10006
#define BASS_CTYPE_STREAM_FLAC 0x10900
#define BASS_CTYPE_STREAM_FLAC_OGG 0x10901  // FLAC in Ogg
#define BASS_CTYPE_STREAM_OPUS 0x11200     // Ogg Opus, always at 48000 Hz
#define BASS_CTYPE_STREAM_WAV 0x40000      // WAV of another codec: this plus its format tag
#define BASS_CTYPE_STREAM_WAV_PCM 0x50001
#define BASS_CTYPE_STREAM_WAV_FLOAT 0x50003

// BASS_TAG.type.
#define BASS_TAG_TEXT 0
#define BASS_TAG_PICTURE 1

// BASS_TAG.origin.
#define BASS_TAGFROM_ID3V2 1    // ID3v2.2, 2.3 or 2.4: at the start of an MPEG file, appended at its end, or a WAV/AIFF "id3 " chunk
#define BASS_TAGFROM_ID3V1 2    // ID3v1 or 1.1
#define BASS_TAGFROM_APE 3      // APEv1 or APEv2
#define BASS_TAGFROM_LYRICS3 4  // Lyrics3 v1 or v2
#define BASS_TAGFROM_VORBIS 5   // Vorbis comments of an Ogg stream
#define BASS_TAGFROM_RIFF 6     // a WAV file's LIST/INFO chunk
#define BASS_TAGFROM_AIFF 7     // AIFF text chunks: NAME, AUTH, "(c) ", ANNO

// Common keys: every format's fields for these names come out under them. Fields without
// a common name keep their format's own: an ID3v2 frame id ("TPUB"), a TXXX description
// upper-cased, an APE or Vorbis key upper-cased, a RIFF INFO chunk id ("ISRC").
//   TITLE ARTIST ALBUM ALBUMARTIST TRACKNUMBER DISCNUMBER DATE GENRE COMMENT COMPOSER
//   COPYRIGHT ENCODER LYRICS PICTURE
//   REPLAYGAIN_TRACK_GAIN REPLAYGAIN_TRACK_PEAK REPLAYGAIN_ALBUM_GAIN REPLAYGAIN_ALBUM_PEAK
// Items come best first, tag by tag: the values of a key in the first tag that has it
// are the ones to show.

// Error codes of BASS_ErrorGetCode. "Unusable file" errors stop an open;
// damaged frames inside a usable file are concealed and never surface here.
#define BASS_OK 0                // no error
#define BASS_ERROR_MEM 1         // out of memory, or the file asks for more than it justifies
#define BASS_ERROR_FILEOPEN 2    // the file cannot be opened or read
#define BASS_ERROR_HANDLE 5      // not a live stream handle (never created, or freed)
#define BASS_ERROR_FORMAT 6      // the container is known but its format description is missing, damaged or out of range
#define BASS_ERROR_POSITION 7    // position outside the stream
#define BASS_ERROR_INIT 8        // BASS_Init has not been called
#define BASS_ERROR_ALREADY 14    // BASS_Init called again: harmless, nothing changes
#define BASS_ERROR_ILLPARAM 20   // an argument is invalid (null pointer, unknown flag or mode)
#define BASS_ERROR_NOTAVAIL 37   // the requested value is not available
#define BASS_ERROR_DECODE 38     // the call needs a playing channel; decode streams cannot
#define BASS_ERROR_FILEFORM 41   // not a file of any supported format
#define BASS_ERROR_CODEC 44      // the format is recognised but its codec is not supported
#define BASS_ERROR_ENDED 45      // the stream has ended
#define BASS_ERROR_READ 46       // a read error part way through the file
#define BASS_ERROR_UNKNOWN -1    // anything else

// Only option BASS_CONFIG_UPDATEPERIOD is known: TRUE, without effect. Any other
// option: FALSE, BASS_ERROR_ILLPARAM.
SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_SetConfig(DWORD option, DWORD value);
// Must come first, once per process. device 0 means "no sound": streams decode only.
// The other arguments are not used (freq is a rate in Hz, win and clsid may be NULL).
// TRUE; a second call: FALSE, BASS_ERROR_ALREADY, and nothing changes.
SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_Init(int device, DWORD freq, DWORD flags, HWND win,
                                            const GUID *clsid);
// Opens a stream: the handle, or 0 on failure.
//   mem FALSE: file is a file name, narrow as the file system takes it (on Windows the
//     ANSI code page), or wide with BASS_UNICODE; the stream reads `length` bytes from
//     byte `offset` of the file (length 0: to the end).
//   mem TRUE: file points to `length` bytes of a file in memory (offset unused), which
//     must stay valid and unchanged until the stream is freed.
//   flags: BASS_SAMPLE_FLOAT or BASS_SAMPLE_8BITS (else 16-bit), BASS_STREAM_PRESCAN,
//     BASS_STREAM_DECODE, BASS_UNICODE; others are accepted and have no effect.
// Errors: BASS_ERROR_INIT, BASS_ERROR_ILLPARAM (file NULL, or mem with length 0),
// BASS_ERROR_FILEOPEN (cannot open or read it), BASS_ERROR_FILEFORM (no supported
// format), BASS_ERROR_FORMAT (a known container with a missing, damaged or
// out-of-range format), BASS_ERROR_CODEC (a known container with an unsupported
// codec), BASS_ERROR_MEM.
SARVEL_DECAPI HSTREAM SARVEL_DECCALL BASS_StreamCreateFile(BOOL mem, const void *file, QWORD offset,
                                                           QWORD length, DWORD flags);
// Closes the stream and frees what it holds; the handle is refused afterwards, also
// by calls on it that other threads have waiting. TRUE, or FALSE with BASS_ERROR_HANDLE.
SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_StreamFree(HSTREAM handle);
// The length in bytes of float output (see Units above), mode BASS_POS_BYTE. With
// BASS_STREAM_PRESCAN exact (for an MP3 with a LAME tag: the encoder's input, without
// its delay and padding); without it an MPEG file's length may be an estimate. On
// failure (QWORD)-1: BASS_ERROR_NOTAVAIL for another mode, BASS_ERROR_HANDLE.
SARVEL_DECAPI QWORD SARVEL_DECCALL BASS_ChannelGetLength(DWORD handle, DWORD mode);
// Bytes of float output to seconds: pos / (rate * channels * 4). On failure -1.0
// (BASS_ERROR_HANDLE).
SARVEL_DECAPI double SARVEL_DECCALL BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
// Seconds to bytes of float output, rounded down to a whole frame; a negative time
// gives 0. On failure (QWORD)-1: BASS_ERROR_ILLPARAM for NaN or a time too large,
// BASS_ERROR_HANDLE.
SARVEL_DECAPI QWORD SARVEL_DECCALL BASS_ChannelSeconds2Bytes(DWORD handle, double pos);
// Fills all of *info (see BASS_CHANNELINFO). TRUE, or FALSE with BASS_ERROR_ILLPARAM
// (info NULL) or BASS_ERROR_HANDLE.
SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO *info);
// Seeks to byte pos of float output, mode BASS_POS_BYTE: the next BASS_ChannelGetData
// starts at the frame that holds that byte, sample-exact. pos may be the length itself
// (the next read gives the end). TRUE, or FALSE with BASS_ERROR_POSITION (past the
// end), BASS_ERROR_NOTAVAIL (another mode), BASS_ERROR_READ (the file failed on the
// way), BASS_ERROR_HANDLE.
SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
// Decodes into buffer: length is its size in bytes (the low 28 bits), with
// BASS_DATA_FLOAT OR-ed in for float samples on this call. The samples are the stream's
// format (float, 16-bit or 8-bit, interleaved), whole frames only. Returns the bytes
// written, in that format; fewer than asked only at the end of the data. 0 (no error)
// when length is less than one frame. (DWORD)-1 at the end, with BASS_ERROR_ENDED, or
// on a failure: BASS_ERROR_READ (the file could not be read part way: never a clean
// end), BASS_ERROR_ILLPARAM (buffer NULL, an unknown flag in length),
// BASS_ERROR_HANDLE. Damaged frames inside a usable file are concealed with silence of
// their length and are not errors.
SARVEL_DECAPI DWORD SARVEL_DECCALL BASS_ChannelGetData(DWORD handle, void *buffer, DWORD length);
// The error code of the calling thread's last call (BASS_OK after a success).
SARVEL_DECAPI int SARVEL_DECCALL BASS_ErrorGetCode(void);
// Tag item `index` (from 0) of the stream into *tag: TRUE, or FALSE with
// BASS_ERROR_NOTAVAIL once index is past the last item (a stream without tags has none),
// BASS_ERROR_HANDLE or BASS_ERROR_ILLPARAM (tag null). With BASS_TAG_NUMBERED in index,
// tag points at a BASS_NUMBERED_TAG, which also says which tag of the file the item came
// from (a library from before that record answers FALSE then). Not one of the ten calls: a host
// that must run with another library of the API finds it with GetProcAddress.
// (Read every item by counting index up from 0 until the call fails.)
SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_ChannelGetTag(DWORD handle, DWORD index, BASS_TAG *tag);
typedef BOOL(SARVEL_DECCALL *BASS_ChannelGetTagProc)(DWORD handle, DWORD index, BASS_TAG *tag);

#ifdef __cplusplus
}
#endif

#endif
