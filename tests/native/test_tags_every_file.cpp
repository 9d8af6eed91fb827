// What must hold for every file whatever its tags: tags never cost playback. Each tag kind
// the library reads is put where it goes (ID3v2.2 to 2.4 before MPEG audio, 2.4 appended,
// ID3v1, APE at either end, Lyrics3, Vorbis comments, RIFF INFO, WAV "id3 " and AIFF
// "ID3 " chunks, AIFF text chunks, ID3v2 at the start of MPEG data inside WAV), whole and
// damaged in the ways the damaged-tag tables list, with no picture, one, or several in
// every order of size. Every such file opens, decodes to exactly the frames and samples of
// the same audio without the tag, and its first tag holding a field gives that field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support.h"
#include "tag_images.h"

using namespace testsupport;
using namespace tagimages;

namespace {

std::string dir() { return process_scratch_dir("tags_every_file"); }

std::string make(const std::string &name, const std::string &cmd) {
    static std::map<std::string, bool> made;
    const std::string path = dir() + "/" + name;
    if (!made[name]) {
        EXPECT_EQ(run("cd '" + dir() + "' && " + cmd), 0) << cmd;
        made[name] = true;
    }
    return path;
}

// The untagged audio of each container, made by reference tools without tags of their own.
std::string tone_wav() { return make("tone.wav", "sox -n -r 44100 -c 2 -b 16 tone.wav synth 0.5 sine 440 sine 660 gain -8"); }
ByteVec plain_mp3() { return read_file(make("plain.mp3", "lame --quiet -b 128 '" + tone_wav() + "' plain.mp3")); }
ByteVec plain_wav() { return read_file(tone_wav()); }
ByteVec mpeg_wav() {
    return read_file(make("mpeg.wav", "ffmpeg -nostdin -v error -y -i '" + tone_wav() +
                                          "' -map_metadata -1 -fflags +bitexact -c:a libmp3lame -b:a 128k mpeg.wav"));
}
ByteVec plain_aiff() { return read_file(make("plain.aiff", "sox '" + tone_wav() + "' plain.aiff")); }
std::string plain_ogg() {
    return make("plain.ogg",
                "ffmpeg -nostdin -v error -y -i '" + tone_wav() + "' -map_metadata -1 -c:a libvorbis plain.ogg");
}

// ---- Containers: a RIFF or FORM file taken apart into its chunks and put together again ----

struct ChunkFile {
    bool big_endian = false;
    char form[4];
    std::vector<std::pair<std::string, ByteVec>> chunks;  // id, body
};

uint32_t u32(const uint8_t *p, bool be) {
    return be ? uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3] : uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
}
ByteVec put32(uint32_t v, bool big) { return big ? be(v, 4) : le32(v); }

ChunkFile split(const ByteVec &f) {
    ChunkFile c;
    c.big_endian = std::memcmp(f.data(), "FORM", 4) == 0;
    std::memcpy(c.form, f.data() + 8, 4);
    for (size_t at = 12; at + 8 <= f.size();) {
        const uint32_t n = u32(&f[at + 4], c.big_endian);
        c.chunks.emplace_back(std::string(reinterpret_cast<const char *>(&f[at]), 4),
                              ByteVec(f.begin() + at + 8, f.begin() + at + 8 + n));
        at += 8 + n + (n & 1);
    }
    return c;
}

// A chunk whose size field says `declared` (its real size when 0).
ByteVec chunk(const std::string &id, const ByteVec &body, bool big, uint32_t declared = 0) {
    ByteVec out = cat({bytes(id), put32(declared ? declared : uint32_t(body.size()), big), body});
    if (body.size() & 1) out.push_back(0);
    return out;
}

// The file again, with `before` put before its audio chunk and `after` after it, and the
// audio chunk's body replaced by `data` when given.
ByteVec join(const ChunkFile &c, const ByteVec &before, const ByteVec &after, const ByteVec *data = nullptr) {
    ByteVec body(c.form, c.form + 4);
    for (const auto &ch : c.chunks) {
        const bool audio = ch.first == "data" || ch.first == "SSND";
        if (audio) body = cat({body, before});
        body = cat({body, chunk(ch.first, audio && data ? *data : ch.second, c.big_endian)});
        if (audio) body = cat({body, after});
    }
    return cat({bytes(c.big_endian ? "FORM" : "RIFF"), put32(uint32_t(body.size()), c.big_endian), body});
}

// ---- Tags ----

// Pictures by size: a cover of 300 KB (nearly all of its tag) and a small one of 2 KB.
// Their bytes hold no 0xFF, so that no part of them looks like an MPEG frame header.
const size_t kBig = 300000, kSmall = 2000;
ByteVec image(size_t n, uint8_t seed) {
    ByteVec b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t((i * 7 + seed) % 251);
    b[0] = 0x89, b[1] = 'P', b[2] = 'N', b[3] = 'G';
    return b;
}

enum class Damage { None, Garbage, PastTheTag, PastTheFile };
const char *const kDamageNames[] = {"whole", "garbage", "past_the_tag", "past_the_file"};

struct TagPlan {
    std::string title, artist;
    std::vector<size_t> pictures;  // sizes, in the file's order
    Damage damage = Damage::None;
};

// What the tag gives back of a plan: the title always (it comes first and no damage
// reaches it); the artist and the pictures unless the damage is garbage before them.
struct Want {
    std::string title, artist;
    std::vector<size_t> pictures;
};

ByteVec id3v2(int v, const TagPlan &s) {
    ByteVec body = frame(v, v == 2 ? "TT2" : "TIT2", latin(s.title));
    if (s.damage == Damage::Garbage) body = cat({body, bytes("ti t"), ByteVec(40, 0x41)});
    body = cat({body, frame(v, v == 2 ? "TP1" : "TPE1", latin(s.artist))});
    for (size_t i = 0; i < s.pictures.size(); i++) {
        const ByteVec head = v == 2 ? cat({{0}, bytes("PNG"), {3}, bytes("d"), {0}})
                                    : cat({{0}, bytes("image/png"), {0}, {uint8_t(i ? 4 : 3)}, bytes("d"), {0}});
        const ByteVec data = cat({head, image(s.pictures[i], uint8_t(i))});
        const bool last = i + 1 == s.pictures.size();
        body = cat({body, frame(v, v == 2 ? "PIC" : "APIC", data, 0,
                                last && s.damage == Damage::PastTheTag ? int64_t(data.size()) + 100000 : -1)});
    }
    if (s.pictures.empty() && s.damage == Damage::PastTheTag)
        body = cat({body, frame(v, v == 2 ? "TAL" : "TALB", latin("cut"), 0, 100000)});
    return tag(v, 0, body, s.damage == Damage::PastTheFile ? 0x0FFFFFFF : -1);
}

ByteVec id3v24_appended(const TagPlan &s) {
    ByteVec t = id3v2(4, s);
    t[5] |= 0x10;  // a footer follows
    return cat({t, bytes("3DI"), ByteVec(t.begin() + 3, t.begin() + 10)});
}

ByteVec ape_tag(const TagPlan &s, bool header) {
    ByteVec items = ape_item("Title", bytes(s.title));
    uint32_t count = 2 + uint32_t(s.pictures.size());
    if (s.damage == Damage::Garbage) items = cat({items, ape_item("\x01x", bytes("bad"))});
    items = cat({items, ape_item("Artist", bytes(s.artist))});
    static const char *const kCovers[] = {"Cover Art (Front)", "Cover Art (Back)", "Cover Art (Other)"};
    for (size_t i = 0; i < s.pictures.size(); i++) {
        const ByteVec data = cat({bytes("c.png"), {0}, image(s.pictures[i], uint8_t(i))});
        const bool last = i + 1 == s.pictures.size();
        items = cat({items, ape_item(kCovers[i], data, 2,
                                     last && s.damage == Damage::PastTheTag ? int64_t(data.size()) + 100000 : -1)});
    }
    if (s.damage == Damage::PastTheFile) count = 0xFFFFFFFF;
    return ape(items, count, header);
}

ByteVec lyrics3_tag(const TagPlan &s) {
    std::vector<Lyrics3Field> f{{"IND", "00"}, {"ETT", s.title}};
    if (s.damage == Damage::Garbage) f.push_back({"QQQ1x", "x"});  // no field: its size is not digits
    f.push_back({"EAR", s.artist});
    if (s.damage == Damage::PastTheTag) f.push_back({"INF", "cut", 99999});
    return lyrics3v2(f);
}

ByteVec vorbis_packet(const TagPlan &s) {
    std::vector<std::string> items{"TITLE=" + s.title};
    if (s.damage == Damage::Garbage) items.push_back("NOEQUALS");
    items.push_back("ARTIST=" + s.artist);
    for (size_t i = 0; i < s.pictures.size(); i++) {
        const ByteVec img = image(s.pictures[i], uint8_t(i));
        items.push_back("METADATA_BLOCK_PICTURE=" +
                        base64(picture_block(std::string(img.begin(), img.end()), uint32_t(img.size()))));
    }
    Packet p;
    p.item("vendor").u32(s.damage == Damage::PastTheFile ? 0xFFFFFFFF : uint32_t(items.size()));
    for (size_t i = 0; i < items.size(); i++) {
        if (s.damage == Damage::PastTheTag && i + 1 == items.size()) {
            p.u32(uint32_t(items[i].size()) + 100000).str(items[i]);
            break;
        }
        p.item(items[i]);
    }
    // Vorbis's framing bit.
    p.b.push_back(1);
    return p.b;
}

ByteVec riff_info(const TagPlan &s) {
    ByteVec subs = chunk("INAM", bytes(s.title + '\0'), false);
    if (s.damage == Damage::Garbage) subs = cat({subs, bytes("\x01\x02\x03\x04"), le32(4), bytes("junk")});
    subs = cat({subs, chunk("IART", bytes(s.artist + '\0'), false,
                            s.damage == Damage::PastTheTag ? 100000 : 0)});
    return chunk("LIST", cat({bytes("INFO"), subs}), false, s.damage == Damage::PastTheFile ? 0x7FFFFFF0 : 0);
}

ByteVec aiff_text(const TagPlan &s) {
    ByteVec out = chunk("NAME", bytes(s.title), true);
    if (s.damage == Damage::Garbage) out = cat({out, chunk("ANNO", ByteVec{0xFF, 0xFE, 0x00, 0x01}, true)});
    const bool past = s.damage == Damage::PastTheTag || s.damage == Damage::PastTheFile;
    return cat({out, chunk("AUTH", bytes(s.artist), true, past ? 0x7FFFFFF0 : 0)});
}

// ---- The table ----

enum class Where { MpegStart, MpegEnd, WavChunk, WavMpegData, AiffChunk, Ogg };

// How the damage of the table meets a kind: a reader stops at garbage (what follows is
// lost) or steps over the one bad item; an item claiming more than its tag holds is cut
// at the tag's end or lost.
enum Garbage { Stops, Skipped };
enum PastTag { Cut, Lost };

struct Kind {
    const char *name;
    Where where;
    bool pictures;  // the kind carries pictures
    Garbage garbage;
    PastTag past_tag;
    ByteVec (*build)(const TagPlan &);
};

const Kind kKinds[] = {
    {"id3v22_start", Where::MpegStart, true, Stops, Cut, [](const TagPlan &s) { return id3v2(2, s); }},
    {"id3v23_start", Where::MpegStart, true, Stops, Cut, [](const TagPlan &s) { return id3v2(3, s); }},
    {"id3v24_start", Where::MpegStart, true, Stops, Cut, [](const TagPlan &s) { return id3v2(4, s); }},
    {"id3v24_appended", Where::MpegEnd, true, Stops, Cut, id3v24_appended},
    {"ape_end", Where::MpegEnd, true, Stops, Cut, [](const TagPlan &s) { return ape_tag(s, false); }},
    {"ape_start", Where::MpegStart, true, Stops, Cut, [](const TagPlan &s) { return ape_tag(s, true); }},
    {"lyrics3", Where::MpegEnd, false, Stops, Cut, lyrics3_tag},
    {"id3v1", Where::MpegEnd, false, Stops, Cut, [](const TagPlan &s) { return id3v1(s.title, 0, 255); }},
    {"vorbis", Where::Ogg, true, Skipped, Lost, vorbis_packet},
    {"riff_info", Where::WavChunk, false, Stops, Cut, riff_info},
    {"wav_id3_chunk", Where::WavChunk, true, Stops, Cut, [](const TagPlan &s) { return chunk("id3 ", id3v2(3, s), false); }},
    {"wav_mpeg_data_id3v2", Where::WavMpegData, true, Stops, Cut, [](const TagPlan &s) { return id3v2(3, s); }},
    {"aiff_id3_chunk", Where::AiffChunk, true, Stops, Cut, [](const TagPlan &s) { return chunk("ID3 ", id3v2(4, s), true); }},
    {"aiff_text", Where::AiffChunk, false, Skipped, Cut, aiff_text},
};

struct Case {
    const Kind *kind;
    TagPlan plan;
    Want want;
    std::string name;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Case> cases() {
    const std::vector<std::vector<size_t>> orders = {
        {}, {kSmall}, {kBig}, {kBig, kSmall}, {kSmall, kBig}, {kSmall, kBig, kSmall}};
    std::vector<Case> out;
    for (const Kind &k : kKinds)
        for (int d = 0; d < 4; d++)
            for (const std::vector<size_t> &pics : orders) {
                if (!k.pictures && !pics.empty()) continue;
                Case c;
                c.kind = &k;
                c.plan.title = std::string("Title of ") + k.name;
                c.plan.artist = "Artist";
                c.plan.pictures = pics;
                c.plan.damage = Damage(d);
                c.want.title = k.where == Where::MpegEnd && std::string(k.name) == "id3v1"
                                   ? c.plan.title.substr(0, 30)
                                   : c.plan.title;
                const bool lost_after_title = c.plan.damage == Damage::Garbage && k.garbage == Stops;
                // ID3v1 has no artist of ours (the builder writes its own) and takes no damage.
                if (std::string(k.name) == "id3v1") {
                    if (d != 0) continue;
                    c.want.artist = "V1 Artist";
                } else if (!lost_after_title) {
                    c.want.artist = c.plan.artist;
                    c.want.pictures = pics;
                }
                if (c.plan.damage == Damage::PastTheTag && k.past_tag == Lost) {
                    // The last item: the last picture, or the artist when there is none.
                    if (pics.empty()) c.want.artist.clear();
                    else c.want.pictures.pop_back();
                }
                // An appended ID3v2 tag is found by its footer alone, which says the same
                // size as its header: one past the file leaves the tag unfound.
                if (c.plan.damage == Damage::PastTheFile && k.build == id3v24_appended) c.want = Want();
                c.name = std::string(k.name) + "_" + kDamageNames[d];
                for (size_t p : pics) c.name += p == kBig ? "_big" : "_small";
                out.push_back(c);
            }
    return out;
}

// The file with the tag in place, and the same audio untagged.
struct Files {
    ByteVec tagged, plain;
};

Files files_of(const Case &c) {
    const ByteVec tag = c.kind->build(c.plan);
    Files f;
    switch (c.kind->where) {
    case Where::MpegStart:
        f.plain = plain_mp3();
        f.tagged = cat({tag, f.plain});
        break;
    case Where::MpegEnd:
        f.plain = plain_mp3();
        f.tagged = cat({f.plain, tag});
        break;
    case Where::WavChunk:
        f.plain = plain_wav();
        f.tagged = join(split(f.plain), tag, {});
        break;
    case Where::WavMpegData: {
        f.plain = mpeg_wav();
        const ChunkFile w = split(f.plain);
        ByteVec data;
        for (const auto &ch : w.chunks)
            if (ch.first == "data") data = cat({tag, ch.second});
        f.tagged = join(w, {}, {}, &data);
        break;
    }
    case Where::AiffChunk:
        f.plain = plain_aiff();
        f.tagged = join(split(f.plain), tag, {});
        break;
    case Where::Ogg: {
        const std::string path = dir() + "/" + c.name + ".ogg";
        EXPECT_EQ(run("cp '" + plain_ogg() + "' '" + path + "'"), 0);
        EXPECT_TRUE(replace_comment_packet(path, tag));
        f.plain = read_file(plain_ogg());
        f.tagged = read_file(path);
        break;
    }
    }
    return f;
}

struct Item {
    std::string key, value;
    DWORD type, tag;
};

std::vector<Item> items_of(HSTREAM h) {
    std::vector<Item> out;
    BASS_NUMBERED_TAG n;
    const BASS_TAG &t = n.item;
    for (DWORD i = 0; BASS_ChannelGetTag(h, i | BASS_TAG_NUMBERED, &n.item); i++)
        out.push_back({t.key, std::string(t.value, t.length), t.type, n.tag});
    return out;
}

// A field as a player is to show it: the values of the first tag that has the key, in
// order, joined by "; ".
std::string shown(const std::vector<Item> &items, const std::string &key) {
    std::string out;
    DWORD tag = 0;
    bool found = false;
    for (const Item &i : items) {
        if (i.key != key || (found && i.tag != tag)) continue;
        if (found) out += "; ";
        out += i.value;
        tag = i.tag;
        found = true;
    }
    return out;
}

class EveryTag : public ::testing::TestWithParam<Case> {};

TEST_P(EveryTag, PlaysTheUntaggedAudioAndGivesItsTag) {
    const Case &c = GetParam();
    const Files f = files_of(c);
    const Decoded want = decode_memory(f.plain);
    ASSERT_NE(want.h, 0u);
    ASSERT_FALSE(want.pcm.empty());
    for (DWORD flags : {DWORD(0), DWORD(BASS_STREAM_PRESCAN)}) {
        SCOPED_TRACE(flags ? "prescan" : "no prescan");
        const Decoded got = decode_memory(f.tagged, flags);
        ASSERT_NE(got.h, 0u) << "the open failed: " << got.error;
        EXPECT_EQ(got.info.freq, want.info.freq);
        EXPECT_EQ(got.info.chans, want.info.chans);
        if (flags) EXPECT_EQ(got.length_bytes, want.length_bytes);
        EXPECT_TRUE(got.pcm == want.pcm) << got.pcm.size() << " values against " << want.pcm.size();
    }
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    ByteVec block(f.tagged);
    HSTREAM h = BASS_StreamCreateFile(TRUE, block.data(), 0, block.size(), BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    const std::vector<Item> items = items_of(h);
    BASS_StreamFree(h);
    EXPECT_EQ(shown(items, "TITLE"), c.want.title);
    EXPECT_EQ(shown(items, "ARTIST"), c.want.artist);
    std::vector<size_t> pictures;
    for (const Item &i : items)
        if (i.type == BASS_TAG_PICTURE) {
            pictures.push_back(i.value.size());
            EXPECT_TRUE(i.value.compare(0, 4, "\x89PNG") == 0) << "picture " << pictures.size();
        }
    EXPECT_EQ(pictures, c.want.pictures);
}

INSTANTIATE_TEST_SUITE_P(Table, EveryTag, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

// Several tags in one file: each field comes from the first tag (in the library's order)
// that has it, with all of that tag's values, and no value of a later tag joins it.
struct ManyCase {
    const char *name;
    Where where;
    ByteVec head, tail;  // around the MPEG audio; for WAV the chunks before the data
    ByteVec data_head;   // WAV with MPEG data: the tag at the start of the data
    std::map<std::string, std::string> want;
};

void PrintTo(const ManyCase &c, std::ostream *os) { *os << c.name; }

std::vector<ManyCase> many_cases() {
    const ByteVec first = tag(3, 0,
                              cat({frame(3, "TIT2", latin("First")), frame(3, "TPE1", cat({{3}, bytes("Ann"), {0},
                                                                                           bytes("Bob")}))}));
    const ByteVec appended_body = cat({frame(4, "TIT2", utf8("Appended")), frame(4, "TALB", utf8("Appended album"))});
    ByteVec appended = tag(4, 0x10, appended_body);
    appended = cat({appended, bytes("3DI"), ByteVec(appended.begin() + 3, appended.begin() + 10)});
    return {
        {"two_id3v2_and_id3v1",
         Where::MpegStart,
         first,
         cat({appended, id3v1("V1 title", 3, 17)}),
         {},
         {{"TITLE", "First"}, {"ARTIST", "Ann; Bob"}, {"ALBUM", "Appended album"}, {"TRACKNUMBER", "3"},
          {"GENRE", "Rock"}}},
        {"ape_and_lyrics3_after_id3v2",
         Where::MpegStart,
         tag(3, 0, frame(3, "TIT2", latin("First"))),
         cat({ape(cat({ape_item("Title", bytes("Ape")), ape_item("Artist", bytes("Ape artist"))}), 2, true),
              lyrics3v2({{"ETT", "Lyrics3"}, {"EAL", "Lyrics3 album"}})}),
         {},
         {{"TITLE", "First"}, {"ARTIST", "Ape artist"}, {"ALBUM", "Lyrics3 album"}}},
        {"wav_chunks_and_mpeg_data",
         Where::WavMpegData,
         chunk("id3 ", tag(3, 0, frame(3, "TIT2", latin("Chunk"))), false),
         {},
         tag(3, 0, cat({frame(3, "TIT2", latin("In the data")), frame(3, "TPE1", latin("Data artist"))})),
         {{"TITLE", "Chunk"}, {"ARTIST", "Data artist"}}},
        {"wav_id3_and_info",
         Where::WavChunk,
         cat({chunk("id3 ", tag(3, 0, frame(3, "TIT2", latin("Id3 chunk"))), false),
              chunk("LIST", cat({bytes("INFO"), chunk("INAM", bytes("Info title"), false),
                                 chunk("IART", bytes("Info artist"), false)}),
                    false)}),
         {},
         {},
         {{"TITLE", "Id3 chunk"}, {"ARTIST", "Info artist"}}},
    };
}

class ManyTags : public ::testing::TestWithParam<ManyCase> {};

TEST_P(ManyTags, EachFieldFromTheFirstTagThatHasIt) {
    const ManyCase &c = GetParam();
    ByteVec plain, tagged;
    if (c.where == Where::MpegStart) {
        plain = plain_mp3();
        tagged = cat({c.head, plain, c.tail});
    } else {
        plain = c.where == Where::WavChunk ? plain_wav() : mpeg_wav();
        const ChunkFile w = split(plain);
        ByteVec data;
        for (const auto &ch : w.chunks)
            if (ch.first == "data") data = cat({c.data_head, ch.second});
        tagged = join(w, c.head, {}, &data);
    }
    const Decoded want = decode_memory(plain), got = decode_memory(tagged);
    ASSERT_NE(got.h, 0u) << got.error;
    EXPECT_TRUE(got.pcm == want.pcm);
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    HSTREAM h = BASS_StreamCreateFile(TRUE, tagged.data(), 0, tagged.size(), BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    const std::vector<Item> items = items_of(h);
    BASS_StreamFree(h);
    for (const auto &kv : c.want) EXPECT_EQ(shown(items, kv.first), kv.second) << kv.first;
}

INSTANTIATE_TEST_SUITE_P(Table, ManyTags, ::testing::ValuesIn(many_cases()),
                         [](const ::testing::TestParamInfo<ManyCase> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// What a tag costs is bounded by what it holds, whatever it claims.
// An ID3v2 header whose size runs past the end of the file says nothing of where the tag
// ends: only its frames are read, not the megabytes of audio after it. The control is the
// same tag with its true size, in the same run.
TEST(TagCost, SizePastTheEndReadsNoAudio) {
    // 400 copies of the half second, 3 MB: files joined end to end play as one.
    const ByteVec one = plain_mp3();
    ByteVec audio;
    for (int i = 0; i < 400; i++) audio.insert(audio.end(), one.begin(), one.end());
    const ByteVec frames = cat({frame(3, "TIT2", latin("Title")), frame(3, "TPE1", latin("Artist"))});
    const ByteVec whole = cat({tag(3, 0, frames), audio}), past = cat({tag(3, 0, frames, 0x0FFFFFF0), audio});
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    auto largest_open = [](const ByteVec &image) {
        return largest_allocation([&] {
            HSTREAM h = BASS_StreamCreateFile(TRUE, image.data(), 0, image.size(), BASS_STREAM_DECODE);
            EXPECT_NE(h, 0u);
            BASS_TAG t;
            EXPECT_TRUE(BASS_ChannelGetTag(h, 0, &t));
            EXPECT_STREQ(t.value, "Title");
            BASS_StreamFree(h);
        });
    };
    const long long control = largest_open(whole), got = largest_open(past);
    ASSERT_GE(control, 0) << "the test build counts allocations through the sanitizer's hooks";
    EXPECT_LE(got, control) << "the largest block of the open; " << audio.size() << " bytes of audio";
    std::printf("[ cost ] largest block: %lld bytes with the true size, %lld with one past the end\n", control, got);
}

// Text that is not UTF-8 grows when it is cleaned (each bad byte becomes three): the list
// holds to its cap after cleaning, not before.
TEST(TagCost, CapHoldsAfterCleaning) {
    // 30 MiB of 0x80 bytes, which the cap takes as they stand and not as the 90 MiB they
    // become; then a value that fits either way.
    const ByteVec body = cat({frame(4, "TXXX", cat({{3}, bytes("K"), {0}, ByteVec(size_t(30) << 20, 0x80)})),
                              frame(4, "TIT2", utf8("Title"))});
    const ByteVec image = cat({tag(4, 0, body), plain_mp3()});
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    HSTREAM h = BASS_StreamCreateFile(TRUE, image.data(), 0, image.size(), BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    uint64_t held = 0;
    DWORD n = 0;
    BASS_TAG t;
    for (; BASS_ChannelGetTag(h, n, &t); n++) held += t.length;
    BASS_StreamFree(h);
    EXPECT_EQ(n, 1u) << "what fits is kept";
    EXPECT_EQ(held, 5u);
    EXPECT_LE(held, uint64_t(64) << 20) << n << " items";
}

}  // namespace
