#include "mpeg/audio_range.h"

#include <algorithm>
#include <cstring>

#include "tags/ape.h"
#include "tags/id3v1.h"
#include "tags/id3v2.h"
#include "tags/lyrics3.h"

namespace sarvel {
namespace mpeg {

namespace {

// Tags are taken off one at a time; real files carry at most a handful. The cap only
// bounds the work on a hostile file made of nothing but tag headers.
constexpr int kMaxTags = 64;
// Zero bytes some taggers leave between a tag and the next one (or the audio).
constexpr uint64_t kMaxZeroRun = 1 << 16;
// Lyrics3 v1 has no size field: its start marker lies at most this far before the end.
constexpr uint64_t kLyrics3v1MaxBody = 5100;

bool starts(const uint8_t *p, const char *magic) { return std::memcmp(p, magic, std::strlen(magic)) == 0; }

bool read_at(Source &src, uint64_t pos, uint8_t *buf, size_t n, uint64_t limit) {
    if (pos > limit || limit - pos < n) return false;
    return src.read_at(pos, buf, n) == n;
}

// "ID3"/"3DI", version and revision below 0xFF, every size byte below 0x80.
bool id3v2_fields_ok(const uint8_t *p) {
    return p[3] != 0xFF && p[4] != 0xFF && (p[6] | p[7] | p[8] | p[9]) < 0x80;
}

// Skips a run of zero bytes from pos (bounded); returns the first position after it.
uint64_t skip_zeros(Source &src, uint64_t pos, uint64_t limit) {
    uint8_t buf[512];
    uint64_t start = pos;
    while (pos < limit && pos - start < kMaxZeroRun) {
        size_t n = size_t(limit - pos < sizeof buf ? limit - pos : sizeof buf);
        if (src.read_at(pos, buf, n) != n) return pos;
        size_t i = 0;
        while (i < n && buf[i] == 0) i++;
        pos += i;
        if (i < n) break;
    }
    return pos;
}

}  // namespace

uint64_t id3v2_tag_size(const uint8_t *p) {
    if (!starts(p, "ID3") || !id3v2_fields_ok(p)) return 0;
    return 10 + uint64_t(id3v2_syncsafe(p + 6));
}

AudioRange find_audio_range(Source &src) {
    AudioRange r;
    const uint64_t size = src.size();
    uint8_t b[32];

    // Start: ID3v2 tags, possibly several, possibly with zero padding after them, and
    // an APEv2 tag that some taggers put first.
    uint64_t pos = 0;
    for (int n = 0; n < kMaxTags; n++) {
        if (!read_at(src, pos, b, 10, size)) break;
        uint64_t tag = id3v2_tag_size(b);
        if (tag) {
            if (tag > size - pos) {
                // A size past the end: the header is damaged, not the file. Look for
                // audio right after it (sync needs a run of frames, so tag bytes that
                // follow are not mistaken for audio).
                r.id3v2_bogus = true;
                r.spans.push_back({TagSpan::Id3v2, pos, size - pos});
                pos += 10;
                break;
            }
            // The footer flag (v2.4) adds a 10-byte copy of the header; count it only
            // when it is really there, so a stray flag costs no audio.
            uint8_t foot[3];
            if ((b[5] & 0x10) && read_at(src, pos + tag, foot, 3, size) && starts(foot, "3DI")) tag += 10;
            r.spans.push_back({TagSpan::Id3v2, pos, tag});
            pos += tag;
            r.id3v2_count++;
            uint64_t after = skip_zeros(src, pos, size);
            uint8_t next[3];
            if (after != pos && read_at(src, after, next, 3, size) && starts(next, "ID3")) pos = after;
            continue;
        }
        if (!read_at(src, pos, b, 32, size) || !starts(b, "APETAGEX")) break;
        uint32_t ape_size = le32(b + 12), flags = le32(b + 20);
        // Bit 29: this block is the header; the size counts the items and the footer.
        if (!(flags & (1u << 29)) || ape_size < 32 || uint64_t(ape_size) + 32 > size - pos) break;
        r.spans.push_back({TagSpan::Ape, pos, uint64_t(ape_size) + 32});
        pos += uint64_t(ape_size) + 32;
        r.ape = true;
    }
    r.begin = pos;

    // End: ID3v1 (and its extended block), APEv2, Lyrics3 v1/v2 and an appended ID3v2,
    // in any order, each taken off as long as one is found.
    uint64_t end = size;
    for (int n = 0; n < kMaxTags && end > r.begin; n++) {
        uint64_t avail = end - r.begin;
        if (avail >= 128 && read_at(src, end - 128, b, 4, end) && starts(b, "TAG")) {
            end -= 128;
            r.id3v1 = true;
            r.spans.push_back({TagSpan::Id3v1, end, 128});
            if (end - r.begin >= 227 && read_at(src, end - 227, b, 4, end) && starts(b, "TAG+")) end -= 227;
            continue;
        }
        if (avail >= 32 && read_at(src, end - 32, b, 32, end) && starts(b, "APETAGEX")) {
            uint32_t ape_size = le32(b + 12), flags = le32(b + 20);
            uint64_t total = uint64_t(ape_size) + ((flags & (1u << 31)) ? 32 : 0);
            if (ape_size >= 32 && total <= avail) {
                end -= total;
                r.spans.push_back({TagSpan::Ape, end, total});
                r.ape = true;
                continue;
            }
        }
        if (avail >= 15 && read_at(src, end - 15, b, 15, end) && std::memcmp(b + 6, "LYRICS200", 9) == 0) {
            uint64_t body = 0;
            bool digits = true;
            for (int i = 0; i < 6; i++) {
                if (b[i] < '0' || b[i] > '9') digits = false;
                body = body * 10 + uint64_t(b[i] - '0');
            }
            uint8_t begin_mark[11];
            if (digits && body >= 11 && body + 15 <= avail && read_at(src, end - 15 - body, begin_mark, 11, end) &&
                std::memcmp(begin_mark, "LYRICSBEGIN", 11) == 0) {
                end -= body + 15;
                r.lyrics3 = true;
                r.spans.push_back({TagSpan::Lyrics3, end, body + 15});
                continue;
            }
        }
        if (avail >= 20 && read_at(src, end - 9, b, 9, end) && std::memcmp(b, "LYRICSEND", 9) == 0) {
            uint64_t span = avail - 9 < kLyrics3v1MaxBody + 11 ? avail - 9 : kLyrics3v1MaxBody + 11;
            uint8_t buf[kLyrics3v1MaxBody + 11];
            uint64_t from = end - 9 - span;
            if (read_at(src, from, buf, size_t(span), end)) {
                uint64_t found = UINT64_MAX;
                for (uint64_t i = 0; i + 11 <= span; i++)
                    if (std::memcmp(buf + i, "LYRICSBEGIN", 11) == 0) {
                        found = from + i;
                        break;
                    }
                if (found != UINT64_MAX) {
                    r.spans.push_back({TagSpan::Lyrics3, found, end - found});
                    end = found;
                    r.lyrics3 = true;
                    continue;
                }
            }
        }
        if (avail >= 20 && read_at(src, end - 10, b, 10, end) && starts(b, "3DI") && id3v2_fields_ok(b)) {
            uint64_t total = 20 + uint64_t(id3v2_syncsafe(b + 6));
            uint8_t head[10];
            if (total <= avail && read_at(src, end - total, head, 10, end) && id3v2_tag_size(head)) {
                end -= total;
                r.id3v2_footer_tag = true;
                r.spans.push_back({TagSpan::Id3v2Appended, end, total});
                continue;
            }
        }
        break;
    }
    r.end = end;
    return r;
}

void read_tags(Source &src, const AudioRange &range, TagList &out) {
    // The end is searched backwards: the spans found there come last tag first. Tags of
    // one kind are taken in the file's order.
    std::vector<TagSpan> spans = range.spans;
    std::stable_sort(spans.begin(), spans.end(), [](const TagSpan &a, const TagSpan &b) {
        return a.kind != b.kind ? a.kind < b.kind : a.offset < b.offset;
    });
    for (const TagSpan &s : spans) {
        switch (s.kind) {
        case TagSpan::Id3v2:
        case TagSpan::Id3v2Appended: read_id3v2(src, s.offset, s.size, out); break;
        case TagSpan::Ape: read_ape(src, s.offset, s.size, out); break;
        case TagSpan::Lyrics3: read_lyrics3(src, s.offset, s.size, out); break;
        case TagSpan::Id3v1: read_id3v1(src, s.offset, out); break;
        }
    }
}

}  // namespace mpeg
}  // namespace sarvel
