/*
 * Streams PCM to disk behind a 44-byte header whose two size fields stay zero until Close fills
 * them in. Open comes first and Write appends; a failed write sticks in m_failed, so Close reports
 * it even when later writes succeed.
 */
#include "wavwriter.h"

namespace {
// Low byte first, as RIFF requires: 0x1234 is stored as 34 12.
void Put16(BYTE *p, WORD v) { p[0] = BYTE(v); p[1] = BYTE(v >> 8); }
void Put32(BYTE *p, DWORD v) { Put16(p, WORD(v)); Put16(p + 2, WORD(v >> 16)); }
const DWORD kHeaderBytes = 44;
}  // namespace

bool WavWriter::Open(const wchar_t *path, WORD channels, DWORD rate) {
    m_file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (m_file == INVALID_HANDLE_VALUE) return false;
    BYTE h[kHeaderBytes] = {};
    memcpy(h, "RIFF", 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1);  // WAVE_FORMAT_PCM
    Put16(h + 22, channels);
    Put32(h + 24, rate);
    Put32(h + 28, rate * channels * 2);
    Put16(h + 32, WORD(channels * 2));
    Put16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    return WriteAt(0, h, kHeaderBytes);
}

// Leaves the file pointer after the written bytes, so the header from Open puts it at 44, where
// Write continues.
bool WavWriter::WriteAt(DWORD pos, const void *data, DWORD bytes) {
    if (SetFilePointer(m_file, LONG(pos), NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER) m_failed = true;
    DWORD written = 0;
    if (!WriteFile(m_file, data, bytes, &written, NULL) || written != bytes) m_failed = true;
    return !m_failed;
}

bool WavWriter::Write(const void *data, DWORD bytes) {
    if (m_file == INVALID_HANDLE_VALUE) return false;
    // RIFF sizes are 32-bit: refuse to write past what the header can describe.
    if (m_data + bytes > 0xFFFFFFFFull - kHeaderBytes) {
        m_failed = true;
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(m_file, data, bytes, &written, NULL) || written != bytes) m_failed = true;
    m_data += written;
    return !m_failed;
}

bool WavWriter::Close() {
    // Lets the destructor run after an explicit Close without patching twice.
    if (m_file == INVALID_HANDLE_VALUE) return !m_failed;
    BYTE size[4];
    // The RIFF size leaves out the first 8 bytes: 1000 data bytes give 1036 here and 1000 at
    // offset 40.
    Put32(size, DWORD(m_data + kHeaderBytes - 8));
    WriteAt(4, size, 4);
    Put32(size, DWORD(m_data));
    WriteAt(40, size, 4);
    if (!CloseHandle(m_file)) m_failed = true;
    m_file = INVALID_HANDLE_VALUE;
    return !m_failed;
}
