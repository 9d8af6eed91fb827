/*
 * Collects text and picture items in arrival order and keeps a running byte total beside them.
 * Text is trimmed, tested against the cap and cleaned to UTF-8 before it is stored; pictures keep
 * their bytes untouched and only their MIME type is cleaned. Moving one list onto another carries
 * the total along and leaves the source empty.
 */
#include "tags/tags.h"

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
        bool good = len != 0 && i + len <= n;
        for (size_t k = 1; good && k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80) good = false;
            else cp = cp << 6 | (p[i + k] & 0x3F);
        }
        // A lead byte of F5 to F7 passes the mask above and is refused here, as its value is past
        // 0x10FFFF; ED A0 80 decodes to 0xD800, a surrogate.
        if (good && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) good = false;
        if (good) {
            out.append(s, i, len);
            i += len;
        } else {
            out += kReplacement;
            i++;
        }
    }
    return out;
}

std::string latin1_to_utf8(const uint8_t *p, size_t n) {
    std::string out;
    out.reserve(n);
    // Each Latin-1 byte is its own code point, so no table is needed.
    for (size_t i = 0; i < n; i++) append_utf8(out, p[i]);
    return out;
}

// What an item holds: its strings and its own record, so that a tag of a million
// one-byte values is held to the cap as surely as one big picture.
size_t TagList::cost(size_t key, size_t value) { return sizeof(TagItem) + key + value; }

void TagList::add_text(TagOrigin origin, const std::string &key, const std::string &utf8) {
    // Without a NUL, find gives npos and substr takes the whole string.
    std::string v = utf8.substr(0, utf8.find('\0'));
    while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.pop_back();
    if (v.empty() || key.empty()) return;
    if (bytes_ + cost(key.size(), v.size()) > kMaxBytes) return;
    TagItem item;
    item.key = key;
    item.value = sanitize_utf8(v);
    item.origin = origin;
    bytes_ += cost(item.key.size(), item.value.size());
    items_.push_back(std::move(item));
}

void TagList::add_picture(TagOrigin origin, const std::string &mime, std::string bytes) {
    // 7 is the length of "PICTURE", the key set below.
    if (bytes.empty() || bytes_ + cost(7, bytes.size()) > kMaxBytes) return;
    TagItem item;
    item.key = "PICTURE";
    item.value = std::move(bytes);
    item.mime = sanitize_utf8(mime);
    item.picture = true;
    item.origin = origin;
    bytes_ += cost(item.key.size(), item.value.size());
    items_.push_back(std::move(item));
}

void TagList::append(TagList &&other) {
    for (TagItem &item : other.items_) {
        // Taken before the move, while the strings still have their sizes.
        const size_t c = cost(item.key.size(), item.value.size());
        // List order is kept: nothing after the first misfit is taken, even if smaller.
        if (bytes_ + c > kMaxBytes) break;
        bytes_ += c;
        items_.push_back(std::move(item));
    }
    other.items_.clear();
    other.bytes_ = 0;
}

}  // namespace sarvel
