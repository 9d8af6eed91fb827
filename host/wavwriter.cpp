/*
 * Emits a 44-byte header followed by the caller's PCM bytes, then corrects the header's two size
 * fields if they turn out wrong. Both ways of opening go through Start, which records the
 * announced size; Write counts what reached the file, and Close compares the two. One failed write
 * is remembered and makes Write refuse everything after it.
 */
#include "wavwriter.h"

namespace {
// Low byte first, as RIFF requires: 0x1234 is stored as 34 12.
void Put16(BYTE *p, WORD v) { p[0] = BYTE(v); p[1] = BYTE(v >> 8); }
void Put32(BYTE *p, DWORD v) { Put16(p, WORD(v)); Put16(p + 2, WORD(v >> 16)); }
const DWORD kHeaderBytes = 44;
// RIFF sizes are 32-bit: no more data than the header can describe.
const unsigned long long kMaxData = 0xFFFFFFFFull - kHeaderBytes;
}  // namespace

bool WavWriter::Open(const wchar_t *path, WORD channels, DWORD rate) {
    m_file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (m_file == INVALID_HANDLE_VALUE) return false;
    m_owned = true;
    return Start(channels, rate, 0);
}

bool WavWriter::OpenStream(HANDLE out, WORD channels, DWORD rate, unsigned long long frames) {
    m_file = out;
    m_owned = false;
    // A file opened for appending, or written to before, has its header further on.
    LARGE_INTEGER zero = {}, here = {};
    // A move by zero reads the current offset; -1 marks output whose header cannot be revisited,
    // such as a pipe.
    m_origin = GetFileType(out) == FILE_TYPE_DISK && SetFilePointerEx(out, zero, &here, FILE_CURRENT) ? here.QuadPart : -1;
    unsigned long long bytes = frames * channels * 2;
    return Start(channels, rate, bytes > kMaxData ? kMaxData : bytes);
}

bool WavWriter::Start(WORD channels, DWORD rate, unsigned long long dataBytes) {
    m_announced = dataBytes;
    BYTE h[kHeaderBytes] = {};
    memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4000 data bytes give 4036.
    Put32(h + 4, DWORD(dataBytes + kHeaderBytes - 8));
    memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);  // WAVE_FORMAT_PCM
    Put16(h + 22, channels);
    Put32(h + 24, rate);
    Put32(h + 28, rate * channels * 2);
    Put16(h + 32, WORD(channels * 2));
    Put16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    Put32(h + 40, DWORD(dataBytes));
    DWORD written = 0;
    if (!WriteFile(m_file, h, kHeaderBytes, &written, NULL) || written != kHeaderBytes) m_failed = true;
    return !m_failed;
}

bool WavWriter::WriteAt(LONGLONG pos, const void *data, DWORD bytes) {
    LARGE_INTEGER at;
    at.QuadPart = pos;
    if (!SetFilePointerEx(m_file, at, NULL, FILE_BEGIN)) return false;
    DWORD written = 0;
    return WriteFile(m_file, data, bytes, &written, NULL) && written == bytes;
}

bool WavWriter::Write(const void *data, DWORD bytes) {
    if (m_file == INVALID_HANDLE_VALUE || m_failed) return false;
    // A block that would cross the limit is refused whole; the sum is 64-bit, so it cannot wrap.
    if (m_data + bytes > kMaxData) {
        m_failed = true;
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(m_file, data, bytes, &written, NULL) || written != bytes) m_failed = true;
    // Partial writes count too, so the sizes set on Close match the bytes present.
    m_data += written;
    return !m_failed;
}

bool WavWriter::Close() {
    if (m_file == INVALID_HANDLE_VALUE) return !m_failed;
    if (m_data != m_announced) {
        BYTE size[4];
        LONGLONG origin = m_owned ? 0 : m_origin;
        bool set = origin >= 0;
        Put32(size, DWORD(m_data + kHeaderBytes - 8));
        set = set && WriteAt(origin + 4, size, 4);
        Put32(size, DWORD(m_data));
        set = set && WriteAt(origin + 40, size, 4);
        if (!set) {
            // For a borrowed handle a stale header is reported only through HeaderWrong, not as
            // failure.
            if (m_owned) m_failed = true;
            m_headerWrong = true;
        }
    }
    if (m_owned && !CloseHandle(m_file)) m_failed = true;
    // Lets the destructor call Close again without closing the handle twice.
    m_file = INVALID_HANDLE_VALUE;
    return !m_failed;
}
