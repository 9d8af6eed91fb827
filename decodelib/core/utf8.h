// UTF-8, the library's one text encoding: wide file names become it natively, and every
// tag's text is handed out in it.
#ifndef SARVEL_DECODELIB_CORE_UTF8_H
#define SARVEL_DECODELIB_CORE_UTF8_H

#include <cstdint>
#include <string>

namespace sarvel {

// Appends code point cp (at most U+10FFFF; callers keep surrogates out) as UTF-8.
inline void append_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace sarvel

#endif
