#include "source.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "decoder_api.h"
#include "long_path.h"
#include "utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sarvel {

namespace {

#ifdef _WIN32
using NativeFile = HANDLE;
const NativeFile kNoFile = INVALID_HANDLE_VALUE;

void close_native(NativeFile f) { CloseHandle(f); }

bool native_size(NativeFile f, uint64_t *size) {
    LARGE_INTEGER li;
    if (!GetFileSizeEx(f, &li) || li.QuadPart < 0) return false;
    *size = uint64_t(li.QuadPart);
    return true;
}

// One read at pos through the handle's file pointer, so the caller holds the source's
// lock. Not an OVERLAPPED offset: Wine serves that ReadFile with a server request more
// than a plain one, and the prescan of a long file makes thousands of reads.
long long native_pread(NativeFile f, void *buf, size_t n, uint64_t pos) {
    DWORD want = DWORD(std::min<size_t>(n, 1u << 30));
    LARGE_INTEGER to;
    to.QuadPart = LONGLONG(pos);
    DWORD got = 0;
    if (!SetFilePointerEx(f, to, nullptr, FILE_BEGIN) || !ReadFile(f, buf, want, &got, nullptr)) return -1;
    return (long long)got;
}
#else
using NativeFile = int;
const NativeFile kNoFile = -1;

void close_native(NativeFile f) { ::close(f); }

bool native_size(NativeFile f, uint64_t *size) {
    struct stat st;
    // Only regular files: a pipe or device has no size to clamp chunk sizes against.
    if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    *size = uint64_t(st.st_size);
    return true;
}

// The build asks for large-file support; without it a 32-bit build cannot open a file
// of 2 GiB or more, and offsets past 2^31 would be cut.
static_assert(sizeof(off_t) == 8, "64-bit file offsets (_FILE_OFFSET_BITS=64) are required");

long long native_pread(NativeFile f, void *buf, size_t n, uint64_t pos) {
    for (;;) {
        ssize_t r = ::pread(f, buf, std::min<size_t>(n, 1u << 30), off_t(pos));
        if (r >= 0) return (long long)r;
        if (errno != EINTR) return -1;
    }
}
#endif

class FileSource : public Source {
public:
    FileSource(NativeFile f, uint64_t offset, uint64_t length) : f_(f), offset_(offset), length_(length) {}
    ~FileSource() override { close_native(f_); }
    FileSource(const FileSource &) = delete;
    FileSource &operator=(const FileSource &) = delete;

    uint64_t size() const override { return length_; }

    size_t read_span(uint64_t pos, void *buf, size_t n) override {
        // A read may move the handle's file pointer (Windows): one at a time.
        std::lock_guard<std::mutex> hold(lock_);
        size_t done = 0;
        while (done < n) {
            long long r = native_pread(f_, static_cast<uint8_t *>(buf) + done, n - done, offset_ + pos + done);
            if (r < 0) {
                failed_ = true;
                break;
            }
            // The file shrank after it was opened: bytes the size promised are missing.
            if (r == 0) {
                failed_ = true;
                break;
            }
            done += size_t(r);
        }
        return done;
    }

private:
    NativeFile f_;
    uint64_t offset_, length_;
    std::mutex lock_;
};

std::unique_ptr<Source> finish_file_open(NativeFile f, uint64_t offset, uint64_t length, int *err) {
    uint64_t size = 0;
    if (!native_size(f, &size)) {
        close_native(f);
        *err = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
    // A window that starts past the end is empty; one that runs past it is clamped.
    uint64_t start = std::min(offset, size);
    uint64_t avail = size - start;
    uint64_t len = length == 0 ? avail : std::min(length, avail);
    *err = 0;
    return std::make_unique<FileSource>(f, start, len);
}

class MemorySource : public Source {
public:
    MemorySource(const void *data, uint64_t length) : data_(static_cast<const uint8_t *>(data)), length_(length) {}
    uint64_t size() const override { return length_; }
    size_t read_span(uint64_t pos, void *buf, size_t n) override {
        std::memcpy(buf, data_ + pos, n);
        return n;
    }

private:
    const uint8_t *data_;
    uint64_t length_;
};

class SubSource : public Source {
public:
    SubSource(Source &parent, uint64_t offset, uint64_t length) : parent_(parent) {
        uint64_t psize = parent.size();
        offset_ = std::min(offset, psize);
        length_ = std::min(length, psize - offset_);
    }
    uint64_t size() const override { return length_; }
    size_t read_span(uint64_t pos, void *buf, size_t n) override {
        size_t got = parent_.read_at(offset_ + pos, buf, n);
        // The window is clamped to the parent, so a short read is always the parent's failure.
        if (got < n) failed_ = true;
        return got;
    }

private:
    Source &parent_;
    uint64_t offset_ = 0, length_ = 0;
};

}  // namespace

std::unique_ptr<Source> open_file_source(const char *path, uint64_t offset, uint64_t length, int *err) {
    if (!path || !*path) {
        *err = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
#ifdef _WIN32
    NativeFile f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
    NativeFile f = ::open(path, O_RDONLY | O_CLOEXEC);
#endif
    if (f == kNoFile) {
        *err = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
    return finish_file_open(f, offset, length, err);
}

std::unique_ptr<Source> open_file_source_w(const wchar_t *path, uint64_t offset, uint64_t length, int *err) {
    if (!path || !*path) {
        *err = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
#ifdef _WIN32
    const std::wstring name = long_path_form(path);
    NativeFile f = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == kNoFile) {
        *err = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
    return finish_file_open(f, offset, length, err);
#else
    // wchar_t is UTF-32 here; Linux file names are bytes, by convention UTF-8.
    std::string utf8;
    for (const wchar_t *p = path; *p; p++) {
        uint32_t c = uint32_t(*p);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            *err = BASS_ERROR_ILLPARAM;
            return nullptr;
        }
        append_utf8(utf8, c);
    }
    return open_file_source(utf8.c_str(), offset, length, err);
#endif
}

std::unique_ptr<Source> open_memory_source(const void *data, uint64_t length) {
    // The block must be addressable as a whole: with a 32-bit size_t a larger length
    // would wrap the offsets of every read back into the block's start.
    const uintptr_t start = reinterpret_cast<uintptr_t>(data);
    if (length > SIZE_MAX || length > uint64_t(UINTPTR_MAX - start)) return nullptr;
    return std::make_unique<MemorySource>(data, length);
}

std::unique_ptr<Source> open_sub_source(Source &parent, uint64_t offset, uint64_t length) {
    return std::make_unique<SubSource>(parent, offset, length);
}

bool read_exact(Source &src, uint64_t pos, void *buf, size_t n) { return src.read_at(pos, buf, n) == n; }

}  // namespace sarvel
