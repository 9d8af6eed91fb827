// A 16-bit PCM WAV file written as samples arrive; the sizes are set on Close.
#ifndef SARVEL_HOST_WAVWRITER_H
#define SARVEL_HOST_WAVWRITER_H

#include <windows.h>

class WavWriter {
public:
    ~WavWriter() { Close(); }
    // Creates the file (replacing one that exists). False with GetLastError() set.
    bool Open(const wchar_t *path, WORD channels, DWORD rate);
    bool Write(const void *data, DWORD bytes);
    // Writes the final sizes; false when any write failed.
    bool Close();
    unsigned long long DataBytes() const { return m_data; }

private:
    bool WriteAt(DWORD pos, const void *data, DWORD bytes);
    HANDLE m_file = INVALID_HANDLE_VALUE;
    unsigned long long m_data = 0;
    bool m_failed = false;
};

#endif
