/*
 * Turns a fixed 128-byte block into tag entries. The block is read once into a stack buffer, its
 * text fields pass through one helper that finds their end and converts them to UTF-8, and the
 * track and genre bytes are taken as numbers. The genre table is indexed directly by number, so
 * its order is part of the format. The ID3v2 reader looks names up in it too, for genres given as
 * numbers.
 */
#include "tags/id3v1.h"

#include <cstring>
#include <string>

namespace sarvel {

namespace {

// 0..79 are the original list, 80..191 the additions that taggers agreed on later. The
// original's misspelt "Psychadelic" (67) is given as it is meant.
const char *const kGenres[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel",
    "Noise", "Alternative Rock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    // 80
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebop", "Latin", "Revival", "Celtic",
    "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock",
    "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A Cappella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore",
    "Terror", "Indie", "BritPop", "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Thrash Metal",
    "Anime", "JPop", "Synthpop",
    // 148
    "Abstract", "Art Rock", "Baroque", "Bhangra", "Big Beat", "Breakbeat", "Chillout", "Downtempo", "Dub", "EBM",
    "Eclectic", "Electro", "Electroclash", "Emo", "Experimental", "Garage", "Global", "IDM", "Illbient",
    "Industro-Goth", "Jam Band", "Krautrock", "Leftfield", "Lounge", "Math Rock", "New Romantic", "Nu-Breakz",
    "Post-Punk", "Post-Rock", "Psytrance", "Shoegaze", "Space Rock", "Trop Rock", "World Music", "Neoclassical",
    "Audiobook", "Audio Theatre", "Neue Deutsche Welle", "Podcast", "Indie Rock", "G-Funk", "Dubstep",
    "Garage Rock", "Psybient",
};
// A forgotten comma would join two neighbouring names into one string and shift every later genre
// down by one; the count catches that, though not two names swapped.
static_assert(sizeof kGenres / sizeof kGenres[0] == 192, "genre table");

// n is the field's full width. A value that fills it has no terminator, so the bound is tested
// before the byte.
void field(TagList &out, const char *key, const uint8_t *p, size_t n) {
    // Fields are padded with NULs or spaces; add_text drops both.
    size_t len = 0;
    while (len < n && p[len]) len++;
    out.add_text(TagOrigin::Id3v1, key, latin1_to_utf8(p, len));
}

}  // namespace

// Numbers from 192 up give null, so callers test the result before using it.
const char *id3v1_genre(unsigned n) { return n < sizeof kGenres / sizeof kGenres[0] ? kGenres[n] : nullptr; }

void read_id3v1(Source &src, uint64_t offset, TagList &out) {
    out.read_tag([&] {
        uint8_t b[128];
        // The read is tested first because b is uninitialised until it succeeds.
        if (!read_exact(src, offset, b, sizeof b) || std::memcmp(b, "TAG", 3) != 0) return;
        // The offsets follow from the widths: 3 + 30 = 33, 63, 93, then 4 for the year gives 97,
        // and 30 more ends at the genre byte, 127.
        field(out, "TITLE", b + 3, 30);
        field(out, "ARTIST", b + 33, 30);
        field(out, "ALBUM", b + 63, 30);
        field(out, "DATE", b + 93, 4);
        // 1.1: a zero byte before the comment's last one makes that one the track number.
        const bool v11 = b[125] == 0 && b[126] != 0;
        // With a track number the comment is bytes 97 to 124; if 125 and 126 are both zero, it
        // keeps all 30 and no track is added.
        field(out, "COMMENT", b + 97, v11 ? 28 : 30);
        // The byte is a binary number, not a digit: 0x0C becomes "12".
        if (v11) out.add_text(TagOrigin::Id3v1, "TRACKNUMBER", std::to_string(b[126]));
        // 17 gives "Rock"; 0 is a real genre, "Blues", not a mark for none.
        if (const char *g = id3v1_genre(b[127])) out.add_text(TagOrigin::Id3v1, "GENRE", g);
    });
}

}  // namespace sarvel
