// The decoding library's C API: the calls the filter makes, plus the error query.
// One header for both sides: the filter (caller) and decodelib (implementation).
// On Windows every call is stdcall and exported undecorated from bass.dll; natively
// the same C names are exported from libbass.so.
#ifndef SARVEL_DECODER_API_H
#define SARVEL_DECODER_API_H

#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
#ifdef SARVEL_BUILDING_DECODELIB
// bass.dll's export list is decodelib/bass.def: undecorated names only. dllexport here
// would add the stdcall-decorated names (BASS_Init@20) to the export table as well.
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
typedef DWORD HSTREAM;

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BASS_CHANNELINFO {
    DWORD freq;     // sample rate in Hz
    DWORD chans;    // channel count
    DWORD flags;    // BASS_SAMPLE_* / BASS_STREAM_* flags of the stream
    DWORD ctype;    // BASS_CTYPE_*: the container and codec
    DWORD origres;  // resolution of the source in bits (0 when not meaningful)
    DWORD plugin;   // always 0: no plugins
    DWORD sample;   // always 0: not a sample channel
    const char *filename;  // the name the stream was opened with, or NULL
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

// Configuration options.
#define BASS_CONFIG_UPDATEPERIOD 1

// Stream and sample flags.
#define BASS_SAMPLE_8BITS 0x1
#define BASS_SAMPLE_MONO 0x2
#define BASS_SAMPLE_FLOAT 0x100
#define BASS_STREAM_PRESCAN 0x20000
#define BASS_STREAM_DECODE 0x200000
#define BASS_UNICODE 0x80000000u

// Position modes.
#define BASS_POS_BYTE 0

// GetData flags: OR-ed into the length.
#define BASS_DATA_FLOAT 0x40000000u

// Channel types reported in BASS_CHANNELINFO.ctype.
#define BASS_CTYPE_STREAM_OGG 0x10002
#define BASS_CTYPE_STREAM_MP1 0x10003
#define BASS_CTYPE_STREAM_MP2 0x10004
#define BASS_CTYPE_STREAM_MP3 0x10005
#define BASS_CTYPE_STREAM_AIFF 0x10006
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
// Items come best first: the first item of a key is the value to show.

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

SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_SetConfig(DWORD option, DWORD value);
SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_Init(int device, DWORD freq, DWORD flags, HWND win,
                                            const GUID *clsid);
SARVEL_DECAPI HSTREAM SARVEL_DECCALL BASS_StreamCreateFile(BOOL mem, const void *file, QWORD offset,
                                                           QWORD length, DWORD flags);
SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_StreamFree(HSTREAM handle);
SARVEL_DECAPI QWORD SARVEL_DECCALL BASS_ChannelGetLength(DWORD handle, DWORD mode);
SARVEL_DECAPI double SARVEL_DECCALL BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
SARVEL_DECAPI QWORD SARVEL_DECCALL BASS_ChannelSeconds2Bytes(DWORD handle, double pos);
SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO *info);
SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode);
SARVEL_DECAPI DWORD SARVEL_DECCALL BASS_ChannelGetData(DWORD handle, void *buffer, DWORD length);
SARVEL_DECAPI int SARVEL_DECCALL BASS_ErrorGetCode(void);
// Tag item `index` (from 0) of the stream into *tag: TRUE, or FALSE with
// BASS_ERROR_NOTAVAIL once index is past the last item (a stream without tags has none),
// BASS_ERROR_HANDLE or BASS_ERROR_ILLPARAM (tag null). Not one of the ten calls: a host
// that must run with another library of the API finds it with GetProcAddress.
SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_ChannelGetTag(DWORD handle, DWORD index, BASS_TAG *tag);
typedef BOOL(SARVEL_DECCALL *BASS_ChannelGetTagProc)(DWORD handle, DWORD index, BASS_TAG *tag);

#ifdef __cplusplus
}
#endif

#endif
