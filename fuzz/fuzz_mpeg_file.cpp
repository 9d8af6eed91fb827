// Fuzz target for the MPEG audio file layer (open_mpeg over a memory source).
//
// Input layout:
//   byte 0        bits 0-1: number of seeks n (0..3); bits 2-7: read size selector
//   bytes 1..4n   n little-endian 32-bit seek targets, each taken modulo length + 2
//                 (so past-the-end targets occur)
//   the rest      the file
// The file is opened twice, with and without prescan, and its tags looked at. Each time it is read to the end,
// then seeked and read again. Besides memory safety (the sanitizers), the target checks
// what the layer promises: after a prescan, read() returns exactly length_frames()
// frames; and the frames after a seek equal those of the straight decode.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/decoder.h"
#include "core/source.h"

namespace {

// Output kept for the comparison of seeks; longer decodes are read but not kept.
constexpr size_t kKeepValues = 1 << 22;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void run(const uint8_t *file, size_t size, bool prescan, size_t chunk, const uint32_t *seeks, int nseeks) {
    std::unique_ptr<sarvel::Source> src = sarvel::open_memory_source(file, size);
    sarvel::OpenOptions opt;
    opt.prescan = prescan;
    int err = 0;
    std::unique_ptr<sarvel::Decoder> d = sarvel::open_mpeg(*src, opt, &err);
    if (!d) {
        check(err != 0);
        return;
    }
    const sarvel::StreamInfo &info = d->info();
    check(info.rate > 0 && info.channels >= 1 && info.channels <= 2);
    // The tags read at open: well-formed items, within the list's cap.
    size_t held = 0;
    for (const sarvel::TagItem &t : d->tags().items()) {
        check(!t.key.empty() && (t.picture || !t.value.empty()));
        check(t.picture || std::strlen(t.value.c_str()) == t.value.size());
        held += t.value.size();
    }
    check(held <= sarvel::TagList::kMaxBytes);
    const size_t ch = info.channels;
    const uint64_t length = d->length_frames();

    std::vector<float> all, buf(chunk * ch);
    uint64_t total = 0;
    for (;;) {
        size_t n = d->read(buf.data(), chunk);
        if (n == 0) break;
        check(n <= chunk);
        if (all.size() + n * ch <= kKeepValues) all.insert(all.end(), buf.begin(), buf.begin() + long(n * ch));
        total += n;
    }
    // A prescan promises the exact length; the first full read makes it exact anyway.
    if (prescan) check(total == length);
    check(d->length_frames() == total);
    const bool kept = all.size() == total * ch;

    for (int i = 0; i < nseeks; i++) {
        uint64_t target = seeks[i] % (total + 2);
        bool ok = d->seek(target);
        check(ok == (target <= total));
        if (!ok) continue;
        uint64_t pos = target;
        for (int r = 0; r < 3; r++) {
            size_t n = d->read(buf.data(), chunk);
            check(pos + n <= total);
            if (kept && n) check(std::memcmp(buf.data(), all.data() + pos * ch, n * ch * sizeof(float)) == 0);
            pos += n;
            if (n == 0) {
                check(pos == total);
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    int nseeks = data[0] & 3;
    // Read sizes that divide no frame length, and a large one.
    static const size_t kChunks[] = {1, 7, 100, 383, 577, 1151, 1153, 4096};
    size_t chunk = kChunks[(data[0] >> 2) % 8];
    size_t head = 1 + 4 * size_t(nseeks);
    if (size < head) return 0;
    uint32_t seeks[3];
    for (int i = 0; i < nseeks; i++) {
        const uint8_t *p = data + 1 + 4 * i;
        seeks[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    run(data + head, size - head, true, chunk, seeks, nseeks);
    run(data + head, size - head, false, chunk, seeks, nseeks);
    return 0;
}
