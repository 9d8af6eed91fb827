// What every container promises of the tags it read at open, checked by the fuzz targets:
// keys of printable upper-case ASCII, text that is non-empty well-formed UTF-8 without a
// NUL, pictures with bytes, tag numbers that never go down in the list's order, and no more
// held than TagList::kMaxBytes.
#ifndef SARVEL_FUZZ_TAG_CHECKS_H
#define SARVEL_FUZZ_TAG_CHECKS_H

#include <cstddef>
#include <cstdint>

#include "tags/tag_list.h"

inline void check_tags(const sarvel::TagList &tags) {
    size_t bytes = 0;
    uint32_t tag = 0;
    for (const sarvel::TagItem &item : tags.items()) {
        if (item.tag < tag) __builtin_trap();
        tag = item.tag;
        if (item.key.empty() || item.value.empty()) __builtin_trap();
        for (char c : item.key)
            if (c < 0x20 || c > 0x7E || (c >= 'a' && c <= 'z')) __builtin_trap();
        if (!item.picture && (item.value.find('\0') != std::string::npos || sarvel::sanitize_utf8(item.value) != item.value))
            __builtin_trap();
        bytes += item.value.size();
    }
    // The list's count covers each item's record and key as well as its value.
    if (bytes > tags.bytes() || tags.bytes() > sarvel::TagList::kMaxBytes) __builtin_trap();
}

#endif
