// A 16-bit PCM WAV file written as samples arrive.
#ifndef SARVEL_HOST_WAVWRITER_H
#define SARVEL_HOST_WAVWRITER_H

#include <windows.h>

class WavWriter {
public:
    ~WavWriter() { Close(); }
    // Creates the file (replacing one that exists); its sizes are set on Close. False
    // with GetLastError() set.
    bool Open(const wchar_t *path, WORD channels, DWORD rate);
    // Writes to a handle that stays open, such as standard output, which may be a pipe:
    // the header says `frames` frames, the count the stream is expected to give, and is
    // set right on Close when the handle seeks and the count came out otherwise.
    bool OpenStream(HANDLE out, WORD channels, DWORD rate, unsigned long long frames);
    bool Write(const void *data, DWORD bytes);
    // Writes the final sizes; false when any write failed.
    bool Close();
    unsigned long long DataBytes() const { return m_data; }
    // After Close: the header of a stream that could not be set right says another
    // size than the data that followed it.
    bool HeaderWrong() const { return m_headerWrong; }

private:
    bool Start(WORD channels, DWORD rate, unsigned long long dataBytes);
    bool WriteAt(LONGLONG pos, const void *data, DWORD bytes);
    HANDLE m_file = INVALID_HANDLE_VALUE;
    bool m_owned = false;
    LONGLONG m_origin = 0;  // where the header starts in the file
    unsigned long long m_data = 0, m_announced = 0;
    bool m_failed = false, m_headerWrong = false;
};

#endif
