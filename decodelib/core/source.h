// Random-access byte sources that every container parser reads through.
#ifndef SARVEL_DECODELIB_SOURCE_H
#define SARVEL_DECODELIB_SOURCE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sarvel {

// A window of bytes that parsers read by absolute position. Owned and used by one
// stream at a time (the API layer serialises calls per stream); a file source still
// keeps its reads one at a time, since on Windows a read moves the handle's position.
class Source {
public:
    virtual ~Source() = default;
    // Number of bytes in the window.
    virtual uint64_t size() const = 0;
    // Copies up to n bytes from pos into buf; returns the count copied, which is
    // short only at the end of the window or on a read error (then failed() is true).
    // A file source also counts bytes that vanished after the open (the file shrank)
    // as a read error: its size was fixed when it was opened. A read of nothing (n 0,
    // or pos at or past the end) touches neither buf nor the file, so buf may be null
    // then, as the data() of an empty vector is.
    size_t read_at(uint64_t pos, void *buf, size_t n) {
        const uint64_t len = size();
        if (n == 0 || pos >= len) return 0;
        return read_span(pos, buf, size_t(std::min<uint64_t>(n, len - pos)));
    }
    // True once a read has failed for a reason other than the end of the data.
    bool failed() const { return failed_; }

protected:
    // The read itself, of 1 to size() - pos bytes at a pos inside the window.
    virtual size_t read_span(uint64_t pos, void *buf, size_t n) = 0;
    bool failed_ = false;
};

// Opens a file by narrow path. length 0 means up to the end of the file.
// Returns null and sets *err (BASS_ERROR_FILEOPEN) when the file cannot be opened.
std::unique_ptr<Source> open_file_source(const char *path, uint64_t offset, uint64_t length,
                                         int *err);
// The same by wide path: UTF-16 on Windows (CreateFileW); natively wchar_t is UTF-32 and
// is converted to a UTF-8 name (BASS_ERROR_ILLPARAM for a code point that has none).
std::unique_ptr<Source> open_file_source_w(const wchar_t *path, uint64_t offset, uint64_t length,
                                           int *err);
// Wraps caller memory (not copied: it must outlive the stream). Null when the block
// [data, data + length) does not fit in the address space.
std::unique_ptr<Source> open_memory_source(const void *data, uint64_t length);
// A sub-window [offset, offset+length) of another source, clamped to it. The parent
// must outlive the window.
std::unique_ptr<Source> open_sub_source(Source &parent, uint64_t offset, uint64_t length);

// Little helpers for parsers: read a fixed-size field, false when it is not all there.
bool read_exact(Source &src, uint64_t pos, void *buf, size_t n);

inline uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t le64(const uint8_t *p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
inline uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace sarvel

#endif
