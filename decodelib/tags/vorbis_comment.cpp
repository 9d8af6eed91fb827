#include "tags/vorbis_comment.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/source.h"

namespace sarvel {

namespace {

// Items read from one comment packet at most: writers put tens in a file, and each item
// costs a list entry whatever its size, so a packet of a million empty ones is cut here.
constexpr uint32_t kMaxItems = 10000;

// The 6-bit value of each base64 character; 0xFF for bytes outside the alphabet.
struct Base64Table {
    uint8_t v[256];
    Base64Table() {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (uint8_t &x : v) x = 0xFF;
        for (int i = 0; i < 64; i++) v[uint8_t(kAlphabet[i])] = uint8_t(i);
    }
};

// Decodes base64 text into *out; false on a character outside the alphabet before the
// padding. Pictures are megabytes of it: the output is sized once and filled in place.
bool base64_decode(const uint8_t *p, size_t n, std::string *out) {
    static const Base64Table table;
    out->assign(n / 4 * 3 + 3, '\0');
    char *o = &(*out)[0];
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < n && p[i] != '='; i++) {
        const uint8_t v = table.v[p[i]];
        if (v == 0xFF) return false;
        acc = (acc << 6 | v) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *o++ = char(acc >> bits & 0xFF);
        }
    }
    out->resize(size_t(o - out->data()));
    return true;
}

// A FLAC picture block (METADATA_BLOCK_PICTURE): type, MIME type, description, four
// image figures, then the image. Every length is checked against what the block holds.
void add_flac_picture(std::string block, TagList &out) {
    const auto *p = reinterpret_cast<const uint8_t *>(block.data());
    const size_t n = block.size();
    size_t at = 4;  // the picture type
    auto field = [&](size_t *len) {
        if (n - at < 4) return false;
        *len = be32(p + at);
        at += 4;
        return *len <= n - at;
    };
    size_t mime_len = 0, desc_len = 0, data_len = 0;
    if (n < 4 || !field(&mime_len)) return;
    const std::string mime(block, at, mime_len);
    at += mime_len;
    if (!field(&desc_len)) return;
    at += desc_len;
    if (n - at < 16) return;
    at += 16;
    if (!field(&data_len)) return;
    // The image is moved to the front of the block rather than copied: it may be most of
    // the packet.
    block.erase(0, at);
    block.resize(data_len);
    out.add_picture(TagOrigin::Vorbis, mime, std::move(block));
}


void read_items(const uint8_t *p, size_t n, size_t at, TagList &out) {
    if (n - at < 4) return;
    // The count is only an upper bound: each item's own length is checked against the
    // bytes left, so a count claiming more than the packet holds ends at its last item.
    const uint32_t count = le32(p + at);
    at += 4;
    for (uint32_t i = 0; i < count && i < kMaxItems && n - at >= 4; i++) {
        const size_t len = le32(p + at);
        at += 4;
        if (len > n - at) break;
        const auto *item = reinterpret_cast<const char *>(p + at);
        at += len;
        size_t eq = 0;
        while (eq < len && item[eq] != '=') eq++;
        if (eq == 0 || eq == len) continue;  // no key, or no '='
        // Keys are printable ASCII (0x20 to 0x7D) and case-insensitive.
        std::string key = upper_ascii(std::string(item, eq));
        if (std::any_of(key.begin(), key.end(), [](char c) { return c < 0x20 || c > 0x7D; })) continue;
        const auto *value = reinterpret_cast<const uint8_t *>(item + eq + 1);
        const size_t value_len = len - eq - 1;
        if (key == "METADATA_BLOCK_PICTURE") {
            std::string block;
            if (base64_decode(value, value_len, &block)) add_flac_picture(std::move(block), out);
            continue;
        }
        if (key == "DESCRIPTION") key = "COMMENT";
        out.add_text(TagOrigin::Vorbis, key, std::string(reinterpret_cast<const char *>(value), value_len));
    }
}

}  // namespace

void read_vorbis_comment(const uint8_t *p, size_t n, TagList &out) {
    out.read_tag([&] {
        if (n < 4) return;
        const size_t vendor_len = le32(p);
        if (vendor_len > n - 4) return;
        read_items(p, n, 4 + vendor_len, out);
        // Last: it names the encoding library, which a player rarely wants first.
        out.add_text(TagOrigin::Vorbis, "VENDOR", std::string(reinterpret_cast<const char *>(p + 4), vendor_len));
    });
}

}  // namespace sarvel

namespace sarvel {

void read_flac_picture(std::string block, TagList &out) { add_flac_picture(std::move(block), out); }

}  // namespace sarvel
