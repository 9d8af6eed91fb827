#include "tags/ape.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace sarvel {

namespace {

constexpr size_t kDescriptor = 32;  // the header and the footer
constexpr uint32_t kIsHeader = 1u << 29;

bool descriptor_at(const uint8_t *p) { return std::memcmp(p, "APETAGEX", 8) == 0; }

// APE keys are written in any case ("Album Artist", "YEAR"); the common names of the
// ones that differ from them.
std::string ape_key(const std::string &raw) {
    const std::string k = upper_ascii(raw);
    static const char *const kMap[][2] = {
        {"YEAR", "DATE"}, {"TRACK", "TRACKNUMBER"}, {"DISC", "DISCNUMBER"}, {"ALBUM ARTIST", "ALBUMARTIST"},
        {"UNSYNCEDLYRICS", "LYRICS"},
    };
    for (const auto &m : kMap)
        if (k == m[0]) return m[1];
    return k;
}

std::string cover_mime(const uint8_t *p, size_t n, const std::string &name) {
    const std::string sniffed = sniff_image_mime(p, n);
    if (!sniffed.empty()) return sniffed;
    const std::string ext = lower_ascii(name.substr(name.find_last_of('.') + 1));
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png" || ext == "gif" || ext == "bmp") return "image/" + ext;
    return "application/octet-stream";
}

void parse(const uint8_t *b, size_t n, TagList &out) {
    if (n < kDescriptor) return;
    const bool head = descriptor_at(b) && (le32(b + 20) & kIsHeader);
    const bool foot = descriptor_at(b + n - kDescriptor) && !(le32(b + n - kDescriptor + 20) & kIsHeader);
    if (!head && !foot) return;
    const uint8_t *d = foot ? b + n - kDescriptor : b;
    const bool v2 = le32(d + 8) >= 2000;
    const uint32_t count = le32(d + 16);
    size_t pos = head ? kDescriptor : 0;
    const size_t end = foot ? n - kDescriptor : n;

    for (uint32_t i = 0; i < count && end - pos > 8 && pos < end; i++) {
        const size_t declared = le32(b + pos);
        const uint32_t flags = le32(b + pos + 4);
        pos += 8;
        // The key: 2 to 255 printable ASCII characters and a NUL. Anything else means the
        // items are damaged from here on.
        size_t k = pos;
        while (k < end && b[k] >= 0x20 && b[k] < 0x7F && k - pos < 256) k++;
        if (k >= end || b[k] != 0 || k - pos < 2 || k - pos > 255) break;
        const std::string key(reinterpret_cast<const char *>(b + pos), k - pos);
        pos = k + 1;
        const size_t len = std::min(declared, end - pos);  // cut off at the tag's end
        const uint8_t *v = b + pos;
        pos += len;

        const uint32_t type = v2 ? flags >> 1 & 3 : 0;
        const std::string name = ape_key(key);
        if (type == 0) {
            // Several values are separated by NULs.
            size_t s = 0;
            while (s < len) {
                size_t e = s;
                while (e < len && v[e]) e++;
                out.add_text(TagOrigin::Ape, name, std::string(reinterpret_cast<const char *>(v + s), e - s));
                s = e + 1;
            }
        } else if (type == 1 && name.compare(0, 9, "COVER ART") == 0) {
            // A file name, a NUL, the image.
            size_t z = 0;
            while (z < len && v[z]) z++;
            if (z + 1 >= len) continue;
            const std::string file(reinterpret_cast<const char *>(v), z);
            out.add_picture(TagOrigin::Ape, cover_mime(v + z + 1, len - z - 1, file),
                            std::string(reinterpret_cast<const char *>(v + z + 1), len - z - 1));
        }
    }
}

}  // namespace

void read_ape(Source &src, uint64_t offset, uint64_t size, TagList &out) {
    out.read_tag([&] {
        const uint64_t file = src.size();
        if (offset >= file) return;
        size = std::min(size, file - offset);
        // The footer is at the end: a tag bigger than the list could hold is not read at all.
        if (size > TagList::kMaxBytes) return;
        std::string buf(size_t(size), '\0');
        buf.resize(src.read_at(offset, &buf[0], buf.size()));
        parse(reinterpret_cast<const uint8_t *>(buf.data()), buf.size(), out);
    });
}

}  // namespace sarvel
