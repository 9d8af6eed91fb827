// The exported C API. Everything here is bookkeeping around Decoder: the handle table,
// per-stream locking, the thread's last error, and the one place where PCM frames
// become bytes of float output or seconds.
//
// Choices where the API leaves room:
// - A stream made without BASS_STREAM_DECODE behaves as a decode stream: nothing is
//   ever played, and reading it with BASS_ChannelGetData works the same way.
// - Byte positions and lengths always count bytes of the float output (frames *
//   channels * 4), whatever sample format the stream delivers.
// - BASS_ChannelGetData: at the end of the data it returns -1 with BASS_ERROR_ENDED; when
//   the source fails part way, -1 with BASS_ERROR_READ (never a clean end). A count too
//   small for one frame returns 0 with no error.
// - BASS_ChannelGetData takes its byte count from the low 28 bits of `length`; of the
//   top four only BASS_DATA_FLOAT is known, any other is BASS_ERROR_ILLPARAM.
// - BASS_ChannelSetPosition may go to the end itself (the next read reports the end);
//   past it is BASS_ERROR_POSITION. Position modes other than BASS_POS_BYTE, here and
//   in BASS_ChannelGetLength, are BASS_ERROR_NOTAVAIL.
// - BASS_ChannelSeconds2Bytes: a negative time is the start; NaN and times whose byte
//   position does not fit in 63 bits are BASS_ERROR_ILLPARAM.
// - BASS_UNICODE names are UTF-16 on Windows; natively wchar_t is UTF-32 and the name
//   is opened as UTF-8. BASS_ChannelGetInfo's filename then points to the wide name.
// - For memory streams the offset is not used: the block is `length` bytes at `file`.
// - BASS_SAMPLE_MONO and flags of playing streams (looping, 3D, auto-free...) are
//   accepted and have no effect.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/decoder.h"
#include "core/pcm.h"
#include "core/pcm_decoder.h"
#include "core/source.h"
#include "core/unexpected.h"
#include "decoder_api.h"

namespace sarvel {
namespace {

struct Stream {
    std::mutex lock;               // serialises every call on this stream
    std::atomic<bool> freed{false};  // set by BASS_StreamFree; calls already waiting give up
    std::unique_ptr<Source> src;
    std::unique_ptr<Decoder> dec;  // after src: destroyed first, as it reads from src
    DWORD flags = 0;               // as reported by BASS_ChannelGetInfo
    uint32_t rate = 0, chans = 0;
    std::string name;              // the narrow name, or the wide one's bytes, NUL-terminated
    bool has_name = false;
    std::vector<float> scratch;    // float frames on their way to another sample format
};

constexpr DWORD kError = DWORD(-1);
constexpr QWORD kErrorQ = QWORD(-1);
// GetData: the byte count is in the low bits, request flags in the top four.
constexpr DWORD kDataFlagMask = 0xF0000000u;
constexpr size_t kScratchFrames = 4096;

std::mutex g_table_lock;
std::unordered_map<DWORD, std::shared_ptr<Stream>> g_streams;
// 64 bits so that it never wraps: a handle, once freed, is never handed out again.
uint64_t g_next_handle = 1;
std::atomic<bool> g_initialised{false};

thread_local int t_error = 0;

template <class T>
T fail(int code, T result) {
    t_error = code;
    return result;
}

template <class T>
T ok(T result) {
    t_error = BASS_OK;
    return result;
}

// The live stream behind a handle, or null (and BASS_ERROR_HANDLE) for any other value.
std::shared_ptr<Stream> find_stream(DWORD handle) {
    std::lock_guard<std::mutex> g(g_table_lock);
    auto it = g_streams.find(handle);
    if (it == g_streams.end()) return nullptr;
    return it->second;
}

// Runs fn(stream) under the stream's lock. A handle that is unknown, or freed while
// this call waited for the lock, answers BASS_ERROR_HANDLE. No exception leaves.
template <class T, class Fn>
T with_stream(DWORD handle, T on_error, Fn fn) {
    try {
        std::shared_ptr<Stream> s = find_stream(handle);
        if (!s) return fail(BASS_ERROR_HANDLE, on_error);
        std::lock_guard<std::mutex> g(s->lock);
        if (s->freed.load()) return fail(BASS_ERROR_HANDLE, on_error);
        return fn(*s);
    } catch (const std::bad_alloc &) {
        return fail(BASS_ERROR_MEM, on_error);
    } catch (...) {
        unexpected_exception("a stream call");
        return fail(BASS_ERROR_UNKNOWN, on_error);
    }
}

// Bytes of float output per frame, the unit of every byte position.
QWORD frame_bytes(const Stream &s) { return QWORD(s.chans) * 4; }

std::unique_ptr<Decoder> open_mpeg_plain(Source &src, const OpenOptions &opt, int *err) {
    return open_mpeg(src, opt, err);
}

// Tries each container in turn: "not mine" moves on, anything else ends the open.
std::unique_ptr<Decoder> probe(Source &src, const OpenOptions &opt, int *err) {
    using Opener = std::unique_ptr<Decoder> (*)(Source &, const OpenOptions &, int *);
    // FLAC in Ogg before Ogg Vorbis, which takes every other Ogg file as its own.
    static const Opener openers[] = {open_wav, open_aiff, open_flac, open_ogg_flac, open_ogg, open_mpeg_plain};
    for (Opener open : openers) {
        int e = 0;
        std::unique_ptr<Decoder> d = open(src, opt, &e);
        if (d) {
            *err = 0;
            return d;
        }
        // A source that failed while being probed says nothing about the format.
        if (src.failed()) {
            *err = BASS_ERROR_READ;
            return nullptr;
        }
        if (e != BASS_ERROR_FILEFORM) {
            *err = e ? e : BASS_ERROR_UNKNOWN;
            return nullptr;
        }
    }
    *err = BASS_ERROR_FILEFORM;
    return nullptr;
}

HSTREAM create_stream(BOOL mem, const void *file, QWORD offset, QWORD length, DWORD flags) {
    if (!g_initialised.load()) return fail(BASS_ERROR_INIT, HSTREAM(0));
    if (!file) return fail(BASS_ERROR_ILLPARAM, HSTREAM(0));

    auto s = std::make_shared<Stream>();
    int err = 0;
    if (mem) {
        if (length == 0) return fail(BASS_ERROR_ILLPARAM, HSTREAM(0));
        s->src = open_memory_source(file, length);
        if (!s->src) return fail(BASS_ERROR_ILLPARAM, HSTREAM(0));
    } else if (flags & BASS_UNICODE) {
        const wchar_t *w = static_cast<const wchar_t *>(file);
        s->src = open_file_source_w(w, offset, length, &err);
        size_t n = 0;
        while (w[n]) n++;
        s->name.assign(reinterpret_cast<const char *>(w), (n + 1) * sizeof(wchar_t));
        s->has_name = true;
    } else {
        s->src = open_file_source(static_cast<const char *>(file), offset, length, &err);
        s->name = static_cast<const char *>(file);
        s->has_name = true;
    }
    if (!s->src) return fail(err ? err : BASS_ERROR_FILEOPEN, HSTREAM(0));

    OpenOptions opt;
    opt.prescan = (flags & BASS_STREAM_PRESCAN) != 0;
    s->dec = probe(*s->src, opt, &err);
    if (!s->dec) return fail(err, HSTREAM(0));

    const StreamInfo &info = s->dec->info();
    // Every decoder promises these; checked once here because every conversion divides by them.
    if (info.rate == 0 || info.rate > kMaxRate || info.channels == 0 || info.channels > kMaxChannels)
        return fail(BASS_ERROR_FORMAT, HSTREAM(0));
    s->rate = info.rate;
    s->chans = info.channels;

    DWORD kept = flags & (BASS_SAMPLE_8BITS | BASS_SAMPLE_FLOAT | BASS_STREAM_PRESCAN | BASS_UNICODE);
    if (kept & BASS_SAMPLE_FLOAT) kept &= ~DWORD(BASS_SAMPLE_8BITS);
    if (mem) kept &= ~BASS_UNICODE;
    s->flags = kept | BASS_STREAM_DECODE;
    s->scratch.resize(kScratchFrames * s->chans);

    std::lock_guard<std::mutex> g(g_table_lock);
    if (g_next_handle > 0xFFFFFFFFu) return fail(BASS_ERROR_UNKNOWN, HSTREAM(0));
    HSTREAM h = HSTREAM(g_next_handle++);
    g_streams.emplace(h, std::move(s));
    return ok(h);
}

enum class OutFormat { F32, S16, U8 };

// Reads up to `frames` frames in the requested format into out; returns the frames
// written. Stops early only at the end of the data or on a failure (s.dec->error()).
size_t read_frames(Stream &s, uint8_t *out, size_t frames, OutFormat fmt) {
    const size_t chans = s.chans;
    size_t done = 0;
    const bool direct = fmt == OutFormat::F32 && reinterpret_cast<uintptr_t>(out) % alignof(float) == 0;
    while (done < frames) {
        if (direct) {
            size_t n = s.dec->read(reinterpret_cast<float *>(out) + done * chans, frames - done);
            if (n == 0) break;
            done += n;
            continue;
        }
        size_t want = std::min(frames - done, kScratchFrames);
        size_t n = s.dec->read(s.scratch.data(), want);
        if (n == 0) break;
        size_t values = n * chans;
        switch (fmt) {
        case OutFormat::F32: std::memcpy(out + done * chans * 4, s.scratch.data(), values * 4); break;
        case OutFormat::S16: {
            int16_t tmp[1024];
            for (size_t i = 0; i < values; i += 1024) {
                size_t m = std::min<size_t>(1024, values - i);
                float_to_s16(s.scratch.data() + i, m, tmp);
                std::memcpy(out + (done * chans + i) * 2, tmp, m * 2);
            }
            break;
        }
        case OutFormat::U8: float_to_u8(s.scratch.data(), values, out + done * chans); break;
        }
        done += n;
    }
    return done;
}

}  // namespace
}  // namespace sarvel

using namespace sarvel;

extern "C" {

SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_SetConfig(DWORD option, DWORD value) {
    // Accepted for the API's sake and not kept: decode streams have no playback buffer
    // whose update period it could set.
    (void)value;
    if (option != BASS_CONFIG_UPDATEPERIOD) return fail(BASS_ERROR_ILLPARAM, BOOL(FALSE));
    return ok(BOOL(TRUE));
}

SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_Init(int device, DWORD freq, DWORD flags, HWND win, const GUID *clsid) {
    // Nothing is played, so the device, rate, window and class are not used.
    (void)device, (void)freq, (void)flags, (void)win, (void)clsid;
    bool expected = false;
    if (!g_initialised.compare_exchange_strong(expected, true)) return fail(BASS_ERROR_ALREADY, BOOL(FALSE));
    return ok(BOOL(TRUE));
}

SARVEL_DECAPI HSTREAM SARVEL_DECCALL BASS_StreamCreateFile(BOOL mem, const void *file, QWORD offset, QWORD length,
                                                           DWORD flags) {
    try {
        return create_stream(mem, file, offset, length, flags);
    } catch (const std::bad_alloc &) {
        return fail(BASS_ERROR_MEM, HSTREAM(0));
    } catch (...) {
        unexpected_exception("BASS_StreamCreateFile");
        return fail(BASS_ERROR_UNKNOWN, HSTREAM(0));
    }
}

SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_StreamFree(HSTREAM handle) {
    std::shared_ptr<Stream> s;
    {
        std::lock_guard<std::mutex> g(g_table_lock);
        auto it = g_streams.find(handle);
        if (it == g_streams.end()) return fail(BASS_ERROR_HANDLE, BOOL(FALSE));
        s = std::move(it->second);
        g_streams.erase(it);
    }
    // Calls that found the stream before this point finish; those still waiting for its
    // lock see the flag and give up. The last of them destroys it.
    s->freed.store(true);
    return ok(BOOL(TRUE));
}

SARVEL_DECAPI QWORD SARVEL_DECCALL BASS_ChannelGetLength(DWORD handle, DWORD mode) {
    return with_stream(handle, kErrorQ, [&](Stream &s) {
        if (mode != BASS_POS_BYTE) return fail(BASS_ERROR_NOTAVAIL, kErrorQ);
        return ok(QWORD(s.dec->length_frames() * frame_bytes(s)));
    });
}

SARVEL_DECAPI double SARVEL_DECCALL BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
    return with_stream(handle, -1.0, [&](Stream &s) { return ok(double(pos) / double(s.rate * frame_bytes(s))); });
}

SARVEL_DECAPI QWORD SARVEL_DECCALL BASS_ChannelSeconds2Bytes(DWORD handle, double pos) {
    return with_stream(handle, kErrorQ, [&](Stream &s) {
        if (std::isnan(pos)) return fail(BASS_ERROR_ILLPARAM, kErrorQ);
        if (pos <= 0) return ok(QWORD(0));
        double x = pos * double(s.rate);
        // frames / rate and back can land a few units in the last place below the whole
        // frame it came from; forgive that much so that a round trip is exact.
        double frames = std::floor(x + x * 1e-15);
        if (!(frames < 9.0e18 / double(frame_bytes(s)))) return fail(BASS_ERROR_ILLPARAM, kErrorQ);
        return ok(QWORD(frames) * frame_bytes(s));
    });
}

SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_ChannelGetInfo(DWORD handle, BASS_CHANNELINFO *info) {
    return with_stream(handle, BOOL(FALSE), [&](Stream &s) {
        if (!info) return fail(BASS_ERROR_ILLPARAM, BOOL(FALSE));
        const StreamInfo &si = s.dec->info();
        BASS_CHANNELINFO ci{};
        ci.freq = s.rate;
        ci.chans = s.chans;
        ci.flags = s.flags;
        ci.ctype = si.ctype;
        ci.origres = si.origres;
        ci.plugin = 0;
        ci.sample = 0;
        ci.filename = s.has_name ? s.name.c_str() : nullptr;
        *info = ci;
        return ok(BOOL(TRUE));
    });
}

SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_ChannelGetTag(DWORD handle, DWORD index, BASS_TAG *tag) {
    return with_stream(handle, BOOL(FALSE), [&](Stream &s) {
        if (!tag) return fail(BASS_ERROR_ILLPARAM, BOOL(FALSE));
        const bool numbered = (index & BASS_TAG_NUMBERED) != 0;
        index &= ~BASS_TAG_NUMBERED;
        const std::vector<TagItem> &items = s.dec->tags().items();
        if (index >= items.size()) return fail(BASS_ERROR_NOTAVAIL, BOOL(FALSE));
        const TagItem &item = items[index];
        BASS_TAG t{};
        t.key = item.key.c_str();
        t.value = item.value.c_str();
        t.length = DWORD(item.value.size());
        t.type = item.picture ? BASS_TAG_PICTURE : BASS_TAG_TEXT;
        t.origin = DWORD(item.origin);
        t.mime = item.mime.c_str();
        if (numbered)
            *reinterpret_cast<BASS_NUMBERED_TAG *>(tag) = BASS_NUMBERED_TAG{t, item.tag};
        else
            *tag = t;
        return ok(BOOL(TRUE));
    });
}

SARVEL_DECAPI BOOL SARVEL_DECCALL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode) {
    return with_stream(handle, BOOL(FALSE), [&](Stream &s) {
        if (mode != BASS_POS_BYTE) return fail(BASS_ERROR_NOTAVAIL, BOOL(FALSE));
        uint64_t frame = pos / frame_bytes(s);
        if (!s.dec->seek(frame)) {
            int e = s.dec->error();
            return fail(e && frame <= s.dec->length_frames() ? e : BASS_ERROR_POSITION, BOOL(FALSE));
        }
        return ok(BOOL(TRUE));
    });
}

SARVEL_DECAPI DWORD SARVEL_DECCALL BASS_ChannelGetData(DWORD handle, void *buffer, DWORD length) {
    return with_stream(handle, kError, [&](Stream &s) {
        DWORD req = length & kDataFlagMask;
        if (req & ~BASS_DATA_FLOAT) return fail(BASS_ERROR_ILLPARAM, kError);
        if (!buffer) return fail(BASS_ERROR_ILLPARAM, kError);
        OutFormat fmt = OutFormat::S16;
        if ((req & BASS_DATA_FLOAT) || (s.flags & BASS_SAMPLE_FLOAT))
            fmt = OutFormat::F32;
        else if (s.flags & BASS_SAMPLE_8BITS)
            fmt = OutFormat::U8;
        const size_t value_bytes = fmt == OutFormat::F32 ? 4 : fmt == OutFormat::S16 ? 2 : 1;
        const size_t frame_out = value_bytes * s.chans;
        const size_t frames = (length & ~kDataFlagMask) / frame_out;
        if (frames == 0) return ok(DWORD(0));
        size_t got = read_frames(s, static_cast<uint8_t *>(buffer), frames, fmt);
        if (got == 0) {
            int e = s.dec->error();
            return fail(e ? e : BASS_ERROR_ENDED, kError);
        }
        return ok(DWORD(got * frame_out));
    });
}

SARVEL_DECAPI int SARVEL_DECCALL BASS_ErrorGetCode(void) { return t_error; }

}  // extern "C"
