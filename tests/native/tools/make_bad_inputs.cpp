// make_bad_inputs DIR
// Writes the file of every row of the bad-input table (bad_inputs.cpp) into DIR, and
// DIR/manifest.txt with one line per row for the tests of the filter under Wine:
//   name file opens shrink_to max_frames native_opened native_channels native_frames
// where `opens` is what the table expects of the open and the native_ fields are what
// this build of the library made of the file, opened as the filter opens it (prescan),
// with a read-error row's file cut once open, as the filter's test will cut it.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "../bad_inputs.h"
#include "decoder_api.h"

namespace {

bool write(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

struct Native {
    bool opened = false;
    unsigned chans = 0;
    unsigned long long frames = 0;
};

Native decode(const std::string &path, const badinput::Made &made) {
    Native n;
    const std::string copy = path + ".native";
    if (!write(copy, made.bytes)) return n;
    HSTREAM h = BASS_StreamCreateFile(FALSE, copy.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    if (h) {
        n.opened = true;
        if (made.shrink_to && truncate(copy.c_str(), off_t(made.shrink_to)) != 0) std::perror(copy.c_str());
        BASS_CHANNELINFO info;
        BASS_ChannelGetInfo(h, &info);
        n.chans = info.chans;
        std::vector<float> buf(65536);
        // Bounded as the table's bound is: the native test fails a stream that goes on.
        for (unsigned long long calls = made.max_frames + 4; calls > 0; calls--) {
            DWORD got = BASS_ChannelGetData(h, buf.data(), DWORD(buf.size() * 4) | BASS_DATA_FLOAT);
            if (got == DWORD(-1)) break;
            n.frames += got / 4 / n.chans;
        }
        BASS_StreamFree(h);
    }
    std::remove(copy.c_str());
    return n;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bad_inputs DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    if (std::system(("mkdir -p '" + dir + "'").c_str()) != 0) return 1;
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    badinput::Bases bases(dir + "/bases");
    std::string lines;
    int failed = 0;
    for (const badinput::Row &row : badinput::rows()) {
        badinput::Made made;
        std::string error;
        const std::string file = badinput::file_name(row), path = dir + "/" + file;
        if (!badinput::make_row(row, bases, &made, &error) || !write(path, made.bytes)) {
            std::fprintf(stderr, "make_bad_inputs: %s: %s\n", row.name, error.empty() ? "cannot write" : error.c_str());
            failed++;
            continue;
        }
        const Native n = decode(path, made);
        char line[512];
        std::snprintf(line, sizeof line, "%s %s %d %llu %llu %d %u %llu\n", row.name, file.c_str(),
                      row.outcome == badinput::Outcome::kEnds ? 1 : 0, (unsigned long long)made.shrink_to,
                      (unsigned long long)made.max_frames, n.opened ? 1 : 0, n.chans, n.frames);
        lines += line;
    }
    // Written whole or not at all: the tests under Wine find a complete table or none.
    const std::string manifest = dir + "/manifest.txt";
    std::remove(manifest.c_str());
    if (failed) return 1;
    const std::string tmp = manifest + ".part";
    std::ofstream(tmp) << lines;
    return std::rename(tmp.c_str(), manifest.c_str()) == 0 ? 0 : 1;
}
