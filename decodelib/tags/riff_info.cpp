#include "tags/riff_info.h"

#include <cstring>
#include <vector>

namespace sarvel {

namespace {

// INFO lists are read up to this many bytes: far more than any writer puts in text.
constexpr size_t kMaxInfoBytes = size_t(4) << 20;

struct InfoKey {
    const char *id;
    const char *key;
};

const InfoKey kInfoKeys[] = {
    {"INAM", "TITLE"},     {"IART", "ARTIST"},    {"IPRD", "ALBUM"},       {"ICMT", "COMMENT"},
    {"ICRD", "DATE"},      {"IGNR", "GENRE"},     {"ICOP", "COPYRIGHT"},   {"ISFT", "ENCODER"},
    {"ITRK", "TRACKNUMBER"}, {"IPRT", "TRACKNUMBER"},
};

bool printable_id(const uint8_t *p) {
    for (int i = 0; i < 4; i++)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return true;
}

void read_info(Source &src, uint64_t pos, uint64_t n, ByteOrder order, TagList &out) {
    uint8_t type[4];
    // An INFO list without a sub-chunk holds nothing (and a read of no bytes has no buffer).
    if (n <= 4 || !read_exact(src, pos, type, 4) || std::memcmp(type, "INFO", 4) != 0) return;
    std::vector<uint8_t> b(size_t(n - 4 < kMaxInfoBytes ? n - 4 : kMaxInfoBytes));
    if (!read_exact(src, pos + 4, b.data(), b.size())) return;
    const size_t size = b.size();
    // A sub-chunk header whose body fits in the list.
    auto header_at = [&](size_t at) {
        return at <= size && size - at >= 8 && printable_id(&b[at]) && order.u32(&b[at + 4]) <= size - at - 8;
    };
    size_t at = 0;
    while (out.items().size() < kMaxChunkItems && size - at >= 8) {
        const uint8_t *h = &b[at];
        if (!printable_id(h)) break;
        const uint64_t declared = order.u32(h + 4);
        const size_t body = at + 8;
        const size_t len = declared < size - body ? size_t(declared) : size - body;
        if (std::memcmp(h, "LIST", 4) != 0) {
            std::string key = upper_ascii(std::string(reinterpret_cast<const char *>(h), 4));
            for (const InfoKey &k : kInfoKeys)
                if (key == k.id) key = k.key;
            while (!key.empty() && key.back() == ' ') key.pop_back();
            out.add_text(TagOrigin::RiffInfo, key, chunk_text(&b[body], len));
        }
        if (declared > size - body) break;
        size_t next = body + len;
        // The pad byte after an odd size, unless the next sub-chunk plainly starts without it.
        if ((len & 1) && (header_at(next + 1) || !header_at(next))) next++;
        if (next >= size) break;
        at = next;
    }
}

}  // namespace

void read_riff_info(Source &src, uint64_t pos, uint64_t n, ByteOrder order, TagList &out) {
    out.read_tag([&] { read_info(src, pos, n, order, out); });
}

}  // namespace sarvel
