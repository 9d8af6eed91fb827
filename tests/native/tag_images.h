// Tags and tagged files made byte by byte for the tag tests: ID3v2 frames and tags, ID3v1,
// APE, Lyrics3, Vorbis comment packets and FLAC picture blocks, and the Ogg comment
// packet of a file replaced by mutagen's page writer. Each builder writes what its
// format's layout says, and lets a test declare a size that is not the real one.
#ifndef SARVEL_TESTS_NATIVE_TAG_IMAGES_H
#define SARVEL_TESTS_NATIVE_TAG_IMAGES_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "support.h"

namespace tagimages {

using ByteVec = std::vector<uint8_t>;

inline ByteVec bytes(const std::string &s) { return ByteVec(s.begin(), s.end()); }
inline ByteVec cat(std::initializer_list<ByteVec> parts) {
    ByteVec out;
    for (const ByteVec &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline ByteVec be(uint32_t v, int n) {
    ByteVec b;
    for (int i = n - 1; i >= 0; i--)
        b.push_back(uint8_t(v >> (8 * i)));
    return b;
}
inline ByteVec le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline ByteVec syncsafe(uint32_t v) {
    return {uint8_t(v >> 21 & 0x7F), uint8_t(v >> 14 & 0x7F), uint8_t(v >> 7 & 0x7F), uint8_t(v & 0x7F)};
}

// UTF-8 to UTF-16 (with a byte order mark when asked).
inline ByteVec utf16(const std::string &s, bool big_endian, bool bom) {
    std::u32string cps;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n; k++)
            cp = cp << 6 | (s[i + k] & 0x3F);
        cps += cp;
        i += n;
    }
    ByteVec out;
    auto unit = [&](uint32_t u) {
        if (big_endian)
            out.insert(out.end(), {uint8_t(u >> 8), uint8_t(u)});
        else
            out.insert(out.end(), {uint8_t(u), uint8_t(u >> 8)});
    };
    if (bom) unit(0xFEFF);
    for (char32_t cp : cps) {
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// Unsynchronisation as a writer applies it: a zero after every FF that a sync pattern
// or a zero follows, and after an FF at the very end.
inline ByteVec unsync(const ByteVec &in) {
    ByteVec out;
    for (size_t i = 0; i < in.size(); i++) {
        out.push_back(in[i]);
        if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] >= 0xE0 || in[i + 1] == 0)) out.push_back(0);
    }
    return out;
}

inline ByteVec frame(int v, const std::string &id, const ByteVec &data, uint16_t flags = 0, int64_t declared = -1) {
    const uint32_t n = declared < 0 ? uint32_t(data.size()) : uint32_t(declared);
    if (v == 2) return cat({bytes(id), be(n, 3), data});
    return cat({bytes(id), v == 4 ? syncsafe(n) : be(n, 4), be(flags, 2), data});
}
inline ByteVec tag(int v, uint8_t flags, const ByteVec &body, int64_t declared = -1) {
    const uint32_t n = declared < 0 ? uint32_t(body.size()) : uint32_t(declared);
    return cat({bytes("ID3"), {uint8_t(v), 0, flags}, syncsafe(n), body});
}
inline ByteVec latin(const std::string &s) { return cat({{0}, bytes(s)}); }
inline ByteVec utf8(const std::string &s) { return cat({{3}, bytes(s)}); }

inline ByteVec id3v1(const std::string &title, int track, int genre) {
    ByteVec t = bytes("TAG");
    ByteVec f(125, 0);
    std::memcpy(f.data(), title.data(), std::min<size_t>(title.size(), 30));
    std::memcpy(f.data() + 30, "V1 Artist", 9);
    if (track) f[123] = uint8_t(track);
    f[124] = uint8_t(genre);
    return cat({t, f});
}
inline ByteVec ape_item(const std::string &key, const ByteVec &value, uint32_t flags = 0, int64_t declared = -1) {
    return cat({le32(declared < 0 ? uint32_t(value.size()) : uint32_t(declared)), le32(flags), bytes(key), {0}, value});
}
inline ByteVec ape(const ByteVec &items, uint32_t count, bool header) {
    auto block = [&](bool is_header) {
        return cat({bytes("APETAGEX"), le32(2000), le32(uint32_t(items.size() + 32)), le32(count),
                    le32((header ? 1u << 31 : 0) | (is_header ? 1u << 29 : 0)), ByteVec(8, 0)});
    };
    return header ? cat({block(true), items, block(false)}) : cat({items, block(false)});
}
struct Lyrics3Field {
    std::string id, text;
    int declared = -1;
};
inline ByteVec lyrics3v2(const std::vector<Lyrics3Field> &fields) {
    ByteVec body = bytes("LYRICSBEGIN");
    for (const Lyrics3Field &f : fields) {
        std::string n = std::to_string(f.declared < 0 ? f.text.size() : size_t(f.declared));
        body = cat({body, bytes(f.id + std::string(5 - n.size(), '0') + n + f.text)});
    }
    std::string n = std::to_string(body.size());
    return cat({body, bytes(std::string(6 - n.size(), '0') + n + "LYRICS200")});
}

struct Packet {
    std::vector<uint8_t> b{3, 'v', 'o', 'r', 'b', 'i', 's'};
    Packet &u32(uint32_t v) {
        auto x = le32(v);
        b.insert(b.end(), x.begin(), x.end());
        return *this;
    }
    Packet &str(const std::string &s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Packet &item(const std::string &s) { return u32(uint32_t(s.size())).str(s); }
};

inline std::string base64(const std::string &in) {
    static const char *k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
        if (i + 2 < in.size()) v |= uint8_t(in[i + 2]);
        out += k[v >> 18 & 63];
        out += k[v >> 12 & 63];
        out += i + 1 < in.size() ? k[v >> 6 & 63] : '=';
        out += i + 2 < in.size() ? k[v & 63] : '=';
    }
    return out;
}

// A FLAC picture block whose image length field says `claimed`.
inline std::string picture_block(const std::string &image, uint32_t claimed) {
    std::string b;
    auto be = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b += char(v >> s & 0xFF);
    };
    be(3);
    be(9);
    b += "image/png";
    be(0);
    for (int i = 0; i < 4; i++) be(0);
    be(claimed);
    return b + image;
}

// Puts packet in place of the comment header of the Ogg Vorbis file at path, with
// mutagen's page writer, which repaginates the headers and renumbers the pages after
// them; true when it did.
inline bool replace_comment_packet(const std::string &path, const ByteVec &packet) {
    static const char kScript[] =
        "import sys\n"
        "from mutagen.ogg import OggPage\n"
        "packet = open(sys.argv[2], 'rb').read()\n"
        "with open(sys.argv[1], 'r+b') as f:\n"
        "    page = OggPage(f)\n"
        "    while not page.packets[0].startswith(b'\\x03vorbis'):\n"
        "        page = OggPage(f)\n"
        "    old = [page]\n"
        "    while not (old[-1].complete or len(old[-1].packets) > 1):\n"
        "        old.append(OggPage(f))\n"
        "    packets = OggPage.to_packets(old)\n"
        "    packets[0] = packet\n"
        "    new = OggPage.from_packets(packets, old[0].sequence)\n"
        "    for p in new: p.serial = old[0].serial\n"
        "    OggPage.replace(f, old, new)\n";
    const std::string script = path + ".inject.py", bin = path + ".packet";
    testsupport::write_file(script, ByteVec(kScript, kScript + sizeof kScript - 1));
    testsupport::write_file(bin, packet);
    // Debian's own interpreter, which has python3-mutagen, whatever python3 comes first.
    return testsupport::run("/usr/bin/python3 '" + script + "' '" + path + "' '" + bin + "'") == 0;
}

}  // namespace tagimages

#endif
