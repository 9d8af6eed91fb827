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
// Order is preference: each container adds its tags best first, so that the first tag
// holding a key gives the value a player should show (in an MPEG file ID3v2, then APEv2,
// then Lyrics3, then ID3v1). Each item carries the number of the tag it came from, so
// that several values of one field within a tag can be told from the same field of two
// tags.
//
// Tags never cost playback: every reader runs through TagList::read_tag, which keeps
// what a tag gave up to a failure and lets no exception out.
#ifndef SARVEL_DECODELIB_TAGS_TAG_LIST_H
#define SARVEL_DECODELIB_TAGS_TAG_LIST_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "core/unexpected.h"
#include "decoder_api.h"

namespace sarvel {

// Where an item came from, as BASS_TAG.origin says it.
enum class TagOrigin : uint32_t {
    Id3v2 = BASS_TAGFROM_ID3V2,
    Id3v1 = BASS_TAGFROM_ID3V1,
    Ape = BASS_TAGFROM_APE,
    Lyrics3 = BASS_TAGFROM_LYRICS3,
    Vorbis = BASS_TAGFROM_VORBIS,
    RiffInfo = BASS_TAGFROM_RIFF,
    Aiff = BASS_TAGFROM_AIFF,
};

struct TagItem {
    std::string key;    // common name, or the format's own
    std::string value;  // UTF-8 text, or a picture's bytes
    std::string mime;   // a picture's MIME type; empty for text
    bool picture = false;
    TagOrigin origin = TagOrigin::Id3v2;
    uint32_t tag = 0;  // the tag it came from: 0 for the first, counting up in list order
};

class TagList {
public:
    // Reads one tag: fn adds its items, which get a tag number of their own. A tag that
    // runs out of memory keeps what it added before; any other exception is a fault of
    // the reader (unexpected_exception) and ends that tag alone.
    template <class Fn>
    void read_tag(Fn fn) {
        begin_tag();
        try {
            fn();
        } catch (const std::bad_alloc &) {
        } catch (...) {
            unexpected_exception("a tag reader");
        }
    }

    // Every parser adds through these two. Text is cut at its first NUL and trailing
    // NULs and spaces are dropped; an empty value is not kept. Text that is not valid
    // UTF-8 has each bad byte replaced by U+FFFD, so callers always get UTF-8.
    void add_text(TagOrigin origin, const std::string &key, const std::string &utf8);
    void add_picture(TagOrigin origin, const std::string &mime, std::string bytes);

    // Moves every item of other to the end of this list, as tags after this list's own
    // (a container holding another's stream: MPEG audio inside WAV keeps the WAV chunks'
    // tags first).
    void append(TagList &&other);

    const std::vector<TagItem> &items() const { return items_; }
    bool empty() const { return items_.empty(); }

    // Bytes held by the items (keys, values, MIME types and each item's record); no item is added
    // that would pass kMaxBytes, so that a file of many tags costs bounded memory
    // whatever it claims.
    size_t bytes() const { return bytes_; }
    static constexpr size_t kMaxBytes = size_t(64) << 20;

private:
    // Items added from here on belong to a new tag.
    void begin_tag();
    static size_t cost(size_t text);
    static size_t cost(const TagItem &item);
    void push(TagItem item);

    std::vector<TagItem> items_;
    size_t bytes_ = 0;
    uint32_t tag_ = 0;  // the number the next item gets
};

// Replaces each byte of s that is not part of a well-formed UTF-8 sequence (overlong
// forms, surrogates and values past U+10FFFF included) by U+FFFD.
std::string sanitize_utf8(const std::string &s);

// Latin-1 (ISO-8859-1) bytes to UTF-8: ID3v1, ID3v2 encoding 0, Lyrics3, RIFF INFO and
// AIFF text, which carry no encoding of their own.
std::string latin1_to_utf8(const uint8_t *p, size_t n);

// ASCII letters of s in upper or lower case; every other byte as it is. Keys of every
// format are case-insensitive ASCII, and so are MIME types and file extensions.
std::string upper_ascii(std::string s);
std::string lower_ascii(std::string s);

// The MIME type of an image from its first bytes (JPEG, PNG, GIF), or empty.
std::string sniff_image_mime(const uint8_t *p, size_t n);

}  // namespace sarvel

#endif
