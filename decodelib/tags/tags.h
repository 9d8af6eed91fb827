// Metadata tags of an open stream: what the containers and tag formats say about the
// audio (title, artist, ReplayGain, a cover picture), gathered once at open and handed
// out through BASS_ChannelGetTag.
//
// Keys are the common names of decoder_api.h (TITLE, ARTIST, ...), upper-case ASCII,
// whatever format a value came from; a field without a common name keeps a name of its
// format (an ID3v2 frame id, a TXXX description, an APE or Vorbis key upper-cased, a
// RIFF INFO chunk id). Text is UTF-8. A field with several values becomes one item per
// value, in the file's order.
//
// Order is preference: each container adds its tags best first, so that the first item
// of a key is the value a player should show (in an MPEG file ID3v2, then APEv2, then
// Lyrics3, then ID3v1).
#ifndef SARVEL_DECODELIB_TAGS_TAGS_H
#define SARVEL_DECODELIB_TAGS_TAGS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sarvel {

// Where an item came from: the BASS_TAGFROM_* values of decoder_api.h.
enum class TagOrigin : uint32_t {
    Id3v2 = 1,
    Id3v1 = 2,
    Ape = 3,
    Lyrics3 = 4,
    Vorbis = 5,
    RiffInfo = 6,
    Aiff = 7,
};

struct TagItem {
    std::string key;    // common name, or the format's own
    std::string value;  // UTF-8 text, or a picture's bytes
    std::string mime;   // a picture's MIME type; empty for text
    bool picture = false;
    TagOrigin origin = TagOrigin::Id3v2;
};

class TagList {
public:
    // Every parser adds through these two. Text is cut at its first NUL and trailing
    // NULs and spaces are dropped; an empty value is not kept. Text that is not valid
    // UTF-8 has each bad byte replaced by U+FFFD, so callers always get UTF-8.
    void add_text(TagOrigin origin, const std::string &key, const std::string &utf8);
    void add_picture(TagOrigin origin, const std::string &mime, std::string bytes);

    // Moves every item of other to the end of this list (a container holding another's
    // stream: MPEG audio inside WAV keeps the WAV chunks' tags first).
    void append(TagList &&other);

    const std::vector<TagItem> &items() const { return items_; }
    bool empty() const { return items_.empty(); }

    // Bytes held by the items (values, keys and each item's record); no item is added
    // that would pass kMaxBytes, so that a file of many tags costs bounded memory
    // whatever it claims.
    size_t bytes() const { return bytes_; }
    static constexpr size_t kMaxBytes = size_t(64) << 20;

private:
    static size_t cost(size_t key, size_t value);

    std::vector<TagItem> items_;
    size_t bytes_ = 0;
};

// Replaces each byte of s that is not part of a well-formed UTF-8 sequence (overlong
// forms, surrogates and values past U+10FFFF included) by U+FFFD.
std::string sanitize_utf8(const std::string &s);

// Latin-1 (ISO-8859-1) bytes to UTF-8: ID3v1, ID3v2 encoding 0, Lyrics3, RIFF INFO and
// AIFF text, which carry no encoding of their own.
std::string latin1_to_utf8(const uint8_t *p, size_t n);

}  // namespace sarvel

#endif
