// The table of bad inputs shared by the native test (test_bad_inputs.cpp), and by the
// program that writes the same files for the tests of the filter under Wine
// (tools/make_bad_inputs.cpp). Each row mutates a small valid file that reference tools
// make at test time, or is built byte by byte, and says what the library must make of it.
#ifndef SARVEL_TESTS_NATIVE_BAD_INPUTS_H
#define SARVEL_TESTS_NATIVE_BAD_INPUTS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace badinput {

// The valid files the rows start from.
// The *Long ones are for read errors: longer than the library's read windows, so that
// bytes lost after the open are bytes it has not read yet.
enum class Kind { kNone, kWav, kAiff, kAifc, kMp3, kMp2, kOgg, kMp3Long, kMp2Long, kOggLong, kOpus, kOpusLong, kFlac, kFlacLong };

struct Base {
    std::vector<uint8_t> bytes;
    uint64_t frames = 0;         // PCM frames of audio the file holds
    // WAV and AIFF: offsets of the format chunk (fmt / COMM), the data chunk (data /
    // SSND) and the first sample byte; bytes per frame.
    size_t fmt = 0, data = 0, samples = 0;
    unsigned block = 0;
    // MPEG: offsets of every frame, of which the first `audio` carry no audio (the
    // information frame); samples per frame. Ogg: offsets of every page and their
    // granule positions; `audio` is the first audio page. FLAC: offsets of every frame
    // (`audio` 0), samples per frame.
    std::vector<size_t> units;
    std::vector<int64_t> granules;
    size_t audio = 0;
    int spf = 0;
};

// Makes the base files in a folder (once per folder and process, each only when a row
// asks for it). A failed tool leaves get() null and says why in error().
class Bases {
public:
    explicit Bases(std::string dir) : dir_(std::move(dir)) {}
    const Base *get(Kind k);
    const std::string &error() const { return error_; }

private:
    std::string dir_, error_;
    std::map<Kind, Base> made_;
};

// What the library must do with a row's file.
enum class Outcome {
    kRefused,  // BASS_StreamCreateFile gives 0 and BASS_ErrorGetCode() == code
    kEnds,     // it opens; reads then end with -1 and BASS_ErrorGetCode() == code
};

// A row's file, as its maker made it.
struct Made {
    std::vector<uint8_t> bytes;
    uint64_t max_frames = 0;  // the most frames of output the file can hold
    uint64_t claimed = 0;     // frames its headers claim: seek targets around them
    uint64_t shrink_to = 0;   // not 0: once the stream is open, the file loses every byte
                              // from this offset on, so reads part way fail
};

struct Row {
    const char *format;  // wav, aiff, aifc, mp3, mp2, ogg, flac; "any" for no format at all
    const char *name;    // unique; also the name of its file
    const char *how;     // the mutation, in words
    Kind base;
    Outcome outcome;
    int code;  // BASS_ERROR_*
    void (*make)(const Base &base, Made *out);
};

const std::vector<Row> &rows();

// Makes a row's file; false (with *error) when its base could not be made.
bool make_row(const Row &row, Bases &bases, Made *out, std::string *error);

// The file name of a row: its name and an extension of its format.
std::string file_name(const Row &row);

}  // namespace badinput

#endif
