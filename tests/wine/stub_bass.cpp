// A recording stand-in for the decoding library, built as bass.dll into a test folder
// of its own beside a copy of the filter module. It logs every call the filter makes
// and answers as the test configures it, so tests see exactly what passes.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#define SARVEL_BUILDING_DECODELIB
#include "decoder_api.h"
#include "stub_bass.h"

namespace {

CRITICAL_SECTION g_lock;
std::string g_log;
StubConfig g_config;
QWORD g_position = 0;  // byte position of the float output of the open stream
HSTREAM g_next = 100;
int g_error = 0;  // what ErrorGetCode answers

struct Guard {
    Guard() { EnterCriticalSection(&g_lock); }
    ~Guard() { LeaveCriticalSection(&g_lock); }
};

void Log(const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    g_log += buf;
    g_log += '\n';
}

DWORD BytesPerFrame() { return g_config.chans ? g_config.chans * 4 : 4; }

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&g_lock);
        StubConfig defaults;
        g_config = defaults;
    }
    return TRUE;
}

extern "C" {

__declspec(dllexport) void WINAPI Stub_Configure(const StubConfig *config) {
    Guard g;
    g_config = *config;
    if (config->first_handle) g_next = config->first_handle;
}

__declspec(dllexport) void WINAPI Stub_TakeLog(char *out, DWORD size) {
    Guard g;
    lstrcpynA(out, g_log.c_str(), int(size));
    g_log.clear();
}

BOOL WINAPI BASS_SetConfig(DWORD option, DWORD value) {
    Guard g;
    Log("SetConfig %lu %lu", option, value);
    return TRUE;
}

BOOL WINAPI BASS_Init(int device, DWORD freq, DWORD flags, HWND win, const GUID *clsid) {
    Guard g;
    Log("Init %d %lu %lu %p %p", device, freq, flags, (void *)win, (const void *)clsid);
    return TRUE;
}

HSTREAM WINAPI BASS_StreamCreateFile(BOOL mem, const void *file, QWORD offset, QWORD length, DWORD flags) {
    Guard g;
    // A wide name is logged in UTF-8, so that a test sees which form came and what it held.
    std::string name = (const char *)file;
    if (flags & BASS_UNICODE) {
        int n = WideCharToMultiByte(CP_UTF8, 0, (const wchar_t *)file, -1, NULL, 0, NULL, NULL);
        name.assign(n > 0 ? size_t(n) : 1, '\0');
        WideCharToMultiByte(CP_UTF8, 0, (const wchar_t *)file, -1, &name[0], n, NULL, NULL);
        name.resize(name.size() - 1);
    }
    Log("StreamCreateFile %d %s %llu %llu 0x%lx", mem, name.c_str(), offset, length, flags);
    if (g_config.fail_open) return 0;
    g_position = 0;
    return g_next++;
}

BOOL WINAPI BASS_StreamFree(HSTREAM handle) {
    Guard g;
    Log("StreamFree %lu", handle);
    return TRUE;
}

QWORD WINAPI BASS_ChannelGetLength(DWORD handle, DWORD mode) {
    Guard g;
    Log("ChannelGetLength %lu %lu", handle, mode);
    return g_config.length_bytes;
}

double WINAPI BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
    Guard g;
    Log("ChannelBytes2Seconds %lu %llu", handle, pos);
    return g_config.seconds;
}

QWORD WINAPI BASS_ChannelSeconds2Bytes(DWORD handle, double pos) {
    Guard g;
    Log("ChannelSeconds2Bytes %lu %.6f", handle, pos);
    if (pos < 0) pos = 0;
    return QWORD(std::floor(pos * g_config.freq)) * BytesPerFrame();
}

BOOL WINAPI BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO *info) {
    Guard g;
    Log("ChannelGetInfo %lu", handle);
    if (g_config.fail_info) return FALSE;
    ZeroMemory(info, sizeof(*info));
    info->freq = g_config.freq;
    info->chans = g_config.chans;
    return TRUE;
}

BOOL WINAPI BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
    Guard g;
    Log("ChannelSetPosition %lu %llu %lu", handle, pos, mode);
    if (g_config.set_position_error) {
        g_error = g_config.set_position_error;
        return FALSE;
    }
    g_error = 0;
    g_position = pos;
    return TRUE;
}

// Float output: value = sample index within the stream * step, for every channel, so a
// test can tell exactly which frames reached a buffer.
DWORD WINAPI BASS_ChannelGetData(DWORD handle, void *buffer, DWORD length) {
    Guard g;
    DWORD bytes = length & ~BASS_DATA_FLOAT;
    Log("ChannelGetData %lu %lu 0x%lx", handle, bytes, length & BASS_DATA_FLOAT);
    if (g_config.data_result_override) return g_config.data_result_override;
    QWORD total = g_config.data_frames * BytesPerFrame();
    g_error = 0;
    if (g_position >= total) {
        g_error = g_config.end_error;
        return DWORD(-1);
    }
    QWORD left = total - g_position;
    if (bytes > left) bytes = DWORD(left);
    if (g_config.short_read_bytes && bytes > g_config.short_read_bytes) bytes = g_config.short_read_bytes;
    float *out = static_cast<float *>(buffer);
    for (DWORD i = 0; i < bytes / 4; i++) {
        QWORD frame = (g_position / 4 + i) / (g_config.chans ? g_config.chans : 1);
        out[i] = g_config.constant_value != 0 ? g_config.constant_value : float(frame % 1000) * g_config.step;
    }
    g_position += bytes;
    // A faulty library that claims more than it was asked for (and than it wrote).
    return bytes + g_config.data_extra_bytes;
}

int WINAPI BASS_ErrorGetCode(void) {
    Guard g;
    Log("ErrorGetCode");
    return g_error;
}

#ifdef STUB_TAG_CALL
// The stand-in with a tag call: what another library of the API might answer.
namespace {
struct HeldTag {
    std::string key, value;
    DWORD type, origin, tag;
};
std::vector<HeldTag> g_tags;
DWORD g_tagFlags = 0;
std::string g_endlessKey;
}  // namespace

__declspec(dllexport) void WINAPI Stub_SetTags(const StubTag *tags, DWORD count, DWORD flags) {
    Guard g;
    g_tags.clear();
    for (DWORD i = 0; i < count; i++)
        g_tags.push_back(HeldTag{tags[i].key, std::string(tags[i].value, tags[i].length), tags[i].type,
                                 tags[i].origin, tags[i].tag});
    g_tagFlags = flags;
}

BOOL WINAPI BASS_ChannelGetTag(DWORD handle, DWORD index, BASS_TAG *tag) {
    Guard g;
    const bool numbered = (index & BASS_TAG_NUMBERED) != 0;
    if (numbered && (g_tagFlags & kStubTagsPlain)) return FALSE;
    index &= ~BASS_TAG_NUMBERED;
    if (index < g_tags.size()) {
        const HeldTag &t = g_tags[index];
        tag->key = t.key.c_str();
        tag->value = t.value.c_str();
        tag->length = DWORD(t.value.size());
        tag->type = t.type;
        tag->origin = t.origin;
        tag->mime = "";
        if (numbered) reinterpret_cast<BASS_NUMBERED_TAG *>(tag)->tag = t.tag;
        return TRUE;
    }
    if (!(g_tagFlags & kStubTagsEndless)) return FALSE;
    g_endlessKey = "K" + std::to_string(index);
    tag->key = g_endlessKey.c_str();
    tag->value = "v";
    tag->length = 1;
    tag->type = BASS_TAG_TEXT;
    tag->origin = BASS_TAGFROM_APE;
    tag->mime = "";
    if (numbered) reinterpret_cast<BASS_NUMBERED_TAG *>(tag)->tag = 0;
    return TRUE;
}
#endif

}  // extern "C"
