/*
 * Builds a bounded list of numbered tag items and holds the text helpers that clean and convert
 * what goes into it. Text and pictures are measured against kMaxBytes, cleaned, then handed to
 * push, which stamps the current tag number and adds the item's cost to bytes_. begin_tag has to
 * run before a new tag's items, since tag_ is what separates them from the previous tag's.
 */
#include "tags/tag_list.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/utf8.h"

namespace sarvel {

std::string sanitize_utf8(const std::string &s) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(s.size());
    const auto *p = reinterpret_cast<const uint8_t *>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        uint8_t b = p[i];
        size_t len = 0;
        uint32_t cp = 0, min = 0;
        if (b < 0x80) {
            out += char(b);
            i++;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07, min = 0x10000;
        }
        // A stray continuation byte, or a byte of 0xF8 and above, leaves len at 0; a sequence
        // running past the end is refused before its bytes are read.
        bool good = len != 0 && i + len <= n;
        for (size_t k = 1; good && k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80) good = false;
            else cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // min catches overlong forms: C0 80 decodes to 0, below 0x80.
        if (good && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) good = false;
        if (good) {
            out.append(s, i, len);
            i += len;
        } else {
            out += kReplacement;
            // Only one byte is given up, so decoding resumes at the next: E2 82 41 gives two
            // replacements and then A.
            i++;
        }
    }
    return out;
}

std::string latin1_to_utf8(const uint8_t *p, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) append_utf8(out, p[i]);
    return out;
}

std::string upper_ascii(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

std::string lower_ascii(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string sniff_image_mime(const uint8_t *p, size_t n) {
    if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return "image/jpeg";
    if (n >= 4 && std::memcmp(p, "\x89PNG", 4) == 0) return "image/png";
    if (n >= 3 && std::memcmp(p, "GIF", 3) == 0) return "image/gif";
    return std::string();
}

// What an item holds: its strings and its own record, so that a tag of a million
// one-byte values is held to the cap as surely as one big picture.
size_t TagList::cost(size_t text) { return sizeof(TagItem) + text; }

size_t TagList::cost(const TagItem &item) { return cost(item.key.size() + item.value.size() + item.mime.size()); }

void TagList::begin_tag() {
    // Dense numbers: a tag that added nothing leaves its number to the next.
    if (!items_.empty() && items_.back().tag == tag_) tag_++;
}

void TagList::push(TagItem item) {
    item.tag = tag_;
    // Measured before the move, which may leave the strings empty. Callers have checked the cap
    // already.
    bytes_ += cost(item);
    items_.push_back(std::move(item));
}

void TagList::add_text(TagOrigin origin, const std::string &key, const std::string &utf8) {
    size_t len = std::min(utf8.find('\0'), utf8.size());
    while (len > 0 && utf8[len - 1] == ' ') len--;
    if (len == 0 || key.empty()) return;
    // Cleaning can only lengthen the text (a bad byte becomes three): what does not fit
    // as it stands is left before it is copied, what fits is measured again after.
    if (bytes_ + cost(key.size() + len) > kMaxBytes) return;
    TagItem item;
    item.value = sanitize_utf8(utf8.substr(0, len));
    if (bytes_ + cost(key.size() + item.value.size()) > kMaxBytes) return;
    item.key = key;
    item.origin = origin;
    push(std::move(item));
}

void TagList::add_picture(TagOrigin origin, const std::string &mime, std::string bytes) {
    static const char kKey[] = "PICTURE";
    if (bytes.empty() || bytes_ + cost(sizeof kKey - 1 + bytes.size() + mime.size()) > kMaxBytes) return;
    TagItem item;
    item.key = kKey;
    item.value = std::move(bytes);
    item.mime = sanitize_utf8(mime);
    item.picture = true;
    item.origin = origin;
    // Cleaning may have lengthened the MIME type since the first check.
    if (bytes_ + cost(item) > kMaxBytes) return;
    push(std::move(item));
}

void TagList::append(TagList &&other) {
    begin_tag();
    const uint32_t first = tag_;
    for (TagItem &item : other.items_) {
        // The first item that does not fit ends the move; the rest are dropped when other is
        // cleared.
        if (bytes_ + cost(item) > kMaxBytes) break;
        // Numbers are shifted, not reassigned: if this list ends with tag 1, other's tags 0 and 1
        // become 2 and 3, and tag_ stays at the last one used.
        tag_ = first + item.tag;
        push(std::move(item));
    }
    other.items_.clear();
    other.bytes_ = 0;
    other.tag_ = 0;
}

}  // namespace sarvel
