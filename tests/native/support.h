// Helpers shared by the native tests: scratch folders, fixtures made by reference
// tools at test time, and whole-stream decodes through the library's C API.
#ifndef SARVEL_TESTS_NATIVE_SUPPORT_H
#define SARVEL_TESTS_NATIVE_SUPPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "decoder_api.h"

namespace testsupport {

// A folder of its own for the calling test, emptied when the process starts the test.
std::string scratch_dir();
// A folder for fixtures that several tests of one process share, made on the first
// call and removed when the process ends. CTest runs tests in processes of their own,
// several at once, so each process gets its own folder.
std::string process_scratch_dir(const std::string &name);
// Runs a shell command; returns its exit status. Output goes to the test log on failure.
int run(const std::string &cmd);
std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
// Raw little-endian float32 interleaved file (as ffmpeg -f f32le writes it).
std::vector<float> read_f32(const std::string &path);
// Raw little-endian int16 interleaved file.
std::vector<int16_t> read_s16(const std::string &path);
// Decodes path with ffmpeg to interleaved float32; empty on failure.
std::vector<float> ffmpeg_decode(const std::string &path);
// Shared test data folder (../shared/testdata) and the source tree.
std::string testdata(const std::string &rel);

struct Decoded {
    HSTREAM h = 0;
    BASS_CHANNELINFO info{};
    QWORD length_bytes = 0;
    std::vector<float> pcm;  // the whole float output, interleaved
    int error = 0;           // BASS_ErrorGetCode after a failed open, or after the last read
};
// Opens path with the given flags (BASS_STREAM_DECODE is added), reads it to the end
// in reads of `chunk_bytes` and frees the stream. h stays 0 when the open failed.
Decoded decode_file(const std::string &path, DWORD flags = BASS_STREAM_PRESCAN,
                    DWORD chunk_bytes = 65536);
// The same for a file image in memory (BASS_StreamCreateFile with mem = TRUE). The
// bytes are copied into a block of exactly their size, so that AddressSanitizer sees
// any read past them.
Decoded decode_memory(const std::vector<uint8_t> &bytes, DWORD flags = BASS_STREAM_PRESCAN,
                      DWORD chunk_bytes = 65536);
// Reads up to `frames` frames from an open stream.
std::vector<float> read_frames(HSTREAM h, size_t frames, unsigned channels);

// RMS and peak of a - b over the first n values (n = smaller size when 0).
struct Diff {
    double rms = 0, peak = 0;
    size_t n = 0;
};
Diff compare(const std::vector<float> &a, const std::vector<float> &b, size_t n = 0);

// Little builder of binary fixtures: chunks and fields in either byte order.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes &id(const char *four);  // four characters, no terminator
    Bytes &u8(uint8_t x);
    Bytes &le16(uint16_t x);
    Bytes &le32(uint32_t x);
    Bytes &be16(uint16_t x);
    Bytes &be32(uint32_t x);
    Bytes &raw(const std::vector<uint8_t> &bytes);
    Bytes &zeros(size_t n);
    size_t size() const { return v.size(); }
};

// A parsed JSON value: enough for the expected-result files of the conformance data.
struct Json {
    enum Type { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT } type = NUL;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Json> array;
    std::vector<std::pair<std::string, Json>> object;
    // The member called key, or null.
    const Json *get(const std::string &key) const;
};
// False when text is not one well-formed JSON value.
bool parse_json(const std::string &text, Json *out);

// Bytes the heap holds now, when the build can tell (AddressSanitizer); else -1.
long long heap_bytes_in_use();
// The largest single allocation made while `run` runs, in AddressSanitizer builds; -1
// in others, where nothing watches the allocator.
long long largest_allocation(const std::function<void()> &run);

}  // namespace testsupport

#endif
