// What a test can set in the recording stand-in of the decoding library.
#ifndef SARVEL_TESTS_STUB_BASS_H
#define SARVEL_TESTS_STUB_BASS_H

#include <windows.h>

struct StubConfig {
    BOOL fail_open = FALSE;          // StreamCreateFile returns 0
    BOOL fail_info = FALSE;          // ChannelGetInfo returns FALSE
    DWORD freq = 44100;
    DWORD chans = 2;
    unsigned long long length_bytes = 0;  // ChannelGetLength's answer
    double seconds = 0;              // ChannelBytes2Seconds's answer
    unsigned long long data_frames = 0;   // frames ChannelGetData serves before its end
    DWORD short_read_bytes = 0;      // when set, no read returns more than this
    DWORD data_result_override = 0;  // when set, ChannelGetData returns this and writes nothing
    DWORD data_extra_bytes = 0;      // ChannelGetData fills what was asked, reports this many more
    int set_position_error = 0;      // when set, ChannelSetPosition fails with this error code
    int end_error = 45;              // ErrorGetCode after a read at the end (BASS_ERROR_ENDED)
    float step = 1.0f / 1024;        // sample value = (frame % 1000) * step
    float constant_value = 0;        // when set, every sample has this value
    DWORD first_handle = 0;          // when set, the next stream handle
};

// One tag item that the stand-in's tag-call build (tagcall_bass) answers, item by item.
struct StubTag {
    const char *key;
    const char *value;  // bytes; not necessarily UTF-8
    DWORD length;
    DWORD type;         // BASS_TAG_TEXT or BASS_TAG_PICTURE
    DWORD origin;       // BASS_TAGFROM_*
    DWORD tag;          // which tag of the file (BASS_NUMBERED_TAG.tag)
};

// How the tag call answers past the items, and which records it knows.
enum : DWORD {
    kStubTagsEndless = 1,  // past the items, it keeps answering items of keys of its own, as a
                           // library that never says it has no more would
    kStubTagsPlain = 2,    // it refuses BASS_TAG_NUMBERED, as a library from before that
                           // record does, and answers the plain record only
};

typedef void(WINAPI *StubConfigureFn)(const StubConfig *);
// Copies count items; flags: kStubTags*.
typedef void(WINAPI *StubSetTagsFn)(const StubTag *tags, DWORD count, DWORD flags);
typedef void(WINAPI *StubTakeLogFn)(char *, DWORD);

#endif
