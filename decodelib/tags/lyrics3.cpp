#include "tags/lyrics3.h"

#include <cstring>
#include <string>
#include <vector>

namespace sarvel {

namespace {

constexpr size_t kBegin = 11;  // "LYRICSBEGIN"

bool digits(const uint8_t *p, size_t n, size_t *value) {
    size_t v = 0;
    for (size_t i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + size_t(p[i] - '0');
    }
    *value = v;
    return true;
}

void parse(const uint8_t *b, size_t n, TagList &out) {
    if (n < kBegin || std::memcmp(b, "LYRICSBEGIN", kBegin) != 0) return;
    if (n >= kBegin + 9 && std::memcmp(b + n - 9, "LYRICSEND", 9) == 0) {
        out.add_text(TagOrigin::Lyrics3, "LYRICS", latin1_to_utf8(b + kBegin, n - kBegin - 9));
        return;
    }
    if (n < kBegin + 15 || std::memcmp(b + n - 9, "LYRICS200", 9) != 0) return;
    const size_t end = n - 15;  // before the six digits of the size
    // AUT (the author) stands for the artist only after EAR (the artist's full name).
    std::vector<std::string> authors;
    size_t pos = kBegin;
    while (end - pos >= 8 && pos < end) {
        const uint8_t *f = b + pos;
        size_t len;
        if (!digits(f + 3, 5, &len)) break;
        pos += 8;
        if (len > end - pos) len = end - pos;  // cut off at the tag's end
        const std::string id(reinterpret_cast<const char *>(f), 3);
        const std::string text = latin1_to_utf8(b + pos, len);
        pos += len;
        static const char *const kKeys[][2] = {
            {"LYR", "LYRICS"}, {"INF", "COMMENT"}, {"EAL", "ALBUM"}, {"EAR", "ARTIST"}, {"ETT", "TITLE"},
        };
        if (id == "AUT") authors.push_back(text);
        for (const auto &k : kKeys)
            if (id == k[0]) out.add_text(TagOrigin::Lyrics3, k[1], text);
    }
    for (const std::string &a : authors) out.add_text(TagOrigin::Lyrics3, "ARTIST", a);
}

}  // namespace

void read_lyrics3(Source &src, uint64_t offset, uint64_t size, TagList &out) {
    out.read_tag([&] {
        const uint64_t file = src.size();
        if (offset >= file) return;
        // Version 2 counts its size in six digits: a tag is below a megabyte.
        if (size > file - offset || size > 1000000 + 15) return;
        std::string buf(size_t(size), '\0');
        buf.resize(src.read_at(offset, &buf[0], buf.size()));
        parse(reinterpret_cast<const uint8_t *>(buf.data()), buf.size(), out);
    });
}

}  // namespace sarvel
