// The tag is read in one piece (header, then the rest bounded by the tag, the caller's
// limit and the file) and parsed in place: unsynchronisation is undone inside that one
// buffer, text is decoded from it, and a picture that is nearly all of the tag takes the
// buffer itself over instead of being copied out of it, so a tag holding a 5 MB cover
// costs 5 MB. A tag whose size runs past what holds it is damaged: only as far as its
// frame headers lead is read, not megabytes of the audio after it.
#include "tags/id3v2.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "tags/id3v1.h"

namespace sarvel {

namespace {

constexpr size_t kHeaderBytes = 10;

// Undoes unsynchronisation in place (every FF 00 back to FF); returns the new length.
size_t resync(uint8_t *p, size_t n) {
    size_t w = 0;
    for (size_t r = 0; r < n; r++) {
        p[w++] = p[r];
        if (p[r] == 0xFF && r + 1 < n && p[r + 1] == 0) r++;
    }
    return w;
}

// Text of one of the four encodings of ID3v2 (0 Latin-1, 1 UTF-16 with a byte order
// mark, 2 UTF-16BE, 3 UTF-8), read string by string up to each terminator.
class TextReader {
public:
    TextReader(int encoding, const uint8_t *p, size_t n) : enc_(encoding), p_(p), n_(n) {}

    bool wide() const { return enc_ == 1 || enc_ == 2; }
    bool done() const { return at_ >= n_; }
    size_t offset() const { return at_; }

    // The next string up to its terminator (or the end), as UTF-8; the reader moves past
    // the terminator.
    std::string next() {
        std::string out;
        if (!wide()) {
            size_t end = at_;
            while (end < n_ && p_[end]) end++;
            const uint8_t *s = p_ + at_;
            size_t len = end - at_;
            if (enc_ == 3) {
                // A byte order mark some writers put before UTF-8 text says nothing.
                if (len >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) s += 3, len -= 3;
                out.assign(reinterpret_cast<const char *>(s), len);
            } else {
                out = latin1_to_utf8(s, len);
            }
            at_ = end < n_ ? end + 1 : n_;
            return out;
        }
        // UTF-16: each string may carry its own byte order mark. Without one, encoding
        // 2 is big-endian by definition; encoding 1 keeps the order of the string before
        // it, little-endian at first, as the writers that leave the mark out use.
        bool be = enc_ == 2 ? true : be_;
        if (at_ + 2 <= n_) {
            if (p_[at_] == 0xFE && p_[at_ + 1] == 0xFF) be = true, at_ += 2;
            else if (p_[at_] == 0xFF && p_[at_ + 1] == 0xFE) be = false, at_ += 2;
        }
        if (enc_ == 1) be_ = be;
        uint32_t high = 0;  // a high surrogate waiting for its partner
        while (at_ + 2 <= n_) {
            uint32_t u = be ? uint32_t(p_[at_] << 8 | p_[at_ + 1]) : uint32_t(p_[at_ + 1] << 8 | p_[at_]);
            at_ += 2;
            if (u == 0) break;
            if (high && u >= 0xDC00 && u <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
                high = 0;
                continue;
            }
            if (high) append_utf8(out, 0xFFFD);
            high = 0;
            if (u >= 0xD800 && u <= 0xDBFF) high = u;
            else if (u >= 0xDC00 && u <= 0xDFFF) append_utf8(out, 0xFFFD);
            else append_utf8(out, u);
        }
        if (high) append_utf8(out, 0xFFFD);
        if (at_ + 1 == n_) at_ = n_;  // an odd last byte is no character
        return out;
    }

private:
    int enc_;
    const uint8_t *p_;
    size_t n_;
    size_t at_ = 0;
    bool be_ = false;
};

// Keys are upper-case ASCII: a description from the file (TXXX, COMM) is upper-cased,
// and what is not printable ASCII becomes '_'.
std::string key_of(const std::string &text) {
    std::string k;
    for (unsigned char c : upper_ascii(text)) {
        if (c >= 0x20 && c < 0x7F) k += char(c);
        else if (c < 0x80 || (c & 0xC0) == 0xC0) k += '_';  // one '_' per character, not per byte
    }
    return k;
}

// Frame ids of version 2.2 (three letters) as the later versions name them, so that one
// table of common keys serves both.
const char *const kV22Ids[][2] = {
    {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
    {"TP4", "TPE4"}, {"TAL", "TALB"}, {"TRK", "TRCK"}, {"TPA", "TPOS"}, {"TYE", "TYER"}, {"TCO", "TCON"},
    {"TCM", "TCOM"}, {"TCR", "TCOP"}, {"TSS", "TSSE"}, {"TEN", "TENC"}, {"TXT", "TEXT"}, {"TLA", "TLAN"},
    {"TBP", "TBPM"}, {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TKE", "TKEY"}, {"TOA", "TOPE"}, {"TOT", "TOAL"},
    {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TDA", "TDAT"}, {"TIM", "TIME"}, {"TLE", "TLEN"}, {"TMT", "TMED"},
    {"TFT", "TFLT"}, {"TCP", "TCMP"}, {"TXX", "TXXX"}, {"COM", "COMM"}, {"ULT", "USLT"}, {"PIC", "APIC"},
    {"WXX", "WXXX"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WAF", "WOAF"}, {"WCM", "WCOM"}, {"WCP", "WCOP"},
    {"WPB", "WPUB"},
};

const char *const kCommonKeys[][2] = {
    {"TIT2", "TITLE"},    {"TPE1", "ARTIST"},      {"TALB", "ALBUM"},    {"TPE2", "ALBUMARTIST"},
    {"TRCK", "TRACKNUMBER"}, {"TPOS", "DISCNUMBER"}, {"TYER", "DATE"},   {"TDRC", "DATE"},
    {"TCON", "GENRE"},    {"TCOM", "COMPOSER"},    {"TCOP", "COPYRIGHT"}, {"TSSE", "ENCODER"},
    {"TENC", "ENCODER"},
};

std::string frame_key(const std::string &id) {
    for (const auto &m : kCommonKeys)
        if (id == m[0]) return m[1];
    return id;
}

// A genre value: "(13)", "13", "(17)(32)", "(13)Refined", "(RX)", "((literal": ID3v1
// numbers become their names; text after the numbers refines them and is kept instead.
void add_genre(TagList &out, const std::string &v) {
    std::vector<std::string> names;
    size_t i = 0;
    while (i < v.size() && v[i] == '(' && !(i + 1 < v.size() && v[i + 1] == '(')) {
        size_t close = v.find(')', i);
        if (close == std::string::npos) break;
        const std::string ref = v.substr(i + 1, close - i - 1);
        if (ref == "RX") names.push_back("Remix");
        else if (ref == "CR") names.push_back("Cover");
        else if (!ref.empty() && ref.size() <= 3 && ref.find_first_not_of("0123456789") == std::string::npos) {
            if (const char *g = id3v1_genre(unsigned(std::stoul(ref)))) names.push_back(g);
        } else {
            break;
        }
        i = close + 1;
    }
    std::string rest = v.substr(i);
    if (rest.size() >= 2 && rest[0] == '(' && rest[1] == '(') rest.erase(0, 1);
    if (!rest.empty() && rest.size() <= 3 && rest.find_first_not_of("0123456789") == std::string::npos) {
        if (const char *g = id3v1_genre(unsigned(std::stoul(rest)))) rest = g;
    }
    if (!rest.empty()) {
        out.add_text(TagOrigin::Id3v2, "GENRE", rest);
        return;
    }
    for (const std::string &n : names) out.add_text(TagOrigin::Id3v2, "GENRE", n);
}

// The MIME type of a picture: APIC names it (some writers only as "jpg" or "PNG"), PIC
// gives a three-letter image format; when neither says, the picture's first bytes do.
std::string picture_mime(std::string m, const uint8_t *data, size_t n) {
    m = lower_ascii(m);
    if (m == "jpg" || m == "jpeg" || m == "image/jpg") return "image/jpeg";
    if (!m.empty() && m.find('/') == std::string::npos) return "image/" + m;
    if (!m.empty()) return m;
    m = sniff_image_mime(data, n);
    return m.empty() ? "application/octet-stream" : m;
}

struct PictureSpan {
    size_t offset, size;  // in the tag buffer
    std::string mime;
};

// The frames of one tag, each kind of frame by its own member.
class Id3v2Reader {
public:
    Id3v2Reader(int version, TagList &out) : v_(version), out_(out) {}

    // One frame's data (after its header and flag fields) at p, n bytes of the tag
    // buffer that starts at base.
    void frame(std::string id, const uint8_t *base, const uint8_t *p, size_t n);
    // Adds the pictures found; one that is nearly all of buf takes buf over.
    void finish(std::string &buf);

private:
    void text(const std::string &id, int enc, const uint8_t *p, size_t n);
    void user_text(const std::string &id, int enc, const uint8_t *p, size_t n);
    void comment(const std::string &id, int enc, const uint8_t *p, size_t n);
    void picture(int enc, const uint8_t *base, const uint8_t *p, size_t n);

    int v_;
    TagList &out_;
    std::vector<PictureSpan> pictures_;
};

void Id3v2Reader::frame(std::string id, const uint8_t *base, const uint8_t *p, size_t n) {
    if (v_ == 2) {
        for (const auto &m : kV22Ids)
            if (id == m[0]) {
                id = m[1];
                break;
            }
    }
    if (n == 0) return;
    // Links (W...) but WXXX carry no encoding byte: they are Latin-1 throughout.
    if (id[0] == 'W' && id != "WXXX") {
        out_.add_text(TagOrigin::Id3v2, id, latin1_to_utf8(p, n));
        return;
    }
    if (p[0] > 3) return;  // no such text encoding: nothing in the frame is readable
    const int enc = p[0];
    if (id == "TXXX" || id == "WXXX") user_text(id, enc, p + 1, n - 1);
    else if (id[0] == 'T') text(id, enc, p + 1, n - 1);
    else if (id == "COMM" || id == "USLT") comment(id, enc, p + 1, n - 1);
    else if (id == "APIC") picture(enc, base, p + 1, n - 1);
    // Other frames hold binary data (play counters, private data, volume adjustment...):
    // nothing a player shows as text.
}

void Id3v2Reader::text(const std::string &id, int enc, const uint8_t *p, size_t n) {
    const std::string key = frame_key(id);
    TextReader r(enc, p, n);
    while (!r.done()) {
        const std::string v = r.next();
        if (id == "TCON") add_genre(out_, v);
        else out_.add_text(TagOrigin::Id3v2, key, v);
    }
}

// TXXX and WXXX: a description, then the value (a WXXX link always in Latin-1).
void Id3v2Reader::user_text(const std::string &id, int enc, const uint8_t *p, size_t n) {
    TextReader r(enc, p, n);
    const std::string desc = r.next();
    if (id == "WXXX") {
        out_.add_text(TagOrigin::Id3v2, id, latin1_to_utf8(p + r.offset(), n - r.offset()));
        return;
    }
    std::string key = key_of(desc);
    if (key.empty()) key = id;
    while (!r.done()) out_.add_text(TagOrigin::Id3v2, key, r.next());
}

// COMM and USLT: a language of three letters, a description, then the text.
void Id3v2Reader::comment(const std::string &id, int enc, const uint8_t *p, size_t n) {
    if (n < 3) return;
    TextReader r(enc, p + 3, n - 3);
    const std::string desc = r.next();
    const std::string key = id == "USLT" ? "LYRICS" : desc.empty() ? "COMMENT" : "COMM:" + key_of(desc);
    while (!r.done()) out_.add_text(TagOrigin::Id3v2, key, r.next());
}

// APIC (and 2.2's PIC): a MIME type (2.2: three letters of an image format), a picture
// type, a description, then the image, which is only noted here: finish adds it.
void Id3v2Reader::picture(int enc, const uint8_t *base, const uint8_t *p, size_t n) {
    size_t at = 0;
    std::string mime;
    if (v_ == 2) {
        if (n < 4) return;
        mime.assign(reinterpret_cast<const char *>(p), 3);
        at = 3;
    } else {
        while (at < n && p[at]) mime += char(p[at++]);
        at++;
    }
    at++;  // picture type
    if (at >= n) return;
    TextReader r(enc, p + at, n - at);
    r.next();  // the description
    at += r.offset();
    if (at >= n) return;
    PictureSpan s;
    s.offset = size_t(p + at - base);
    s.size = n - at;
    s.mime = picture_mime(mime, p + at, n - at);
    pictures_.push_back(std::move(s));
}

void Id3v2Reader::finish(std::string &buf) {
    size_t big = SIZE_MAX;
    for (size_t i = 0; i < pictures_.size(); i++)
        if (big == SIZE_MAX || pictures_[i].size > pictures_[big].size) big = i;
    // Taking the buffer over pays when the picture is nearly all of it; otherwise the
    // picture is copied, so that the rest of the buffer (other frames, padding) is not
    // kept with it. Every other picture is copied out first, in the file's order, since
    // taking the buffer over empties it.
    const bool take = big != SIZE_MAX && buf.size() - pictures_[big].size <= pictures_[big].size / 8;
    std::vector<std::string> images(pictures_.size());
    for (size_t i = 0; i < pictures_.size(); i++)
        if (!(i == big && take)) images[i] = buf.substr(pictures_[i].offset, pictures_[i].size);
    if (take) {
        buf.erase(0, pictures_[big].offset);
        buf.resize(pictures_[big].size);
        images[big] = std::move(buf);
        buf.clear();
    }
    for (size_t i = 0; i < pictures_.size(); i++) out_.add_picture(TagOrigin::Id3v2, pictures_[i].mime, std::move(images[i]));
}

bool valid_id(const uint8_t *p, size_t len) {
    for (size_t i = 0; i < len; i++)
        if (!((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= '0' && p[i] <= '9'))) return false;
    return true;
}

// Whether a frame may start at pos of the body: a frame id, padding, or the very end.
bool frame_may_start(const uint8_t *body, size_t n, size_t pos) {
    if (pos == n) return true;
    if (pos + kHeaderBytes > n) return false;
    return body[pos] == 0 || valid_id(body + pos, 4);
}

// Size of a v2.4 frame. The version requires syncsafe sizes, but some writers put plain
// ones; a size that only makes sense as a plain number (or only leads to the next frame
// read that way) is taken as one.
size_t v24_size(const uint8_t *body, size_t n, size_t pos) {
    const uint8_t *s = body + pos + 4;
    const uint32_t plain = be32(s);
    const size_t start = pos + kHeaderBytes;
    if ((s[0] | s[1] | s[2] | s[3]) & 0x80) return plain;
    const uint32_t safe = id3v2_syncsafe(s);
    if (safe == plain) return safe;
    if (start + safe <= n && frame_may_start(body, n, start + safe)) return safe;
    if (start + plain <= n && frame_may_start(body, n, start + plain)) return plain;
    return safe;
}

void parse(std::string &buf, int version, uint8_t tag_flags, TagList &out) {
    uint8_t *body = reinterpret_cast<uint8_t *>(&buf[0]);
    size_t n = buf.size();
    // Before 2.4, unsynchronisation covers the whole tag after the header (the extended
    // header and the frame headers too).
    if (version < 4 && (tag_flags & 0x80)) n = resync(body, n);

    size_t pos = 0;
    if (version >= 3 && (tag_flags & 0x40)) {
        if (n < 4) return;
        // 2.3 counts the extended header without its size field, 2.4 with it.
        uint64_t ext = version == 3 ? uint64_t(be32(body)) + 4 : id3v2_syncsafe(body);
        if (ext < 6 || ext > n) return;
        pos = size_t(ext);
    }

    Id3v2Reader reader(version, out);
    const size_t id_len = version == 2 ? 3 : 4;
    const size_t head = version == 2 ? 6 : kHeaderBytes;
    while (pos + head <= n) {
        uint8_t *f = body + pos;
        if (f[0] == 0 || !valid_id(f, id_len)) break;  // padding, or not a frame any more
        size_t size;
        uint8_t flags = 0;
        if (version == 2) size = size_t(f[3]) << 16 | size_t(f[4]) << 8 | f[5];
        else if (version == 3) size = be32(f + 4);
        else size = v24_size(body, n, pos);
        if (version >= 3) flags = f[9];
        pos += head;
        // A frame that claims more than the tag holds is cut off at the tag's end.
        const size_t len = std::min(size, n - pos);
        uint8_t *data = body + pos;
        size_t dlen = len;
        pos += len;

        const std::string id(reinterpret_cast<const char *>(f), id_len);
        bool skip = false;
        if (version == 3) {
            skip = flags & 0xC0;  // compressed or encrypted
            if (!skip && (flags & 0x20)) {
                if (dlen < 1) continue;
                data++, dlen--;  // group id
            }
        } else if (version == 4) {
            skip = flags & 0x0C;
            if (!skip && ((flags & 0x02) || (tag_flags & 0x80))) dlen = resync(data, dlen);
            size_t extra = (flags & 0x40 ? 1 : 0) + (flags & 0x01 ? 4 : 0);  // group id, data length
            if (!skip && dlen < extra) continue;
            if (!skip) data += extra, dlen -= extra;
        }
        if (!skip) reader.frame(id, body, data, dlen);
    }
    reader.finish(buf);
}

}  // namespace

uint32_t id3v2_syncsafe(const uint8_t *p) {
    return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}

namespace {

// Bytes after the header that the frames of a tag cut short really take: the walk of
// their headers from the start of the body (past an extended header), up to the first
// that is padding, not a frame or past avail. What a tag header claims beyond what holds
// it is not to be believed, and the bytes there are mostly audio.
uint64_t frames_extent(Source &src, uint64_t body, uint64_t avail, int version, uint8_t tag_flags) {
    uint8_t f[kHeaderBytes];
    uint64_t pos = 0;
    if (version >= 3 && (tag_flags & 0x40)) {
        if (avail < 4 || !read_exact(src, body, f, 4)) return 0;
        pos = version == 3 ? uint64_t(be32(f)) + 4 : id3v2_syncsafe(f);
        if (pos > avail) return 0;
    }
    const size_t id_len = version == 2 ? 3 : 4;
    const size_t head = version == 2 ? 6 : kHeaderBytes;
    while (avail - pos >= head && read_exact(src, body + pos, f, head) && f[0] != 0 && valid_id(f, id_len)) {
        uint64_t size;
        if (version == 2) size = uint64_t(f[3]) << 16 | uint64_t(f[4]) << 8 | f[5];
        else if (version == 4 && !((f[4] | f[5] | f[6] | f[7]) & 0x80)) size = id3v2_syncsafe(f + 4);
        else size = be32(f + 4);
        pos += head;
        pos += std::min(size, avail - pos);
    }
    return pos;
}

}  // namespace

void read_id3v2(Source &src, uint64_t offset, uint64_t limit, TagList &out) {
    out.read_tag([&] {
        const uint64_t size = src.size();
        if (offset >= size) return;
        limit = std::min(limit, size - offset);
        uint8_t h[kHeaderBytes];
        if (limit < kHeaderBytes || !read_exact(src, offset, h, sizeof h)) return;
        if (std::memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4 || h[4] == 0xFF ||
            ((h[6] | h[7] | h[8] | h[9]) & 0x80))
            return;
        // 2.2's compression flag: no scheme was ever defined, so nothing in the tag is readable.
        if (h[3] == 2 && (h[5] & 0x40)) return;
        const uint64_t avail = limit - kHeaderBytes;
        uint64_t want = id3v2_syncsafe(h + 6);
        if (want > avail) want = frames_extent(src, offset + kHeaderBytes, avail, h[3], h[5]);
        // Nothing past the list's own cap could be kept, so no more is read.
        want = std::min<uint64_t>(want, TagList::kMaxBytes);
        std::string buf(size_t(want), '\0');
        buf.resize(src.read_at(offset + kHeaderBytes, &buf[0], buf.size()));
        parse(buf, h[3], h[5], out);
    });
}

}  // namespace sarvel
