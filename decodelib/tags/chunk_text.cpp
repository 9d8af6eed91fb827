#include "tags/chunk_text.h"

#include <cstring>
#include <vector>

#include "tags/tag_list.h"

namespace sarvel {

std::string chunk_text(const uint8_t *p, size_t n) {
    const void *nul = std::memchr(p, 0, n);
    if (nul) n = size_t(static_cast<const uint8_t *>(nul) - p);
    std::string s(reinterpret_cast<const char *>(p), n);
    // Every byte that is not UTF-8 becomes three, so an unchanged size means valid UTF-8.
    if (sanitize_utf8(s).size() == s.size()) return s;
    return latin1_to_utf8(p, n);
}

std::string read_chunk_text(Source &src, uint64_t pos, uint64_t n) {
    std::vector<uint8_t> b(size_t(n < kMaxTextChunk ? n : kMaxTextChunk));
    if (b.empty() || !read_exact(src, pos, b.data(), b.size())) return std::string();
    return chunk_text(b.data(), b.size());
}

}  // namespace sarvel
