#include "support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace testsupport {

std::string scratch_dir() {
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "global";
    for (char &c : name)
        if (c == '/') c = '_';
    std::string dir = std::string(SARVEL_BINARY_SCRATCH) + "/" + name;
    run("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
    return dir;
}

int run(const std::string &cmd) {
    std::string full = cmd + " >/dev/null 2>&1 </dev/null";
    int rc = std::system(full.c_str());
    if (rc != 0) ADD_FAILURE() << "command failed (" << rc << "): " << cmd;
    return rc;
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<float> read_f32(const std::string &path) {
    std::vector<uint8_t> b = read_file(path);
    std::vector<float> out(b.size() / 4);
    std::copy(b.begin(), b.begin() + std::ptrdiff_t(out.size() * 4),
              reinterpret_cast<uint8_t *>(out.data()));
    return out;
}

std::vector<int16_t> read_s16(const std::string &path) {
    std::vector<uint8_t> b = read_file(path);
    std::vector<int16_t> out(b.size() / 2);
    for (size_t i = 0; i < out.size(); i++) out[i] = int16_t(b[2 * i] | b[2 * i + 1] << 8);
    return out;
}

std::vector<float> ffmpeg_decode(const std::string &path) {
    std::string out = path + ".ffmpeg.f32";
    if (run("ffmpeg -nostdin -v error -y -i '" + path + "' -f f32le -acodec pcm_f32le '" + out + "'") != 0)
        return {};
    return read_f32(out);
}

std::string testdata(const std::string &rel) { return std::string(SARVEL_TESTDATA_DIR) + "/" + rel; }

std::vector<float> read_frames(HSTREAM h, size_t frames, unsigned channels) {
    std::vector<float> out(frames * channels);
    size_t got = 0;
    while (got < out.size()) {
        DWORD want = DWORD(std::min<size_t>(out.size() - got, 1 << 16) * 4);
        DWORD n = BASS_ChannelGetData(h, out.data() + got, want | BASS_DATA_FLOAT);
        if (n == DWORD(-1) || n == 0) break;
        got += n / 4;
    }
    out.resize(got);
    return out;
}

Decoded decode_file(const std::string &path, DWORD flags, DWORD chunk_bytes) {
    Decoded d;
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    d.h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, flags | BASS_STREAM_DECODE);
    if (!d.h) return d;
    BASS_ChannelGetInfo(d.h, &d.info);
    d.length_bytes = BASS_ChannelGetLength(d.h, BASS_POS_BYTE);
    std::vector<float> buf(chunk_bytes / 4 + 1);
    for (;;) {
        DWORD n = BASS_ChannelGetData(d.h, buf.data(), chunk_bytes | BASS_DATA_FLOAT);
        if (n == DWORD(-1) || n == 0) break;
        d.pcm.insert(d.pcm.end(), buf.begin(), buf.begin() + n / 4);
    }
    BASS_StreamFree(d.h);
    return d;
}

Diff compare(const std::vector<float> &a, const std::vector<float> &b, size_t n) {
    Diff d;
    d.n = n ? std::min({n, a.size(), b.size()}) : std::min(a.size(), b.size());
    double sum = 0;
    for (size_t i = 0; i < d.n; i++) {
        double e = double(a[i]) - double(b[i]);
        sum += e * e;
        d.peak = std::max(d.peak, std::fabs(e));
    }
    d.rms = d.n ? std::sqrt(sum / double(d.n)) : 0;
    return d;
}

}  // namespace testsupport
