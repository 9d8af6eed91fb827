/*
 * Builds damaged audio files for the decoder tests, each from an intact base file that
 * command-line encoders make once and leave in a folder. Bases::get runs the command for a kind,
 * reads the result, lets a parse function record where its chunks, frames or pages start, and
 * keeps that Base for later calls. A row of the table names a base, the expected outcome and a
 * small recipe; make_row hands the recipe a copy of the base's bytes to edit, with the recorded
 * offsets to find its place. The recipe also lowers or raises the bound on decodable frames where
 * the damage changes it. The recipes rest on the exact layout the encoder commands produce, so a
 * command, its parser and its rows have to change together.
 */
#include "bad_inputs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "decoder_api.h"

namespace badinput {

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Bytes ----------------------------------------------------------------------------

void le16(Bytes &b, size_t at, uint16_t v) {
    // Low byte first: 0x1234 is stored as 34 12. The access goes through at(), here and in the
    // other integer helpers, so an offset outside the file throws std::out_of_range instead of
    // writing over other memory.
    b.at(at) = uint8_t(v), b.at(at + 1) = uint8_t(v >> 8);
}
void le32(Bytes &b, size_t at, uint32_t v) {
    // Byte i takes bits 8*i to 8*i+7, so 0x7FFFFFF0 is stored as F0 FF FF 7F.
    for (int i = 0; i < 4; i++) b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
}
void be16(Bytes &b, size_t at, uint16_t v) {
    b.at(at) = uint8_t(v >> 8), b.at(at + 1) = uint8_t(v);
}
void be32(Bytes &b, size_t at, uint32_t v) {
    // The shifts run 24, 16, 8, 0, so the highest byte comes first, as AIFF chunks and the MP3
    // Info frame store their numbers.
    for (int i = 0; i < 4; i++) b.at(at + size_t(i)) = uint8_t(v >> (24 - 8 * i));
}
uint32_t get_le32(const Bytes &b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}
uint32_t get_be32(const Bytes &b, size_t at) {
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}
// The length is passed because the literals given here contain zero bytes, at which a strlen would
// stop. It has to match the literal's byte count, or bytes are dropped or read past its end.
void append(Bytes &b, const char *s, size_t n) { b.insert(b.end(), s, s + n); }
void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// Returns a copy and leaves b whole, so a recipe can cut the base's bytes and still use every
// offset recorded for them. An n beyond the end gives the whole file.
Bytes cut(const Bytes &b, size_t n) { return Bytes(b.begin(), b.begin() + long(std::min(n, b.size()))); }

// The same bytes on every run (xorshift32).
Bytes garbage(size_t n, uint32_t seed) {
    Bytes out(n);
    for (uint8_t &x : out) {
        // A seed of 0 would stay 0 through every shift and give only zero bytes, so callers pass a
        // nonzero one.
        seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
        x = uint8_t(seed >> 24);
    }
    return out;
}

// ---- Ogg pages ------------------------------------------------------------------------

uint32_t ogg_crc(const uint8_t *p, size_t n) {
    // The CRC of an Ogg page: highest bit first, starting from 0, with no final inversion. The
    // common zlib CRC-32 uses the same polynomial but reflects the bits and inverts, so it cannot
    // stand in here.
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= uint32_t(p[i]) << 24;
        for (int k = 0; k < 8; k++) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}
// Offset just past the page at `page`. Byte 26 counts the lacing values that follow the 27-byte
// header, and their sum is the body's length: two values, 255 and 10, end the page at 27 + 2 + 265
// = 294 bytes from its start.
size_t page_end(const Bytes &b, size_t page) {
    const size_t nseg = b.at(page + 26);
    size_t end = page + 27 + nseg;
    for (size_t i = 0; i < nseg; i++) end += b.at(page + 27 + i);
    return end;
}
size_t page_body(const Bytes &b, size_t page) { return page + 27 + b.at(page + 26); }
// The checksum covers the whole page with its own field taken as zero, hence the clearing first.
// Call it after every other change to the page: the segment count and lacing values decide how far
// the sum reaches. Without it a changed header would be judged by its bad checksum and not by the
// field the row is about.
void fix_crc(Bytes &b, size_t page) {
    le32(b, page + 22, 0);
    le32(b, page + 22, ogg_crc(&b[page], page_end(b, page) - page));
}

// ---- Base files -----------------------------------------------------------------------

// FNV-1a: a base file's name carries the hash of the command that made it, so that a
// folder left by an earlier run never serves a file made another way.
std::string hash_of(const std::string &s) {
    uint32_t h = 2166136261u;
    for (char c : s) h = (h ^ uint8_t(c)) * 16777619u;
    // Eight hex digits and the terminating zero.
    char out[9];
    std::snprintf(out, sizeof out, "%08x", h);
    return out;
}

bool exists(const std::string &path) { return std::ifstream(path).good(); }

Bytes read_all(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Makes dir/stem-HASH.ext with cmd (whose $OUT names the file to write), unless it is
// there. Made under a name of this process and renamed, so that test processes that
// run at once never read a half-written file.
std::string made(const std::string &dir, const std::string &stem, const std::string &ext, const std::string &cmd,
                 std::string *error) {
    const std::string name = stem + "-" + hash_of(cmd) + "." + ext;
    const std::string path = dir + "/" + name;
    // An existing file is taken as it is, since its name already fixes the command that made it.
    // Changing any command in Bases::get therefore gives a new name and a new file, and the old
    // one stays behind unused.
    if (exists(path)) return path;
    // The extension is repeated at the end because sox and ffmpeg choose the output format by it
    // when no option says so.
    const std::string tmp = name + ".part" + std::to_string(getpid()) + "." + ext;
    std::string full = cmd;
    // Replaces each $OUT with the quoted temporary name. That name contains no $OUT itself, so the
    // search runs out.
    for (size_t p; (p = full.find("$OUT")) != std::string::npos;) full.replace(p, 4, "'" + tmp + "'");
    // The command runs inside dir, so the temporary name and the final one are in the same folder
    // and mv is a plain rename, which readers see either not at all or complete. The braces put
    // the redirections on the whole command, and the && chain renames only after it succeeded.
    // Standard input is /dev/null so that no tool waits for the terminal.
    const std::string line = "mkdir -p '" + dir + "' && cd '" + dir + "' && { " + full + "; } >/dev/null 2>&1 </dev/null && mv -f '" +
                             tmp + "' '" + name + "'";
    if (std::system(line.c_str()) != 0 || !exists(path)) {
        *error = "command failed: " + cmd;
        return "";
    }
    return path;
}

// Chunks of a RIFF (little-endian sizes) or IFF (big-endian) file, from offset 12.
void find_chunks(Base &b, bool big, const char *fmt_id, const char *data_id) {
    const Bytes &v = b.bytes;
    // Each chunk is a 4-byte id, a 4-byte size and the body, with a pad byte after an odd size:
    // size 16 moves on by 24, size 5 by 8 + 5 + 1 = 14. The offsets kept are those of the chunk
    // header, so the body is 8 further on. As the walk starts at 12, an offset of 0 can mean that
    // the chunk was not found.
    for (size_t p = 12; p + 8 <= v.size();) {
        const uint32_t size = big ? get_be32(v, p + 4) : get_le32(v, p + 4);
        if (!std::memcmp(&v[p], fmt_id, 4)) b.fmt = p;
        if (!std::memcmp(&v[p], data_id, 4)) b.data = p;
        p += 8 + size + (size & 1);
    }
}

bool parse_wav(Base &b) {
    find_chunks(b, false, "fmt ", "data");
    if (!b.fmt || !b.data) return false;
    // Block align, at bytes 12 and 13 of the fmt body: the size of one frame over all channels.
    // For 16-bit stereo it is 4, so the 16000 data bytes of half a second at 8000 Hz make 4000
    // frames.
    b.block = b.bytes[b.fmt + 8 + 12] | b.bytes[b.fmt + 8 + 13] << 8;
    b.samples = b.data + 8;
    b.frames = get_le32(b.bytes, b.data + 4) / b.block;
    return b.block != 0;
}

// Serves AIFF and AIFC alike, as both begin COMM with the channels (body bytes 0 and 1), the frame
// count (2 to 5) and the bits per sample (6 and 7); the compression type of AIFC comes after the
// rate and is not read.
bool parse_aiff(Base &b) {
    find_chunks(b, true, "COMM", "SSND");
    if (!b.fmt || !b.data) return false;
    const unsigned chans = b.bytes[b.fmt + 8] << 8 | b.bytes[b.fmt + 9];
    const unsigned bits = b.bytes[b.fmt + 14] << 8 | b.bytes[b.fmt + 15];
    // Bits are rounded up to whole bytes per sample, as AIFF stores them: 12 or 16 bits both take
    // 2 bytes.
    b.block = chans * ((bits + 7) / 8);
    // SSND's body opens with two 4-byte fields, offset and block size, before the samples. Header
    // and fields make the 16, and the offset field moves the samples further on. The chunk size
    // counts the two fields, which is why the next line takes 8 off: 16008 bytes hold 16000 of
    // samples.
    b.samples = b.data + 16 + get_be32(b.bytes, b.data + 8);
    b.frames = (get_be32(b.bytes, b.data + 4) - 8) / b.block;
    return b.block != 0;
}

// MPEG-1 layer II and III frames (what twolame and lame make of a 44.1 kHz file).
bool parse_mpeg(Base &b) {
    // The first row is layer II and the second layer III, indexed by the header's 4-bit bitrate
    // index. The zeros at index 0 (free format) and 15 (forbidden) end the walk below, as neither
    // gives a frame length.
    static const int kKbps[2][16] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
                                     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
    static const int kRates[4] = {44100, 48000, 32000, 0};
    const Bytes &v = b.bytes;
    for (size_t p = 0; p + 4 <= v.size();) {
        // The two layer bits count backwards: 2 is layer II and 1 is layer III. The mask on the
        // same byte asks for the last sync bits and for both version bits set, which means MPEG-1;
        // other versions have other tables and frame sizes.
        const int layer = 4 - (v[p + 1] >> 1 & 3);
        if (v[p] != 0xFF || (v[p + 1] & 0xF8) != 0xF8 || (layer != 2 && layer != 3)) break;
        const int kbps = kKbps[layer - 2][v[p + 2] >> 4], rate = kRates[v[p + 2] >> 2 & 3];
        if (!kbps || !rate) break;
        // A frame lasts 1152 samples, which is 144000 * kbps / rate bytes rounded down, and one
        // more when the padding bit is set. At 128 kbit/s and 44100 Hz that is 417 or 418 bytes,
        // at 192 kbit/s 626 or 627.
        const size_t len = size_t(144000 * kbps / rate + (v[p + 2] >> 1 & 1));
        // A frame that runs past the end is not listed, so each recorded unit is complete in the
        // base file.
        if (p + len > v.size()) break;
        b.units.push_back(p);
        p += len;
    }
    // The rows index several units past the first audio one and need neighbours around the middle
    // one; with fewer units they would read outside the list. The code below also takes units[1]
    // as the end of the first frame.
    if (b.units.size() < 8) return false;
    b.spf = 1152;
    // lame's information frame: "Xing" or "Info" after the side information.
    const Bytes first(v.begin(), v.begin() + long(b.units[1]));
    const std::string s(first.begin(), first.end());
    // b.audio is the index of the first unit that carries sound. An information frame is shaped
    // like any other frame but holds no audio, so it is skipped and left out of the frame count.
    b.audio = s.find("Info") != std::string::npos || s.find("Xing") != std::string::npos ? 1 : 0;
    b.frames = uint64_t(b.units.size() - b.audio) * uint64_t(b.spf);
    return true;
}

bool parse_ogg(Base &b) {
    const Bytes &v = b.bytes;
    for (size_t p = 0; p + 27 <= v.size() && !std::memcmp(&v[p], "OggS", 4);) {
        const size_t end = page_end(v, p);
        // A page whose lacing values promise more than the file holds means the base file itself
        // is incomplete.
        if (end > v.size()) return false;
        int64_t g = 0;
        // The granule position is a little-endian 64-bit number at byte 6 of the page, so the loop
        // goes from its top byte down. It tells how many frames the stream has reached at the end
        // of that page.
        for (int i = 7; i >= 0; i--) g = g << 8 | v[p + 6 + size_t(i)];
        b.units.push_back(p);
        b.granules.push_back(g);
        p = end;
    }
    // Header pages have granule 0.
    while (b.audio < b.units.size() && b.granules[b.audio] == 0) b.audio++;
    // The rows expect the identification header alone on page 0 and another header page at 1. Six
    // audio pages leave at least one on either side of the middle page, so granules[k - 1] and
    // units[k + 1] exist and belong to audio.
    if (b.audio < 2 || b.units.size() - b.audio < 6) return false;
    // The last page's granule is the stream's length. In Opus it also counts the pre-skip, which a
    // decoder drops, so there it is an upper bound and not the exact count.
    b.frames = uint64_t(b.granules.back());
    return true;
}

// ---- Rows -----------------------------------------------------------------------------

// The Info frame's frame count (flags bit 0), and its byte count when flagged (bit 1).
// FLAC: the frames after the metadata blocks, each found by its sync code and a header
// whose CRC-8 holds and whose frame number is the next one (flac -b 1152 numbers frames
// in one or two bytes).
bool parse_flac(Base &b) {
    const Bytes &v = b.bytes;
    // The marker, one block header and the 34 bytes of STREAMINFO: 4 + 4 + 34 = 42.
    if (v.size() < 42 || std::memcmp(v.data(), "fLaC", 4) != 0) return false;
    size_t p = 4;
    for (bool last = false; !last && p + 4 <= v.size();) {
        // The top bit of a block's first byte marks the last metadata block; the next three bytes
        // are the body's length, big-endian. After the loop p is at the first audio frame.
        last = v[p] & 0x80;
        p += 4 + (size_t(v[p + 1]) << 16 | size_t(v[p + 2]) << 8 | v[p + 3]);
    }
    // Goes byte by byte, since a FLAC frame header does not give the frame's length. n is the
    // number the next frame must carry, which keeps a chance sync code inside compressed data from
    // being taken for a frame.
    for (uint32_t n = 0; p + 8 <= v.size(); p++) {
        if (v[p] != 0xFF || v[p + 1] != 0xF8) continue;
        const size_t len = n < 0x80 ? 5 : 6;
        // The frame number is coded like UTF-8: one byte below 128, two from there on. Frame 130
        // is C2 82, from 0xC0 | 130 >> 6 and 0x80 | (130 & 0x3F). Two bytes reach 2047, and ten
        // seconds at 1152 samples a frame need fewer than 400.
        if (len == 5 ? v[p + 4] != n : (v[p + 4] != (0xC0 | n >> 6) || v[p + 5] != (0x80 | (n & 0x3F)))) continue;
        uint8_t crc = 0;
        for (size_t i = 0; i < len; i++) {
            crc ^= v[p + i];
            for (int k = 0; k < 8; k++) crc = uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
        }
        // The CRC-8 is looked for straight after the frame number, where it stands when the header
        // gives block size and rate by their codes alone, as 1152 and 44100 Hz do.
        if (crc != v[p + len]) continue;
        b.units.push_back(p);
        n++;
    }
    if (b.units.size() < 8) return false;
    b.spf = 1152;
    // STREAMINFO's total sample count has 36 bits: the low half of body byte 13 and the four bytes
    // after it. The body starts at 8, behind the marker and the block header.
    b.frames = uint64_t(v[8 + 13] & 0x0F) << 32 | uint64_t(get_be32(v, 8 + 14));
    return true;
}

// Searches only the first frame, so the base's first frame must be the information frame. The
// flags come 4 bytes after the id, the frame count 8 and the byte count 12. The byte count follows
// the frame count only roughly: any nonzero count makes it 2^32-1, and 0 makes it 0.
void set_info_counts(Bytes &v, const Base &b, uint32_t frames) {
    const std::string s(v.begin(), v.begin() + long(b.units[1]));
    size_t at = s.find("Info");
    if (at == std::string::npos) at = s.find("Xing");
    const uint32_t flags = get_be32(v, at + 4);
    if (flags & 1) be32(v, at + 8, frames);
    if (flags & 2) be32(v, at + 12, frames ? 0xFFFFFFFFu : 0);
}

// Every frame header's third byte OR-ed with bits (rate index, bitrate index).
void mark_headers(Bytes &v, const Base &b, uint8_t bits) {
    // The third byte holds the bitrate index in its upper half and the rate index in bits 2 and 3.
    // OR can only set bits, which is enough because both forbidden values are all ones: 0xF0 gives
    // bitrate index 15, 0x0C gives rate index 3. units includes the Info frame, so that is marked
    // too.
    for (size_t p : b.units) v[p + 2] |= bits;
}

// An ID3v2.4 tag with one title frame, padded with zeros to 10 + body bytes.
Bytes id3v2_tag(uint32_t size_field, size_t body) {
    Bytes t;
    append(t, "ID3\x04\x00\x00", 6);
    t.resize(10);
    // The size is stored with 7 bits to a byte and the top bits clear: 100 becomes 00 00 00 64,
    // and 0x0FFFFFFF becomes 7F 7F 7F 7F. It is written as given and need not match body, which
    // lets a row claim more than is there.
    for (int i = 0; i < 4; i++) t[6 + size_t(i)] = uint8_t(size_field >> (21 - 7 * i) & 0x7F);
    append(t, "TIT2\x00\x00\x00\x06\x00\x00\x03title", 16);
    // Pads or cuts to the length asked for. With a body of 100 the title frame is followed by 84
    // zeros; with a body of 0 the frame is cut off again and only the 10-byte header remains.
    t.resize(10 + body);
    return t;
}

// Read errors: the file loses its bytes from a point on once open. It then holds the
// frames before that point only; what a decoder made of bytes it could not read would be
// made up.
void lose_samples_from(const Base &b, size_t bytes, Made *m) {
    m->shrink_to = b.samples + bytes;
    // Only whole frames count: at 4 bytes a frame, 8002 bytes leave 2000 frames, and the last 2
    // bytes belong to a frame that is lost.
    m->max_frames = bytes / b.block;
}
void lose_frames_from(const Base &b, size_t frame, size_t bytes, Made *m) {
    m->shrink_to = b.units[frame] + bytes;
    // The frame in which the loss begins is not counted, and neither is an information frame,
    // since the count starts at b.audio.
    m->max_frames = (frame - b.audio) * uint64_t(b.spf);
}
void lose_pages_from(const Base &b, size_t page, size_t bytes, Made *m) {
    m->shrink_to = b.units[page] + bytes;
    // The page that loses its bytes cannot be completed, so the stream reaches only what the page
    // before it had reached. The page must not be the first.
    m->max_frames = uint64_t(b.granules[page - 1]);
}

// Counted over the audio units only: with 2 header pages and 10 audio pages this is index 2 + 5 =
// 7, and two_thirds gives 2 + 20 / 3 = 8.
size_t middle(const Base &b) { return b.audio + (b.units.size() - b.audio) / 2; }
size_t two_thirds(const Base &b) { return b.audio + 2 * (b.units.size() - b.audio) / 3; }

// The comment packet starts page 1's body; the setup packet follows it there.
size_t comment_at(const Base &b) { return page_body(b.bytes, b.units[1]); }
size_t setup_at(const Base &b) {
    const Bytes &v = b.bytes;
    size_t len = 0;
    for (size_t i = 0;; i++) {
        // A packet is cut into pieces of 255 bytes, and the first lacing value below 255 ends it:
        // values 255 and 40 mean a comment packet of 295 bytes. This holds only while that packet
        // ends on page 1, as the base files have it.
        const uint8_t lace = v.at(b.units[1] + 27 + i);
        len += lace;
        if (lace < 255) break;
    }
    return comment_at(b) + len;
}

using K = Kind;
using O = Outcome;

// Function-local, so that the table exists before any test registration asks for it.
const std::vector<Row> &table() {
    // A recipe receives the base by const reference and, in m, a copy of its bytes with both frame
    // counts set to the base's. It takes offsets from b, whose bytes stay unchanged, and sets
    // max_frames only when the damage alters what can be decoded. Rows that leave it alone still
    // expect no more than the base's own length.
    static const std::vector<Row> kRows = {
    {"any", "empty", "a file of no bytes", K::kNone, O::kRefused, BASS_ERROR_FILEFORM,
     [](const Base &, Made *m) { m->bytes.clear(); }},

    // WAV: sox, 8000 Hz, stereo, 16 bits, 0.5 s (4000 frames).
    {"wav", "wav_header_only", "the header and the data chunk's header, no samples", K::kWav, O::kEnds,
     BASS_ERROR_ENDED, [](const Base &b, Made *m) { m->bytes = cut(b.bytes, b.samples); }},
    {"wav", "wav_cut_in_fmt", "cut 10 bytes into the fmt chunk's body", K::kWav, O::kRefused, BASS_ERROR_FORMAT,
     [](const Base &b, Made *m) { m->bytes = cut(b.bytes, b.fmt + 18); }},
    {"wav", "wav_cut_mid_data", "cut 6001 bytes into the samples, inside a frame; seeks past the cut", K::kWav,
     O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         // 6001 bytes are 1500 whole frames of 4 bytes and one byte of the next, so the cut tests
         // both the early end and the incomplete frame.
         m->bytes = cut(b.bytes, b.samples + 6001);
         m->max_frames = 6001 / b.block;
     }},
    {"wav", "wav_fmt_size_past_end", "fmt chunk size 0x7FFFFFF0", K::kWav, O::kRefused, BASS_ERROR_FORMAT,
     [](const Base &b, Made *m) { le32(m->bytes, b.fmt + 4, 0x7FFFFFF0u); }},
    {"wav", "wav_data_size_past_end", "data chunk size 0x7FFFFFF0", K::kWav, O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) { le32(m->bytes, b.data + 4, 0x7FFFFFF0u); }},
    {"wav", "wav_rf64_data_2_62", "RF64 whose ds64 chunk gives a data size of 2^62 bytes", K::kWav, O::kEnds,
     BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         Bytes v;
         // RF64 keeps its real sizes in the ds64 chunk and writes FF FF FF FF in the old 32-bit
         // fields. These 20 bytes are the 12-byte file header and ds64's own header, with a body
         // size of 0x1C = 28.
         append(v, "RF64\xFF\xFF\xFF\xFFWAVEds64\x1C\x00\x00\x00", 20);
         v.resize(20 + 28);
         // The data size is the second 64-bit field of the body, so byte 15 is its top byte: 0x40
         // shifted up by 56 bits is 2^62. The file still has just the base's samples, so
         // max_frames stays.
         v[20 + 15] = 0x40;  // data size, bytes 8..15 of the body: 2^62
         const uint32_t fmt_size = get_le32(b.bytes, b.fmt + 4);
         v.insert(v.end(), b.bytes.begin() + long(b.fmt), b.bytes.begin() + long(b.fmt + 8 + fmt_size));
         append(v, "data\xFF\xFF\xFF\xFF", 8);
         v.insert(v.end(), b.bytes.begin() + long(b.samples), b.bytes.end());
         m->bytes = v;
     }},
    {"wav", "wav_channels_0", "fmt channels 0", K::kWav, O::kRefused, BASS_ERROR_FORMAT,
     [](const Base &b, Made *m) { le16(m->bytes, b.fmt + 10, 0); }},
    {"wav", "wav_rate_0", "fmt sample rate 0", K::kWav, O::kRefused, BASS_ERROR_FORMAT,
     [](const Base &b, Made *m) { le32(m->bytes, b.fmt + 12, 0); }},
    {"wav", "wav_block_align_0", "fmt block align 0 (the frame size every position is divided by)", K::kWav,
     O::kRefused, BASS_ERROR_FORMAT, [](const Base &b, Made *m) { le16(m->bytes, b.fmt + 20, 0); }},
    {"wav", "wav_garbage_after_fmt", "the fmt chunk, then 3000 random bytes instead of chunks", K::kWav,
     O::kRefused, BASS_ERROR_FORMAT,
     [](const Base &b, Made *m) {
         // Keeps the fmt chunk whole, so the format is known and it is the search for the data
         // chunk that meets the random bytes.
         m->bytes = cut(b.bytes, b.fmt + 8 + get_le32(b.bytes, b.fmt + 4));
         append(m->bytes, garbage(3000, 1));
     }},
    {"wav", "wav_read_error", "the file loses all from 8002 bytes into the samples once open", K::kWav, O::kEnds,
     BASS_ERROR_READ, [](const Base &b, Made *m) { lose_samples_from(b, 8002, m); }},

    // AIFF: sox, the same audio, big-endian.
    {"aiff", "aiff_header_only", "COMM and the SSND header, no samples", K::kAiff, O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) { m->bytes = cut(b.bytes, b.samples); }},
    {"aiff", "aiff_cut_in_comm", "cut 10 bytes into COMM's body", K::kAiff, O::kRefused, BASS_ERROR_FORMAT,
     [](const Base &b, Made *m) { m->bytes = cut(b.bytes, b.fmt + 18); }},
    {"aiff", "aiff_cut_mid_data", "cut 6001 bytes into the samples, inside a frame; seeks past the cut", K::kAiff,
     O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         m->bytes = cut(b.bytes, b.samples + 6001);
         m->max_frames = 6001 / b.block;
     }},
    {"aiff", "aiff_comm_size_past_end", "COMM size 0x7FFFFFF0: SSND cannot be reached", K::kAiff, O::kRefused,
     BASS_ERROR_FORMAT, [](const Base &b, Made *m) { be32(m->bytes, b.fmt + 4, 0x7FFFFFF0u); }},
    {"aiff", "aiff_ssnd_size_past_end", "SSND size 0x7FFFFFF0", K::kAiff, O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) { be32(m->bytes, b.data + 4, 0x7FFFFFF0u); }},
    {"aiff", "aiff_ssnd_offset_4g", "SSND offset 0xFFFFFFF0: the samples start past the end", K::kAiff,
     O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         // In 32-bit arithmetic b.data + 16 + 0xFFFFFFF0 would wrap round to b.data, a place
         // inside the file; only a wider sum shows that the samples start past the end.
         be32(m->bytes, b.data + 8, 0xFFFFFFF0u);
         m->max_frames = 0;
     }},
    {"aiff", "aiff_4g_frames_32_channels", "COMM 2^32-1 frames of 32 channels over 16000 bytes of SSND", K::kAiff,
     O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         be16(m->bytes, b.fmt + 8, 32);
         be32(m->bytes, b.fmt + 10, 0xFFFFFFFFu);
         // 32 channels of 16 bits make a 64-byte frame, so the 16000 bytes hold 250 frames. The
         // claimed count times 64 is about 2^38 bytes, which no longer fits in 32 bits.
         m->max_frames = (get_be32(b.bytes, b.data + 4) - 8) / 64;
         m->claimed = 0xFFFFFFFFu;
     }},
    {"aiff", "aiff_channels_0", "COMM channels 0", K::kAiff, O::kRefused, BASS_ERROR_FORMAT,
     [](const Base &b, Made *m) { be16(m->bytes, b.fmt + 8, 0); }},
    {"aiff", "aiff_rate_0", "COMM rate 0 (all ten bytes of the 80-bit value)", K::kAiff, O::kRefused,
     BASS_ERROR_FORMAT,
     [](const Base &b, Made *m) { std::fill(m->bytes.begin() + long(b.fmt + 16), m->bytes.begin() + long(b.fmt + 26), 0); }},
    {"aiff", "aiff_garbage_after_comm", "COMM, then 3000 random bytes instead of chunks", K::kAiff, O::kRefused,
     BASS_ERROR_FORMAT,
     [](const Base &b, Made *m) {
         m->bytes = cut(b.bytes, b.fmt + 8 + get_be32(b.bytes, b.fmt + 4));
         append(m->bytes, garbage(3000, 2));
     }},
    {"aiff", "aiff_read_error", "the file loses all from 8002 bytes into the samples once open", K::kAiff,
     O::kEnds, BASS_ERROR_READ, [](const Base &b, Made *m) { lose_samples_from(b, 8002, m); }},

    // AIFC: sox, compression NONE.
    {"aifc", "aifc_cut_in_compression", "cut inside COMM's compression type", K::kAifc, O::kRefused,
     BASS_ERROR_FORMAT, [](const Base &b, Made *m) { m->bytes = cut(b.bytes, b.fmt + 8 + 20); }},
    {"aifc", "aifc_cut_mid_data", "cut 6001 bytes into the samples, inside a frame; seeks past the cut", K::kAifc,
     O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         m->bytes = cut(b.bytes, b.samples + 6001);
         m->max_frames = 6001 / b.block;
     }},
    {"aifc", "aifc_read_error", "the file loses all from 8002 bytes into the samples once open", K::kAifc,
     O::kEnds, BASS_ERROR_READ, [](const Base &b, Made *m) { lose_samples_from(b, 8002, m); }},

    // MP3: lame, 128 kbit/s, 44100 Hz stereo, 2 s; an Info frame first.
    {"mp3", "mp3_frame_header_only", "the 4 bytes of the first audio frame's header", K::kMp3, O::kRefused,
     BASS_ERROR_FILEFORM,
     [](const Base &b, Made *m) {
         // Starts at b.audio and not at unit 0, so that the header is an ordinary frame's and not
         // the Info frame's.
         m->bytes.assign(b.bytes.begin() + long(b.units[b.audio]), b.bytes.begin() + long(b.units[b.audio] + 4));
     }},
    {"mp3", "mp3_id3v2_only", "an ID3v2 tag (title frame, zero padding) and nothing else", K::kMp3, O::kRefused,
     BASS_ERROR_FILEFORM, [](const Base &, Made *m) { m->bytes = id3v2_tag(100, 100); }},
    {"mp3", "mp3_cut_in_info_frame", "cut 100 bytes into the Info frame", K::kMp3, O::kRefused,
     BASS_ERROR_FILEFORM, [](const Base &b, Made *m) { m->bytes = cut(b.bytes, b.units[0] + 100); }},
    {"mp3", "mp3_cut_mid_data", "cut 100 bytes into the middle frame; seeks past the cut", K::kMp3, O::kEnds,
     BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         m->bytes = cut(b.bytes, b.units[middle(b)] + 100);
         // The 100 bytes are less than a frame, so the middle one does not count. With 79 units,
         // the first an Info frame, the middle is 1 + 39 = 40 and the bound (40 - 1) * 1152 =
         // 44928 frames.
         m->max_frames = (middle(b) - b.audio) * uint64_t(b.spf);
     }},
    {"mp3", "mp3_id3v2_size_past_end", "an ID3v2 header of size 2^28-1 before the file", K::kMp3, O::kEnds,
     BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         // A body of 0 leaves just the 10-byte header, and the intact file follows at once. A
         // decoder that believed the size would skip some 268 million bytes, far beyond the end;
         // the expected audio is that of the whole base.
         m->bytes = id3v2_tag(0x0FFFFFFF, 0);
         append(m->bytes, b.bytes);
     }},
    {"mp3", "mp3_info_frames_4g", "Info frame count and byte count 2^32-1", K::kMp3, O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) { set_info_counts(m->bytes, b, 0xFFFFFFFFu); }},
    {"mp3", "mp3_info_frames_0", "Info frame count and byte count 0", K::kMp3, O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) { set_info_counts(m->bytes, b, 0); }},
    {"mp3", "mp3_bitrate_index_15", "bitrate index 15 (forbidden) in every frame header", K::kMp3, O::kRefused,
     BASS_ERROR_FILEFORM, [](const Base &b, Made *m) { mark_headers(m->bytes, b, 0xF0); }},
    {"mp3", "mp3_garbage_after_header", "the Info frame and 4 audio frames, then 20000 random bytes", K::kMp3,
     O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         // Cutting at the start of the fifth audio frame keeps four of them, and the Info frame
         // before them: 4 * 1152 = 4608 frames at most.
         m->bytes = cut(b.bytes, b.units[b.audio + 4]);
         append(m->bytes, garbage(20000, 3));
         m->max_frames = 4 * uint64_t(b.spf);
     }},
    {"mp3", "mp3_read_error", "10 s; the file loses all from 50 bytes into the frame at 2/3 once open", K::kMp3Long,
     O::kEnds, BASS_ERROR_READ, [](const Base &b, Made *m) { lose_frames_from(b, two_thirds(b), 50, m); }},

    // MP2: twolame, 192 kbit/s, the same audio.
    {"mp2", "mp2_rate_index_3", "sample rate index 3 (reserved) in every frame header", K::kMp2, O::kRefused,
     BASS_ERROR_FILEFORM, [](const Base &b, Made *m) { mark_headers(m->bytes, b, 0x0C); }},
    {"mp2", "mp2_cut_mid_data", "cut 100 bytes into the middle frame; seeks past the cut", K::kMp2, O::kEnds,
     BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         m->bytes = cut(b.bytes, b.units[middle(b)] + 100);
         m->max_frames = (middle(b) - b.audio) * uint64_t(b.spf);
     }},
    {"mp2", "mp2_garbage_after_header", "4 frames, then 20000 random bytes", K::kMp2, O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         // twolame's file has no information frame to skip, so b.audio is 0 and units 0 to 3 are
         // kept.
         m->bytes = cut(b.bytes, b.units[b.audio + 4]);
         append(m->bytes, garbage(20000, 4));
         m->max_frames = 4 * uint64_t(b.spf);
     }},
    {"mp2", "mp2_read_error", "10 s; the file loses all from 50 bytes into the frame at 2/3 once open", K::kMp2Long,
     O::kEnds, BASS_ERROR_READ, [](const Base &b, Made *m) { lose_frames_from(b, two_thirds(b), 50, m); }},

    // Ogg Vorbis: ffmpeg's libvorbis, 44100 Hz stereo, 2 s, pages of 0.2 s.
    {"ogg", "ogg_cut_in_id_page", "cut 40 bytes into the first page", K::kOgg, O::kRefused, BASS_ERROR_FORMAT,
     [](const Base &b, Made *m) { m->bytes = cut(b.bytes, 40); }},
    {"ogg", "ogg_cut_in_setup", "cut in the middle of the comment and setup page", K::kOgg, O::kRefused,
     BASS_ERROR_FORMAT,
     [](const Base &b, Made *m) { m->bytes = cut(b.bytes, (b.units[1] + page_end(b.bytes, b.units[1])) / 2); }},
    {"ogg", "ogg_header_pages_only", "the three header packets' pages, no audio page", K::kOgg, O::kEnds,
     BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         m->bytes = cut(b.bytes, b.units[b.audio]);
         m->max_frames = 0;
     }},
    {"ogg", "ogg_cut_mid_data", "cut in the middle of the middle audio page; seeks past the cut", K::kOgg,
     O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         const size_t k = middle(b);
         // Halfway between two page starts lies inside page k. Its body is then shorter than its
         // lacing values say, so the page is lost as a whole and the granule of the page before it
         // is the bound.
         m->bytes = cut(b.bytes, (b.units[k] + b.units[k + 1]) / 2);
         m->max_frames = uint64_t(b.granules[k - 1]);
     }},
    {"ogg", "ogg_last_page_past_end", "the last page's lacing values all 255: its body runs past the end",
     K::kOgg, O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         const size_t last = b.units.back();
         // The number of segments stays the same, so the table keeps its size and only the body
         // length it promises grows, to 255 bytes a segment. The checksum is left alone: fix_crc
         // would have to sum up to the new page end, which lies past the last byte.
         for (size_t i = 0; i < m->bytes[last + 26]; i++) m->bytes[last + 27 + i] = 255;
         m->max_frames = uint64_t(b.granules[b.granules.size() - 2]);
     }},
    {"ogg", "ogg_last_granule_2_32", "the last page's granule 2^32, far past the audio its packets hold", K::kOgg,
     O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         const size_t last = b.units.back();
         // The granule's low half is set to 0 and its high half, 4 bytes later, to 1, which makes
         // 2^32. The page is otherwise sound and gets a valid checksum, so the granule alone is
         // what the decoder has to doubt.
         le32(m->bytes, last + 6, 0);
         le32(m->bytes, last + 10, 1);
         fix_crc(m->bytes, last);
         // The stream ends at its last block's centre, at most half a long block (1024
         // frames at this rate) past the end that the true granule trimmed it to.
         m->max_frames = b.frames + 1024;
         m->claimed = uint64_t(1) << 32;
     }},
    {"ogg", "ogg_channels_0", "identification header: 0 channels", K::kOgg, O::kRefused, BASS_ERROR_FORMAT,
     [](const Base &, Made *m) {
         // Page 0 has a single lacing value, so its body starts at 27 + 1 = 28. In the
         // identification header the channel count follows the 7-byte packet mark and a 4-byte
         // version, at byte 11, and the rate comes right after it at 12.
         m->bytes[28 + 11] = 0;
         fix_crc(m->bytes, 0);
     }},
    {"ogg", "ogg_rate_0", "identification header: rate 0", K::kOgg, O::kRefused, BASS_ERROR_FORMAT,
     [](const Base &, Made *m) {
         le32(m->bytes, 28 + 12, 0);
         fix_crc(m->bytes, 0);
     }},
    {"ogg", "ogg_blocksize_exponents_15", "identification header: block size exponents 15 and 15", K::kOgg,
     O::kRefused, BASS_ERROR_FORMAT,
     [](const Base &, Made *m) {
         // One byte holds both exponents, 4 bits each. 15 would mean blocks of 32768 samples,
         // where Vorbis allows 8192 at most.
         m->bytes[28 + 28] = 0xFF;
         fix_crc(m->bytes, 0);
     }},
    {"ogg", "ogg_vendor_length_minus_1", "comment header: vendor length 0xFFFFFFFF", K::kOgg, O::kEnds,
     BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         // The vendor length follows the 7-byte packet mark. The field lies in metadata only, so
         // the audio is still expected to its full length.
         le32(m->bytes, comment_at(b) + 7, 0xFFFFFFFFu);
         fix_crc(m->bytes, b.units[1]);
     }},
    {"ogg", "ogg_comment_count_past_packet", "comment header: 0x7FFFFFFF comments", K::kOgg, O::kEnds,
     BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         // The comment count stands behind the vendor string, so its place depends on that
         // string's length: a vendor of 13 bytes puts it at 11 + 13 = 24. The length is read from
         // the base.
         const size_t at = comment_at(b) + 11 + get_le32(b.bytes, comment_at(b) + 7);
         le32(m->bytes, at, 0x7FFFFFFFu);
         fix_crc(m->bytes, b.units[1]);
     }},
    {"ogg", "ogg_codebook_size_overflow", "setup header: first codebook of 65535 dimensions x 2^24-1 entries",
     K::kOgg, O::kRefused, BASS_ERROR_FORMAT,
     [](const Base &b, Made *m) {
         const size_t cb = setup_at(b) + 8;  // after "\x05vorbis" and the codebook count
         // A codebook starts with a 3-byte sync pattern, then 16 bits of dimensions and 24 bits of
         // entries; the entries take the two bytes at cb + 5 and the one at cb + 7. The product,
         // 65535 * 16777215, is about 2^40, so a table size worked out in 32 bits would come out
         // far too small.
         le16(m->bytes, cb + 3, 0xFFFF);
         le16(m->bytes, cb + 5, 0xFFFF);
         m->bytes[cb + 7] = 0xFF;
         fix_crc(m->bytes, b.units[1]);
     }},
    {"ogg", "ogg_bad_crc", "one byte changed in the middle audio page's body", K::kOgg, O::kEnds,
     BASS_ERROR_ENDED,
     [](const Base &b, Made *m) { m->bytes[page_body(b.bytes, b.units[middle(b)]) + 5] ^= 0x5A; }},
    {"ogg", "ogg_missing_page", "the middle audio page left out", K::kOgg, O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         const size_t k = middle(b);
         // m->bytes is still an exact copy here, so the base's offsets fit. The pages after the
         // gap keep their sequence numbers and granules, which is how the loss can be noticed, and
         // the bound stays the base's full length.
         m->bytes.erase(m->bytes.begin() + long(b.units[k]), m->bytes.begin() + long(b.units[k + 1]));
     }},
    {"ogg", "ogg_ends_mid_packet", "the pages after the middle one left out, and it ends with a packet that goes on",
     K::kOgg, O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         const size_t k = middle(b), p = b.units[k];
         Bytes v = cut(b.bytes, b.units[k + 1]);
         // The new 255 goes at the end of the lacing table, where the body used to begin, and
         // promises a packet that continues on a next page. The position has to be taken before
         // the segment count in byte 26 is raised, or it would be one byte too far. The count must
         // be below 255 for this to fit.
         v.insert(v.begin() + long(page_body(v, p)), uint8_t(255));
         v[p + 26]++;
         // Page k is the last one now, so appending to the file extends its body by the 255 bytes
         // the new lacing value promises. Only then is the page complete and its checksum can be
         // made.
         append(v, garbage(255, 5));
         fix_crc(v, p);
         m->bytes = v;
         // The packets that page k completes are untouched, so its own granule is the bound and
         // the unfinished packet adds nothing.
         m->max_frames = uint64_t(b.granules[k]);
     }},
    {"ogg", "ogg_garbage_after_headers", "the header pages, then 20000 random bytes", K::kOgg, O::kEnds,
     BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         m->bytes = cut(b.bytes, b.units[b.audio]);
         append(m->bytes, garbage(20000, 6));
         m->max_frames = 0;
     }},
    {"ogg", "ogg_read_error", "10 s of noise; the file loses all from 10 bytes into the audio page at 2/3 once open",
     K::kOggLong,
     O::kEnds, BASS_ERROR_READ, [](const Base &b, Made *m) { lose_pages_from(b, two_thirds(b), 10, m); }},

    // Ogg Opus: ffmpeg's libopus, 48000 Hz stereo, 2 s, pages of 0.2 s. OpusHead is page
    // 0's body, OpusTags page 1's.
    {"opus", "opus_cut_in_head_page", "cut 30 bytes into the first page", K::kOpus, O::kRefused, BASS_ERROR_FORMAT,
     [](const Base &b, Made *m) { m->bytes = cut(b.bytes, 30); }},
    {"opus", "opus_channels_0", "OpusHead: 0 channels", K::kOpus, O::kRefused, BASS_ERROR_FORMAT,
     [](const Base &b, Made *m) {
         // OpusHead begins with its 8-byte name, then comes the version at byte 8 and the channel
         // count at 9.
         m->bytes[page_body(b.bytes, 0) + 9] = 0;
         fix_crc(m->bytes, 0);
     }},
    {"opus", "opus_version_1_0", "OpusHead: version 16 (major version 1, not this layout)", K::kOpus, O::kRefused,
     BASS_ERROR_CODEC,
     [](const Base &b, Made *m) {
         // The upper four bits of the version are the major part: 16 >> 4 is 1, while the base has
         // 0 there.
         m->bytes[page_body(b.bytes, 0) + 8] = 16;
         fix_crc(m->bytes, 0);
     }},
    {"opus", "opus_family_0_three_channels", "OpusHead: mapping family 0 with 3 channels", K::kOpus, O::kRefused,
     BASS_ERROR_FORMAT,
     [](const Base &b, Made *m) {
         // The mapping family is left at the stereo base's 0, which allows just one or two
         // channels, so the count contradicts it.
         m->bytes[page_body(b.bytes, 0) + 9] = 3;
         fix_crc(m->bytes, 0);
     }},
    {"opus", "opus_tags_vendor_length_minus_1", "OpusTags: vendor length 0xFFFFFFFF", K::kOpus, O::kEnds,
     BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         // The vendor length follows the 8-byte name OpusTags, where Vorbis has a 7-byte mark.
         le32(m->bytes, page_body(b.bytes, b.units[1]) + 8, 0xFFFFFFFFu);
         fix_crc(m->bytes, b.units[1]);
     }},
    {"opus", "opus_cut_mid_data", "cut in the middle of the middle audio page; seeks past the cut", K::kOpus,
     O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         const size_t k = middle(b);
         m->bytes = cut(b.bytes, (b.units[k] + b.units[k + 1]) / 2);
         // Opus granules count at 48000 Hz whatever rate the source had, so this bound is in 48
         // kHz frames.
         m->max_frames = uint64_t(b.granules[k - 1]);
     }},
    {"opus", "opus_bad_crc", "one byte changed in the middle audio page's body", K::kOpus, O::kEnds,
     BASS_ERROR_ENDED,
     [](const Base &b, Made *m) { m->bytes[page_body(b.bytes, b.units[middle(b)]) + 5] ^= 0x5A; }},
    {"opus", "opus_missing_page", "the middle audio page left out", K::kOpus, O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         const size_t k = middle(b);
         m->bytes.erase(m->bytes.begin() + long(b.units[k]), m->bytes.begin() + long(b.units[k + 1]));
     }},
    {"opus", "opus_last_granule_2_32", "the last page's granule 2^32, far past the audio its packets hold", K::kOpus,
     O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         const size_t last = b.units.back();
         le32(m->bytes, last + 6, 0);
         le32(m->bytes, last + 10, 1);
         fix_crc(m->bytes, last);
         // The stream ends where its packets do: at most one packet (20 ms) past the end
         // that the true granule trimmed it to.
         m->max_frames = b.frames + 960;
         m->claimed = uint64_t(1) << 32;
     }},
    {"opus", "opus_garbage_after_headers", "the header pages, then 20000 random bytes", K::kOpus, O::kEnds,
     BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         m->bytes = cut(b.bytes, b.units[b.audio]);
         append(m->bytes, garbage(20000, 7));
         m->max_frames = 0;
     }},
    {"opus", "opus_read_error", "10 s of noise; the file loses all from 10 bytes into the audio page at 2/3 once open",
     K::kOpusLong, O::kEnds, BASS_ERROR_READ,
     [](const Base &b, Made *m) { lose_pages_from(b, two_thirds(b), 10, m); }},
    // FLAC: flac -b 1152, 44100 Hz stereo, 2 s (77 frames).
    {"flac", "flac_cut_in_streaminfo", "cut 20 bytes into STREAMINFO", K::kFlac, O::kRefused, BASS_ERROR_FORMAT,
     [](const Base &b, Made *m) { m->bytes = cut(b.bytes, 8 + 20); }},
    {"flac", "flac_rate_0", "STREAMINFO sample rate 0", K::kFlac, O::kRefused, BASS_ERROR_FORMAT,
     [](const Base &, Made *m) {
         // The rate is a 20-bit number: body bytes 10 and 11 and the upper half of 12. The lower
         // half of byte 12 holds the channel count and part of the sample size, so the mask keeps
         // it and the rate is the only thing wrong.
         m->bytes[8 + 10] = m->bytes[8 + 11] = 0;
         m->bytes[8 + 12] &= 0x0F;
     }},
    {"flac", "flac_cut_mid_data", "cut in the middle of the middle frame; seeks past the cut", K::kFlac, O::kEnds,
     BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         const size_t k = middle(b);
         m->bytes = cut(b.bytes, (b.units[k] + b.units[k + 1]) / 2);
         // FLAC has no information frame and its units start at 0, so the k frames before the cut
         // one are all audio.
         m->max_frames = k * uint64_t(b.spf);
     }},
    {"flac", "flac_bad_crc", "one byte changed in the middle frame's body: silence of its length", K::kFlac,
     O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         const size_t k = middle(b);
         // A byte XOR-ed with a nonzero value is sure to change. The frame's closing CRC-16 then
         // fails, while its header stays readable; the length does not change, so max_frames stays
         // the base's.
         m->bytes[(b.units[k] + b.units[k + 1]) / 2] ^= 0x5A;
     }},
    {"flac", "flac_metadata_length_past_end", "the block after STREAMINFO claims 16 MiB", K::kFlac, O::kEnds,
     BASS_ERROR_ENDED,
     [](const Base &, Made *m) {
         // STREAMINFO's body is 34 bytes, so the next block header is at 42, and the three bytes
         // after its type are the length. All ones give 16777215, while the type and the
         // last-block flag are kept.
         m->bytes[8 + 34 + 1] = m->bytes[8 + 34 + 2] = m->bytes[8 + 34 + 3] = 0xFF;
     }},
    {"flac", "flac_garbage_after_metadata", "the metadata, then 20000 random bytes instead of frames", K::kFlac,
     O::kEnds, BASS_ERROR_ENDED,
     [](const Base &b, Made *m) {
         m->bytes = cut(b.bytes, b.units[0]);
         append(m->bytes, garbage(20000, 5));
         m->max_frames = 0;
     }},
    {"flac", "flac_read_error", "10 s; the file loses all from 50 bytes into the frame at 2/3 once open",
     K::kFlacLong, O::kEnds, BASS_ERROR_READ, [](const Base &b, Made *m) { lose_frames_from(b, two_thirds(b), 50, m); }},
    };
    return kRows;
}

}  // namespace

// Returns the base of kind k, making and parsing it on the first call. A failure returns null with
// the reason in error_ and stores nothing, so a later call tries again.
const Base *Bases::get(Kind k) {
    auto it = made_.find(k);
    if (it != made_.end()) return &it->second;
    // -D: no dither, the same bytes on every run.
    const std::string src8 = "sox -n -D -r 8000 -c 2 -b 16 $OUT synth 0.5 sine 440 sine 660";
    const std::string src44 = "sox -n -D -r 44100 -c 2 -b 16 $OUT synth 2 sine 440 sine 660";
    // Noise, so that Vorbis too needs some 20 KB a second; -R: the same noise every run.
    const std::string long44 = "sox -R -n -D -r 44100 -c 2 -b 16 $OUT synth 10 pinknoise pinknoise gain -6";
    std::string path;
    bool (*parse)(Base &) = nullptr;
    // Makes a compressed or converted base in two steps: the WAV source, then the command with
    // $SRC replaced by its path. That path carries the source's hash and is part of the command
    // hashed for the result, so a changed source gives new names for everything made from it. The
    // command runs after a cd into the folder, so dir_ has to be an absolute path for $SRC to be
    // found.
    auto from = [&](const std::string &src_cmd, const std::string &stem, const std::string &ext,
                    const std::string &cmd) {
        const std::string src = made(dir_, "src", "wav", src_cmd, &error_);
        if (src.empty()) return std::string();
        std::string c = cmd;
        c.replace(c.find("$SRC"), 4, "'" + src + "'");
        return made(dir_, stem, ext, c, &error_);
    };
    switch (k) {
    // No command and no parser: the Base stays empty and is stored like the others, so a row
    // without a base file takes the same path.
    case Kind::kNone: break;
    case Kind::kWav:
        path = made(dir_, "base", "wav", src8, &error_);
        parse = parse_wav;
        break;
    case Kind::kAiff:
        path = from(src8, "base", "aiff", "sox $SRC $OUT");
        parse = parse_aiff;
        break;
    case Kind::kAifc:
        path = from(src8, "base", "aifc", "sox $SRC -t aifc $OUT");
        parse = parse_aiff;
        break;
    case Kind::kMp3:
        path = from(src44, "base", "mp3", "lame --quiet -b 128 $SRC $OUT");
        parse = parse_mpeg;
        break;
    case Kind::kMp2:
        path = from(src44, "base", "mp2", "twolame --quiet -b 192 $SRC $OUT");
        parse = parse_mpeg;
        break;
    case Kind::kOgg:
        path = from(src44, "base", "ogg",
                    "ffmpeg -nostdin -v error -y -i $SRC -c:a libvorbis -q:a 2 -page_duration 200000 -f ogg $OUT");
        parse = parse_ogg;
        break;
    // The long kinds serve the read-error rows of the compressed formats, where the loss sets in
    // two thirds of the way through the ten seconds.
    case Kind::kMp3Long:
        path = from(long44, "long", "mp3", "lame --quiet -b 128 $SRC $OUT");
        parse = parse_mpeg;
        break;
    case Kind::kMp2Long:
        path = from(long44, "long", "mp2", "twolame --quiet -b 192 $SRC $OUT");
        parse = parse_mpeg;
        break;
    case Kind::kFlac:
        // parse_flac relies on -b 1152, both for its samples per frame and for the header form it
        // searches for; another block size needs a change there as well.
        path = from(src44, "base", "flac", "flac -s -f -b 1152 --no-padding -o $OUT $SRC");
        parse = parse_flac;
        break;
    case Kind::kFlacLong:
        path = from(long44, "long", "flac", "flac -s -f -b 1152 --no-padding -o $OUT $SRC");
        parse = parse_flac;
        break;
    case Kind::kOggLong:
        path = from(long44, "long", "ogg", "ffmpeg -nostdin -v error -y -i $SRC -c:a libvorbis -q:a 6 -f ogg $OUT");
        parse = parse_ogg;
        break;
    case Kind::kOpus:
        path = from(src44, "base", "opus",
                    "ffmpeg -nostdin -v error -y -i $SRC -c:a libopus -b:a 96k -page_duration 200000 $OUT");
        parse = parse_ogg;
        break;
    case Kind::kOpusLong:
        path = from(long44, "long", "opus", "ffmpeg -nostdin -v error -y -i $SRC -c:a libopus -b:a 256k $OUT");
        parse = parse_ogg;
        break;
    }
    Base b;
    if (parse) {
        if (path.empty()) return nullptr;
        b.bytes = read_all(path);
        // Checked here so that an encoder whose output is laid out differently stops the row with
        // a message, and the recipes do not edit bytes at the wrong offsets.
        if (!parse(b)) {
            error_ = "the base file " + path + " is not laid out as the rows expect";
            return nullptr;
        }
    }
    return &made_.emplace(k, std::move(b)).first->second;
}

const std::vector<Row> &rows() { return table(); }

bool make_row(const Row &row, Bases &bases, Made *out, std::string *error) {
    const Base *b = bases.get(row.base);
    if (!b) {
        *error = bases.error();
        return false;
    }
    *out = Made();
    // A copy, so the cached base stays intact for the next row that uses it. The counts start at
    // the base's length and the recipe runs last, so whatever it sets replaces them.
    out->bytes = b->bytes;
    out->max_frames = b->frames;
    out->claimed = b->frames;
    row.make(*b, out);
    return true;
}

std::string file_name(const Row &row) {
    // The format doubles as the extension, as in wav_rate_0.wav; the row that belongs to no format
    // becomes empty.bin.
    return std::string(row.name) + "." + (std::strcmp(row.format, "any") == 0 ? "bin" : row.format);
}

}  // namespace badinput
