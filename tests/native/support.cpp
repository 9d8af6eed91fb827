/*
 * Supports the native tests with scratch folders, shell commands, file and reference reading,
 * decoding through BASS, byte building, JSON parsing and heap measurements. Commands go through
 * run(), which records a test failure, so callers need not report it again. Both decode functions
 * open a stream and hand it to read_all(), which drains and frees it. The allocation figures come
 * from the AddressSanitizer runtime: a hook and largest_allocation() share two atomics, and builds
 * without the sanitizer get -1.
 */
#include "support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
// The macro tested above is how GCC reports the sanitizer. The __has_feature test is nested
// because a preprocessor without that feature could not parse the call within the same condition.
#define SARVEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SARVEL_ASAN 1
#endif
#endif
#ifdef SARVEL_ASAN
// The sanitizer runtime's allocation hooks (GCC installs no header that declares them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                          void (*free_hook)(const volatile void *));
#endif
#if defined(SARVEL_ASAN) && __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#define SARVEL_HAVE_ALLOC_STATS 1
#elif defined(SARVEL_ASAN)
// GCC's sanitizer runtime has the allocator statistics but installs no header for them.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define SARVEL_HAVE_ALLOC_STATS 1
#endif

namespace testsupport {

// Each call empties the folder, so a second call in the same test deletes what the first one's
// user wrote there. Calls made outside a running test share the folder "global".
std::string scratch_dir() {
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "global";
    // Parameterized tests have slashes in their names, which would otherwise turn into nested
    // folders.
    for (char &c : name)
        if (c == '/') c = '_';
    std::string dir = std::string(SARVEL_BINARY_SCRATCH) + "/" + name;
    run("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
    return dir;
}

// Unlike scratch_dir(), this empties the folder only on the first call for a name; later calls
// return it with its contents. The process id keeps test programs running side by side apart.
std::string process_scratch_dir(const std::string &name) {
    struct Folder {
        std::string path;
        // Runs when the static map is destroyed at normal exit; a crash leaves the folder behind.
        // operator[] builds the entry in place, which matters because a copy holding a path would
        // delete the folder when it died.
        ~Folder() {
            if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
        }
    };
    static std::map<std::string, Folder> folders;
    Folder &f = folders[name];
    if (f.path.empty()) {
        f.path = std::string(SARVEL_BINARY_SCRATCH) + "/" + name + "." + std::to_string(getpid());
        run("rm -rf '" + f.path + "' && mkdir -p '" + f.path + "'");
    }
    return f.path;
}

int run(const std::string &cmd) {
    // The empty standard input keeps a tool from waiting for the terminal.
    std::string full = cmd + " >/dev/null 2>&1 </dev/null";
    int rc = std::system(full.c_str());
    // On POSIX rc is the wait status, not the exit code: a command that exits with 1 shows here as
    // 256.
    if (rc != 0) ADD_FAILURE() << "command failed (" << rc << "): " << cmd;
    return rc;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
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
    // Rounds down, so 10 bytes give two floats and the last two bytes are dropped. The bytes are
    // copied as they are, so the file must have the host's byte order.
    std::vector<float> out(b.size() / 4);
    std::copy(b.begin(), b.begin() + std::ptrdiff_t(out.size() * 4),
              reinterpret_cast<uint8_t *>(out.data()));
    return out;
}

std::vector<int16_t> read_s16(const std::string &path) {
    std::vector<uint8_t> b = read_file(path);
    std::vector<int16_t> out(b.size() / 2);
    // Low byte first: 34 12 gives 0x1234, and FF FF gives 65535, which becomes -1 as int16_t.
    for (size_t i = 0; i < out.size(); i++) out[i] = int16_t(b[2 * i] | b[2 * i + 1] << 8);
    return out;
}

// The output is written beside the input, so that folder must be writable. A failed run returns an
// empty vector, with the test failure already recorded.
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
        // The byte count shares its DWORD with the flag added below, so it must stay clear of that
        // bit; the cap of 65536 floats makes it at most 262144 bytes.
        DWORD want = DWORD(std::min<size_t>(out.size() - got, 1 << 16) * 4);
        DWORD n = BASS_ChannelGetData(h, out.data() + got, want | BASS_DATA_FLOAT);
        if (n == DWORD(-1) || n == 0) break;
        got += n / 4;
    }
    // Both the end of the stream and an error leave the result shorter than asked, and the caller
    // cannot tell them apart from the samples.
    out.resize(got);
    return out;
}

namespace {
// Frees the stream at the end, so the handle left in d.h is no longer valid for the caller.
void read_all(Decoded &d, DWORD chunk_bytes) {
    BASS_ChannelGetInfo(d.h, &d.info);
    d.length_bytes = BASS_ChannelGetLength(d.h, BASS_POS_BYTE);
    // The extra float covers a chunk size that is not a multiple of four: 10 bytes need 10 / 4 + 1
    // = 3 floats.
    std::vector<float> buf(chunk_bytes / 4 + 1);
    for (;;) {
        DWORD n = BASS_ChannelGetData(d.h, buf.data(), chunk_bytes | BASS_DATA_FLOAT);
        if (n == DWORD(-1) || n == 0) break;
        d.pcm.insert(d.pcm.end(), buf.begin(), buf.begin() + n / 4);
    }
    // Must come before BASS_StreamFree, which sets the error code anew and would hide why reading
    // ended.
    d.error = BASS_ErrorGetCode();
    BASS_StreamFree(d.h);
}
}  // namespace

Decoded decode_file(const std::string &path, DWORD flags, DWORD chunk_bytes) {
    Decoded d;
    // Device 0 is the "no sound" device, which is enough for decoding channels. A repeated call
    // fails while it is initialised, and that result is ignored.
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    d.h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, flags | BASS_STREAM_DECODE);
    if (!d.h) {
        d.error = BASS_ErrorGetCode();
        return d;
    }
    read_all(d, chunk_bytes);
    return d;
}

Decoded decode_memory(const std::vector<uint8_t> &bytes, DWORD flags, DWORD chunk_bytes) {
    Decoded d;
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    // An empty image still needs a valid pointer; its length 0 is refused anyway.
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), block.get());
    // The stream reads from block in place, so block must outlive it; read_all() frees the stream
    // before block goes out of scope. The block is sized to the image, so AddressSanitizer can
    // catch a read past its end.
    d.h = BASS_StreamCreateFile(TRUE, block.get(), 0, bytes.size(), flags | BASS_STREAM_DECODE);
    if (!d.h) {
        d.error = BASS_ErrorGetCode();
        return d;
    }
    read_all(d, chunk_bytes);
    return d;
}

Diff compare(const std::vector<float> &a, const std::vector<float> &b, size_t n) {
    Diff d;
    // n = 0 means the whole common length; a larger n is cut to the shorter input. With nothing to
    // compare, rms and peak are 0 as for a perfect match, so callers need to look at d.n too.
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


// Copies exactly four characters, without a terminator; a shorter string would be read past its
// end.
Bytes &Bytes::id(const char *four) {
    v.insert(v.end(), four, four + 4);
    return *this;
}
Bytes &Bytes::u8(uint8_t x) {
    v.push_back(x);
    return *this;
}
// The low byte goes first here, 0x1234 as 34 12; the be versions append 12 34. The 32-bit forms
// order their 16-bit halves the same way.
Bytes &Bytes::le16(uint16_t x) { return u8(uint8_t(x)).u8(uint8_t(x >> 8)); }
Bytes &Bytes::le32(uint32_t x) { return le16(uint16_t(x)).le16(uint16_t(x >> 16)); }
Bytes &Bytes::be16(uint16_t x) { return u8(uint8_t(x >> 8)).u8(uint8_t(x)); }
Bytes &Bytes::be32(uint32_t x) { return be16(uint16_t(x >> 16)).be16(uint16_t(x)); }
Bytes &Bytes::raw(const std::vector<uint8_t> &bytes) {
    v.insert(v.end(), bytes.begin(), bytes.end());
    return *this;
}
Bytes &Bytes::zeros(size_t n) {
    v.insert(v.end(), n, 0);
    return *this;
}

// With duplicate keys the first one wins. The pointer refers into this Json, so it is valid only
// while that object lives and its member list is unchanged.
const Json *Json::get(const std::string &key) const {
    for (const auto &kv : object)
        if (kv.first == key) return &kv.second;
    return nullptr;
}

namespace {

// A recursive descent parser in which i is the next unread character. A failed str() or value()
// may leave i and the output part way, so a false result ends the whole parse. It only refers to
// the text, which must outlive it.
struct JsonParser {
    const std::string &t;
    size_t i = 0;
    void ws() {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) i++;
    }
    bool lit(const char *w) {
        size_t n = std::char_traits<char>::length(w);
        if (t.compare(i, n, w) != 0) return false;
        i += n;
        return true;
    }
    bool str(std::string *out) {
        if (i >= t.size() || t[i] != '"') return false;
        i++;
        while (i < t.size() && t[i] != '"') {
            char c = t[i++];
            if (c == '\\') {
                if (i >= t.size()) return false;
                char e = t[i++];
                switch (e) {
                case 'n': c = '\n'; break;
                case 't': c = '\t'; break;
                case 'r': c = '\r'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'u': {
                    // Only the value matters to the tests, not its characters: keep ASCII,
                    // replace the rest.
                    if (i + 4 > t.size()) return false;
                    unsigned cp = unsigned(std::stoul(t.substr(i, 4), nullptr, 16));
                    i += 4;
                    // Each escape gives one char: 0041 becomes A, 00e9 becomes a question mark,
                    // and a surrogate pair becomes two of them.
                    c = cp < 0x80 ? char(cp) : '?';
                    break;
                }
                // Covers the escaped quote, backslash and slash, which stand for themselves.
                default: c = e; break;
                }
            }
            out->push_back(c);
        }
        if (i >= t.size()) return false;
        i++;
        return true;
    }
    bool value(Json *out, int depth) {
        // Bounds the recursion, and so the stack, on deeply nested text. The outermost value has
        // depth 0, so 65 nested arrays pass and a 66th fails.
        if (depth > 64) return false;
        ws();
        if (i >= t.size()) return false;
        char c = t[i];
        if (c == '{') {
            out->type = Json::OBJECT;
            i++;
            ws();
            // Empty objects are handled before the loop because the loop demands a key each time
            // round, which also makes a trailing comma an error.
            if (i < t.size() && t[i] == '}') return ++i, true;
            for (;;) {
                ws();
                std::string key;
                if (!str(&key)) return false;
                ws();
                if (i >= t.size() || t[i++] != ':') return false;
                Json v;
                if (!value(&v, depth + 1)) return false;
                out->object.emplace_back(std::move(key), std::move(v));
                ws();
                if (i >= t.size()) return false;
                if (t[i] == ',') {
                    i++;
                    continue;
                }
                if (t[i] == '}') return ++i, true;
                return false;
            }
        }
        if (c == '[') {
            out->type = Json::ARRAY;
            i++;
            ws();
            if (i < t.size() && t[i] == ']') return ++i, true;
            for (;;) {
                Json v;
                if (!value(&v, depth + 1)) return false;
                out->array.push_back(std::move(v));
                ws();
                if (i >= t.size()) return false;
                if (t[i] == ',') {
                    i++;
                    continue;
                }
                if (t[i] == ']') return ++i, true;
                return false;
            }
        }
        if (c == '"') {
            out->type = Json::STRING;
            return str(&out->string);
        }
        if (lit("true")) {
            out->type = Json::BOOLEAN;
            out->boolean = true;
            return true;
        }
        if (lit("false")) {
            out->type = Json::BOOLEAN;
            return true;
        }
        // Nothing is stored: each value is parsed into a fresh Json, whose defaults stand for
        // null.
        if (lit("null")) return true;
        size_t end = i;
        while (end < t.size() && std::strchr("+-0123456789.eE", t[end])) end++;
        if (end == i) return false;
        out->type = Json::NUMBER;
        out->number = std::strtod(t.substr(i, end - i).c_str(), nullptr);
        i = end;
        return true;
    }
};

}  // namespace

bool parse_json(const std::string &text, Json *out) {
    JsonParser p{text};
    *out = Json();
    if (!p.value(out, 0)) return false;
    p.ws();
    // Only whitespace may follow the outermost value, so "{} 1" is refused, although out has been
    // filled by then.
    return p.i == text.size();
}

namespace {
std::atomic<size_t> g_largest_alloc{0};
std::atomic<bool> g_watch_alloc{false};
#ifdef SARVEL_ASAN
// Called from within the allocator on whichever thread allocates, so it must not allocate itself.
void on_malloc(const volatile void *, size_t size) {
    if (!g_watch_alloc.load(std::memory_order_relaxed)) return;
    size_t cur = g_largest_alloc.load(std::memory_order_relaxed);
    // A failed exchange reloads cur. If cur was 100, size is 300 and another thread stores 500
    // first, the loop ends and 500 stays.
    while (size > cur && !g_largest_alloc.compare_exchange_weak(cur, size)) {
    }
}
void on_free(const volatile void *) {}
#endif
}  // namespace

// Returns -1 when nothing could be measured, as opposed to 0 for no allocation. Calls must not
// nest or overlap, since they share the two atomics. Here run is the parameter, not the shell
// helper above.
long long largest_allocation(const std::function<void()> &run) {
#ifdef SARVEL_ASAN
    // Static, so that the hooks are installed once per process, however many measurements follow.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
#else
    const bool installed = false;
#endif
    g_largest_alloc = 0;
    g_watch_alloc = installed;
    run();
    g_watch_alloc = false;
    return installed ? (long long)g_largest_alloc.load() : -1;
}

// Callers comparing two readings must check for -1 first: without statistics the difference is 0,
// as if nothing had leaked.
long long heap_bytes_in_use() {
#ifdef SARVEL_HAVE_ALLOC_STATS
    return (long long)__sanitizer_get_current_allocated_bytes();
#else
    return -1;
#endif
}

}  // namespace testsupport
