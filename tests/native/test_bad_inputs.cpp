// Every row of the bad-input table (bad_inputs.cpp), through the library's C API, with the
// same checks for every format: the open is refused with the row's error code, or the
// stream opens and its reads end with the row's code (a clean end, or a read error that
// is never passed off as one), with no more output than the file can hold, only finite
// samples, and the length a prescan announced. Seeks (to the start, the middle, the end,
// past it, and around what a truncated file's header claims) either land and read on to
// the same end, or fail with a reason. The heap may grow by a bounded amount only, and
// every loop here is bounded: a read or seek that does not end fails the row instead of
// hanging it. Each row runs from a file (as the filter opens it) and from memory (so that
// AddressSanitizer sees a read past the last byte), with and without a prescan.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bad_inputs.h"
#include "decoder_api.h"
#include "support.h"

#if defined(__SANITIZE_ADDRESS__)
#define BAD_INPUT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BAD_INPUT_ASAN 1
#endif
#endif

#ifdef BAD_INPUT_ASAN
// The sanitizer runtime's allocation hooks (GCC installs no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                          void (*free_hook)(const volatile void *));
#endif

using namespace testsupport;
using badinput::Made;
using badinput::Outcome;
using badinput::Row;

namespace {

// What one open may take from the heap beyond the file itself: the stream's buffers,
// seek index and codec tables. Real files of these formats need well under 1 MiB; a size
// field believed would ask for hundreds of megabytes.
constexpr long long kHeapBudget = 4ll << 20;
// What may stay allocated after a stream is freed: the library's handle table keeps its
// buckets once it has grown.
constexpr long long kHeapKept = 64 << 10;
// Read in frames that divide no block or frame size.
constexpr size_t kChunkFrames = 1009;

// The heap's high-water mark while a row runs, from the sanitizer's own statistics.
class HeapWatch {
public:
    static bool available() { return heap_bytes_in_use() >= 0; }
    static long long in_use() { return std::max(heap_bytes_in_use(), 0ll); }
    void start() {
#ifdef BAD_INPUT_ASAN
        // The runtime takes both hooks or neither.
        static const int installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, [](const volatile void *) {});
        EXPECT_EQ(installed, 1) << "no allocation hooks: the heap's high-water mark is not watched";
#endif
        base_ = in_use();
        peak_.store(base_);
        largest_.store(0);
        active_.store(true);
    }
    void stop() { active_.store(false); }
    long long peak_growth() const { return peak_.load() - base_; }
    long long largest() const { return largest_.load(); }
    long long growth() const { return in_use() - base_; }

private:
    static void on_malloc(const volatile void *, size_t size) {
        if (!active_.load(std::memory_order_relaxed)) return;
        const long long now = in_use(), n = (long long)size;
        for (long long p = peak_.load(); now > p && !peak_.compare_exchange_weak(p, now);) {
        }
        for (long long l = largest_.load(); n > l && !largest_.compare_exchange_weak(l, n);) {
        }
    }
    long long base_ = 0;
    static std::atomic<bool> active_;
    static std::atomic<long long> peak_, largest_;
};
std::atomic<bool> HeapWatch::active_{false};
std::atomic<long long> HeapWatch::peak_{0}, HeapWatch::largest_{0};

// What a run of reads gave: counted and hashed rather than kept, so that the test's
// own memory does not enter the heap figures.
struct Reads {
    uint64_t frames = 0;
    uint64_t hash = 14695981039346656037ull;  // FNV-1a of the float output
    size_t non_finite = 0;
    int code = 0;        // BASS_ErrorGetCode after the last read
    bool ended = false;  // a read gave -1
};

// Reads to the end, in at most enough calls for `limit` frames and a few more: a stream
// that goes on giving data, or gives none without ending, fails here.
Reads read_to_end(HSTREAM h, unsigned chans, uint64_t limit) {
    Reads r;
    std::vector<float> buf(kChunkFrames * chans);
    const uint64_t calls = limit / kChunkFrames + 4;
    for (uint64_t i = 0; i < calls; i++) {
        const DWORD n = BASS_ChannelGetData(h, buf.data(), DWORD(buf.size() * 4) | BASS_DATA_FLOAT);
        if (n == DWORD(-1)) {
            r.code = BASS_ErrorGetCode();
            r.ended = true;
            return r;
        }
        EXPECT_EQ(n % (4 * chans), 0u) << "a read of part of a frame";
        r.frames += n / (4 * chans);
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(buf.data());
        for (DWORD k = 0; k < n; k++) r.hash = (r.hash ^ bytes[k]) * 1099511628211ull;
        r.non_finite += size_t(std::count_if(buf.begin(), buf.begin() + long(n / 4), [](float x) { return !std::isfinite(x); }));
    }
    ADD_FAILURE() << "the reads do not end: " << calls << " reads of " << kChunkFrames << " frames gave " << r.frames
                  << " frames of a file that holds at most " << limit;
    return r;
}

// Seeks around the stream and reads on after each one that lands.
void check_seeks(const Row &row, const Made &made, HSTREAM h, unsigned chans, uint64_t length, bool prescan,
                 const Reads &straight) {
    const uint64_t fb = uint64_t(chans) * 4;
    const uint64_t targets[] = {0, length / 2, made.claimed / 2, made.claimed ? made.claimed - 1 : 0, length,
                                length + 1};
    for (uint64_t t : targets) {
        SCOPED_TRACE("seek to frame " + std::to_string(t) + " of " + std::to_string(length));
        const BOOL ok = BASS_ChannelSetPosition(h, t * fb, BASS_POS_BYTE);
        const int code = BASS_ErrorGetCode();
        if (!ok) {
            // Past the end, or the row's own failure (a read error while seeking).
            EXPECT_TRUE(code == BASS_ERROR_POSITION || code == row.code) << "error " << code;
            // With a prescan the length is exact: a seek inside it must land.
            if (prescan) EXPECT_TRUE(t > length || row.code != BASS_ERROR_ENDED) << "refused, error " << code;
            if (prescan && t > length) EXPECT_EQ(code, BASS_ERROR_POSITION);
            continue;
        }
        EXPECT_FALSE(prescan && t > length) << "landed past the end";
        Reads r = read_to_end(h, chans, made.max_frames);
        // At the end itself nothing is left to fail; without a prescan the length may be
        // an estimate, and a read error there is as good an answer.
        const int want = t == length ? BASS_ERROR_ENDED : row.code;
        EXPECT_TRUE(r.code == want || (!prescan && r.code == row.code)) << "error " << r.code;
        if (prescan && row.code == BASS_ERROR_ENDED) {
            EXPECT_EQ(r.frames, length - std::min(t, length)) << "frames after the seek";
            if (t == 0) EXPECT_EQ(r.hash, straight.hash) << "a seek to the start gives another decode";
        }
        EXPECT_EQ(r.non_finite, 0u);
    }
}

void check_run(const Row &row, const Made &made, const std::string &path, bool from_memory, DWORD flags) {
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    // The caller's block, of exactly the file's size: a read past it is a sanitizer error.
    std::unique_ptr<uint8_t[]> block;
    if (from_memory) {
        block.reset(new uint8_t[made.bytes.size()]);
        std::copy(made.bytes.begin(), made.bytes.end(), block.get());
    }
    const bool prescan = flags & BASS_STREAM_PRESCAN;
    HeapWatch heap;
    heap.start();
    const HSTREAM h = from_memory ? BASS_StreamCreateFile(TRUE, block.get(), 0, made.bytes.size(), flags | BASS_STREAM_DECODE)
                                  : BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, flags | BASS_STREAM_DECODE);
    const int open_code = BASS_ErrorGetCode();
    const long long open_growth = heap.growth();

    std::string summary = h ? "opened" : "refused, error " + std::to_string(open_code);
    if (row.outcome == Outcome::kRefused) {
        EXPECT_EQ(h, 0u) << "opened";
        EXPECT_EQ(open_code, row.code);
        if (h) BASS_StreamFree(h);
    } else {
        ASSERT_NE(h, 0u) << "refused, error " << open_code;
        if (made.shrink_to) ASSERT_EQ(truncate(path.c_str(), off_t(made.shrink_to)), 0);
        BASS_CHANNELINFO info;
        ASSERT_TRUE(BASS_ChannelGetInfo(h, &info));
        ASSERT_GT(info.chans, 0u);
        ASSERT_GT(info.freq, 0u);
        const uint64_t fb = uint64_t(info.chans) * 4;
        const QWORD bytes = BASS_ChannelGetLength(h, BASS_POS_BYTE);
        ASSERT_NE(bytes, QWORD(-1));
        EXPECT_EQ(bytes % fb, 0u);
        const uint64_t length = bytes / fb;

        Reads r = read_to_end(h, info.chans, made.max_frames);
        EXPECT_EQ(r.code, row.code) << "how the reads end";
        const uint64_t got = r.frames;
        EXPECT_LE(got, made.max_frames) << "more frames than the file holds";
        EXPECT_EQ(r.non_finite, 0u) << "samples that are not numbers";
        if (prescan && row.code == BASS_ERROR_ENDED) EXPECT_EQ(got, length) << "frames against the length";
        if (row.code == BASS_ERROR_READ) EXPECT_LT(got, length) << "a read error lost nothing";
        // Another read after the end keeps saying so.
        if (r.ended) {
            float one[64];
            EXPECT_EQ(BASS_ChannelGetData(h, one, DWORD(fb) | BASS_DATA_FLOAT), DWORD(-1));
            EXPECT_EQ(BASS_ErrorGetCode(), row.code);
        }
        summary = std::to_string(got) + " of " + std::to_string(length) + " frames, then error " + std::to_string(r.code);
        check_seeks(row, made, h, info.chans, length, prescan, r);
        EXPECT_TRUE(BASS_StreamFree(h));
    }
    heap.stop();
    std::printf("[ row  ] %-30s %-6s %-11s %s; heap peak %lld KiB\n", row.name, from_memory ? "memory" : "file",
                prescan ? "prescan" : "no prescan", summary.c_str(), heap.peak_growth() >> 10);
    if (HeapWatch::available()) {
        EXPECT_LE(open_growth, kHeapBudget) << "heap held by the open";
        EXPECT_LE(heap.peak_growth(), kHeapBudget) << "heap high-water mark; largest block " << heap.largest();
        EXPECT_LE(heap.growth(), kHeapKept) << "heap not given back after the stream was freed";
    }
}

class BadInput : public ::testing::TestWithParam<size_t> {};

TEST_P(BadInput, OpensOrFailsAsTheTableSays) {
    const Row &row = badinput::rows()[GetParam()];
    // One set of base files for every test process (they are made once, atomically).
    static badinput::Bases bases(std::string(SARVEL_BINARY_SCRATCH) + "/bad_input_bases");
    Made made;
    std::string error;
    ASSERT_TRUE(badinput::make_row(row, bases, &made, &error)) << error;
    RecordProperty("how", row.how);
    // The library builds some decoding tables once, at its first use: not what a row costs.
    const badinput::Base *base = bases.get(row.base);
    if (base && !base->bytes.empty()) EXPECT_NE(decode_memory(base->bytes).h, 0u) << "the base file does not decode";
    const std::string path = scratch_dir() + "/" + badinput::file_name(row);
    if (!HeapWatch::available()) std::printf("[ note ] no sanitizer statistics in this build: heap not checked\n");
    for (DWORD flags : {DWORD(BASS_STREAM_PRESCAN), DWORD(0)}) {
        for (bool from_memory : {false, true}) {
            // An empty block is refused by the API itself; a read error needs a file.
            if (from_memory && (made.bytes.empty() || made.shrink_to)) continue;
            SCOPED_TRACE(std::string(row.name) + ": " + row.how + (from_memory ? ", from memory" : ", from a file") +
                         (flags ? ", prescan" : ", no prescan"));
            write_file(path, made.bytes);  // afresh: a read-error run cuts it
            check_run(row, made, path, from_memory, flags);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BadInput, ::testing::Range(size_t(0), badinput::rows().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(badinput::rows()[info.param].name);
                         });

}  // namespace
