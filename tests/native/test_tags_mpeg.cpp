// Tags of MPEG files through BASS_ChannelGetTag: ID3v2.2 to 2.4, ID3v1 and 1.1, APEv2
// and Lyrics3, as Debian's id3v2, eyeD3 and Python's mutagen write them (each value read
// back must equal what the tool was given), the order of preference between them, and
// damaged tags (sizes past the tag or the file, truncated frames, unsynchronisation at
// the end, garbage), which must cost no read past the file and no change to the audio.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support.h"
#include "tag_images.h"

using namespace testsupport;
using namespace tagimages;

namespace {

// Debian's own interpreter, which has python3-mutagen, whatever python3 comes first
// in PATH.
const char *kPython = "/usr/bin/python3";

std::string fixture_dir() { return process_scratch_dir("tags_mpeg_fixtures"); }

// Makes dir/name by running cmd (with $OUT for the output path) once.
std::string make(const std::string &name, const std::string &cmd) {
    static std::map<std::string, bool> made;
    std::string path = fixture_dir() + "/" + name;
    if (!made[name]) {
        std::string c = cmd;
        for (size_t at; (at = c.find("$OUT")) != std::string::npos;)
            c.replace(at, 4, "'" + path + "'");
        EXPECT_EQ(run("cd '" + fixture_dir() + "' && " + c), 0) << c;
        made[name] = true;
    }
    return path;
}

// One second of a tone with LAME's information frame: the audio every fixture carries.
std::string plain_mp3() {
    const std::string wav = make("tone.wav", "sox -n -r 44100 -c 2 -b 16 $OUT synth 1 sine 440 sine 660 gain -8");
    return make("plain.mp3", "lame --quiet -b 128 '" + wav + "' $OUT");
}

// A copy of the plain file, then `tagger` run on it ($F: the copy).
std::string tagged(const std::string &name, std::string tagger) {
    for (size_t at; (at = tagger.find("$F")) != std::string::npos;)
        tagger.replace(at, 2, "$OUT");
    return make(name, "cp '" + plain_mp3() + "' $OUT && " + tagger);
}

struct Item {
    std::string key, value, mime;
    DWORD type = 0, origin = 0;
};

// Every item of an open stream. Each one is checked as the header promises (an
// upper-case key, a terminated value of the length given) and every byte is read, so
// that AddressSanitizer sees a pointer that is not the library's.
std::vector<Item> items_of(HSTREAM h) {
    std::vector<Item> out;
    BASS_TAG t;
    for (DWORD i = 0; BASS_ChannelGetTag(h, i, &t); i++) {
        Item it;
        it.key = t.key;
        for (char c : it.key)
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 0x20 && c < 0x7F && !(c >= 'a' && c <= 'z'))) << it.key;
        it.value.assign(t.value, t.length);
        EXPECT_EQ(t.value[t.length], '\0') << it.key;
        if (t.type == BASS_TAG_TEXT) EXPECT_EQ(std::strlen(t.value), size_t(t.length)) << it.key;
        it.mime = t.mime;
        it.type = t.type;
        it.origin = t.origin;
        out.push_back(it);
    }
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    return out;
}

std::vector<Item> items_of_file(const std::string &path) {
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    EXPECT_NE(h, 0u) << path << ": error " << BASS_ErrorGetCode();
    if (!h) return {};
    std::vector<Item> items = items_of(h);
    BASS_StreamFree(h);
    return items;
}

// Values of key from origin (0: any), in the order given.
std::vector<std::string> values(const std::vector<Item> &items, const std::string &key, DWORD origin = 0) {
    std::vector<std::string> v;
    for (const Item &i : items)
        if (i.key == key && (!origin || i.origin == origin)) v.push_back(i.value);
    return v;
}

std::string dump(const std::vector<Item> &items) {
    std::string s;
    for (const Item &i : items)
        s += "  [" + std::to_string(i.origin) + "] " + i.key + " = " +
             (i.type == BASS_TAG_PICTURE ? i.mime + ", " + std::to_string(i.value.size()) + " bytes" : i.value) + "\n";
    return s;
}

// Non-Latin text that every Unicode case writes: Cyrillic, Japanese, an emoji outside
// the Basic Multilingual Plane (a surrogate pair in UTF-16).
const std::string kTitle = "Привет мир";
const std::string kArtist = "音楽テスト";
const std::string kAlbum = "emoji 🎵 album";

struct Expect {
    DWORD origin;
    const char *key;
    std::vector<std::string> values;
};

struct ToolCase {
    const char *name;
    std::string tagger;  // run on a copy of the plain file, $F; or "python:" and a script
    std::vector<Expect> expect;
};

std::string eyed3(const std::string &opts) {
    return "eyeD3 -Q --no-color " + opts + " -t '" + kTitle + "' -a '" + kArtist + "' -A '" + kAlbum +
           "' -G Rock -n 5 -N 9 --recording-date 2021 --add-comment 'Комментарий' "
           "--user-text-frame 'replaygain_track_gain:-7.25 dB' --user-text-frame 'replaygain_album_peak:0.988' "
           "--text-frame 'TPE2:Альбом Артист' $F >/dev/null";
}
const std::vector<Expect> kEyed3Unicode = {
    {BASS_TAGFROM_ID3V2, "TITLE", {kTitle}},
    {BASS_TAGFROM_ID3V2, "ARTIST", {kArtist}},
    {BASS_TAGFROM_ID3V2, "ALBUM", {kAlbum}},
    {BASS_TAGFROM_ID3V2, "ALBUMARTIST", {"Альбом Артист"}},
    {BASS_TAGFROM_ID3V2, "GENRE", {"Rock"}},
    {BASS_TAGFROM_ID3V2, "DATE", {"2021"}},
    {BASS_TAGFROM_ID3V2, "TRACKNUMBER", {"05/09"}},
    {BASS_TAGFROM_ID3V2, "COMMENT", {"Комментарий"}},
    {BASS_TAGFROM_ID3V2, "REPLAYGAIN_TRACK_GAIN", {"-7.25 dB"}},
    {BASS_TAGFROM_ID3V2, "REPLAYGAIN_ALBUM_PEAK", {"0.988"}},
};

// A Python script with mutagen, run on $F (f in the script; the id3 module is m).
std::string mutagen(const std::string &script) {
    return "python:import sys\nimport mutagen.id3 as m\nf = sys.argv[1]\n" + script + "\n";
}

// The command of a case; a script is written to a file of its own first.
std::string command_of(const ToolCase &c) {
    const std::string kScript = "python:";
    if (c.tagger.compare(0, kScript.size(), kScript) != 0) return c.tagger;
    const std::string py = fixture_dir() + "/" + c.name + ".py";
    write_file(py, ByteVec(c.tagger.begin() + long(kScript.size()), c.tagger.end()));
    return std::string(kPython) + " '" + py + "' $F";
}
// Several values in one frame, a TXXX with two, a described comment, lyrics, a genre by
// number and a small PNG: in 2.4 (NUL-separated by definition) and in 2.3 with the same
// NULs (v23_sep=None).
const char *kMutagenFrames =
    "t = m.ID3()\n"
    "t.add(m.TIT2(encoding=3, text=['Первый', '二番目', 'third 🎵']))\n"
    "t.add(m.TPE1(encoding=1, text=['Ärger', 'ökologisch']))\n"
    "t.add(m.TALB(encoding=0, text=['Café Ñandú']))\n"
    "t.add(m.TCON(encoding=0, text=['(17)(32)', '13']))\n"
    "t.add(m.TXXX(encoding=3, desc='replaygain_track_gain', text=['-3.10 dB']))\n"
    "t.add(m.TXXX(encoding=1, desc='Performers', text=['Анна', 'Ёжик']))\n"
    "t.add(m.COMM(encoding=1, lang='eng', desc='', text=['Плохо 😀']))\n"
    "t.add(m.COMM(encoding=3, lang='eng', desc='iTunNORM', text=[' 0000']))\n"
    "t.add(m.USLT(encoding=2, lang='jpn', desc='', text='歌詞\\nline two'))\n"
    "t.add(m.TPUB(encoding=3, text=['Выпуск']))\n"
    "t.add(m.APIC(encoding=3, mime='image/png', type=3, desc='Обложка', data=b'\\x89PNG\\r\\n\\x1a\\n' + "
    "bytes(range(256)) * 4))\n";
const std::vector<Expect> kMutagenExpect = {
    {BASS_TAGFROM_ID3V2, "TITLE", {"Первый", "二番目", "third 🎵"}},
    {BASS_TAGFROM_ID3V2, "ARTIST", {"Ärger", "ökologisch"}},
    {BASS_TAGFROM_ID3V2, "ALBUM", {"Café Ñandú"}},
    {BASS_TAGFROM_ID3V2, "GENRE", {"Rock", "Classical", "Pop"}},
    {BASS_TAGFROM_ID3V2, "REPLAYGAIN_TRACK_GAIN", {"-3.10 dB"}},
    {BASS_TAGFROM_ID3V2, "PERFORMERS", {"Анна", "Ёжик"}},
    {BASS_TAGFROM_ID3V2, "COMMENT", {"Плохо 😀"}},
    {BASS_TAGFROM_ID3V2, "COMM:ITUNNORM", {" 0000"}},
    {BASS_TAGFROM_ID3V2, "LYRICS", {"歌詞\nline two"}},
    {BASS_TAGFROM_ID3V2, "TPUB", {"Выпуск"}},
};

std::vector<ToolCase> tool_cases() {
    return {
        {"id3v2_tool_23_and_v1",
         "id3v2 -a 'Artist Name' -t 'Song Title' -A 'An Album' -y 2003 -T 3/12 -g 13 -c 'A comment' "
         "--TCOM 'Some Composer' --TXXX 'replaygain_track_gain:-6.50 dB' $F",
         {{BASS_TAGFROM_ID3V2, "TITLE", {"Song Title"}},
          {BASS_TAGFROM_ID3V2, "ARTIST", {"Artist Name"}},
          {BASS_TAGFROM_ID3V2, "ALBUM", {"An Album"}},
          {BASS_TAGFROM_ID3V2, "DATE", {"2003"}},
          {BASS_TAGFROM_ID3V2, "TRACKNUMBER", {"3/12"}},
          {BASS_TAGFROM_ID3V2, "GENRE", {"Pop"}},
          {BASS_TAGFROM_ID3V2, "COMMENT", {"A comment"}},
          {BASS_TAGFROM_ID3V2, "COMPOSER", {"Some Composer"}},
          {BASS_TAGFROM_ID3V2, "REPLAYGAIN_TRACK_GAIN", {"-6.50 dB"}},
          // The ID3v1 tag the tool writes beside it (1.1: with the track number).
          {BASS_TAGFROM_ID3V1, "TITLE", {"Song Title"}},
          {BASS_TAGFROM_ID3V1, "ARTIST", {"Artist Name"}},
          {BASS_TAGFROM_ID3V1, "DATE", {"2003"}},
          {BASS_TAGFROM_ID3V1, "TRACKNUMBER", {"3"}},
          {BASS_TAGFROM_ID3V1, "GENRE", {"Pop"}},
          {BASS_TAGFROM_ID3V1, "COMMENT", {"A comment"}}}},
        {"id3v2_tool_v11_only",
         "id3v2 -1 -a 'Only V1' -t 'Thirty characters of the title' -T 7 -g 32 -y 1999 $F",
         {{BASS_TAGFROM_ID3V1, "TITLE", {"Thirty characters of the title"}},
          {BASS_TAGFROM_ID3V1, "ARTIST", {"Only V1"}},
          {BASS_TAGFROM_ID3V1, "TRACKNUMBER", {"7"}},
          {BASS_TAGFROM_ID3V1, "GENRE", {"Classical"}},
          {BASS_TAGFROM_ID3V1, "DATE", {"1999"}},
          {BASS_TAGFROM_ID3V2, "TITLE", {}}}},
        {"eyed3_24_utf8", eyed3("--to-v2.4 --encoding utf8"), kEyed3Unicode},
        {"eyed3_24_utf16", eyed3("--to-v2.4 --encoding utf16"), kEyed3Unicode},
        {"eyed3_24_utf16be", eyed3("--to-v2.4 --encoding utf16-be"), kEyed3Unicode},
        {"eyed3_23", eyed3("--to-v2.3"), kEyed3Unicode},
        {"eyed3_24_latin1",
         "eyeD3 -Q --no-color --to-v2.4 --encoding latin1 -t 'Ärger ökologisch café' -a 'Ñandú ß' $F >/dev/null",
         {{BASS_TAGFROM_ID3V2, "TITLE", {"Ärger ökologisch café"}}, {BASS_TAGFROM_ID3V2, "ARTIST", {"Ñandú ß"}}}},
        {"mutagen_24_several_values", mutagen(std::string(kMutagenFrames) + "t.save(f, v2_version=4)"), kMutagenExpect},
        {"mutagen_23_several_values", mutagen(std::string(kMutagenFrames) + "t.save(f, v2_version=3, v23_sep=None)"),
         kMutagenExpect},
        {"mutagen_apev2",
         mutagen("from mutagen.apev2 import APEv2, APEValue, BINARY\nt = APEv2()\n"
                 "t['Title'] = 'Заголовок'\nt['Artist'] = ['Один', 'Два 🎵']\nt['Album Artist'] = 'Группа'\n"
                 "t['Year'] = '2020'\nt['Track'] = '4/10'\nt['REPLAYGAIN_ALBUM_GAIN'] = '-8.00 dB'\n"
                 "t['Cover Art (Front)'] = APEValue(b'front.png\\x00\\x89PNG\\r\\n\\x1a\\n' + bytes(200), BINARY)\n"
                 "t['Some Binary'] = APEValue(bytes(range(40)), BINARY)\nt.save(f)"),
         {{BASS_TAGFROM_APE, "TITLE", {"Заголовок"}},
          {BASS_TAGFROM_APE, "ARTIST", {"Один", "Два 🎵"}},
          {BASS_TAGFROM_APE, "ALBUMARTIST", {"Группа"}},
          {BASS_TAGFROM_APE, "DATE", {"2020"}},
          {BASS_TAGFROM_APE, "TRACKNUMBER", {"4/10"}},
          {BASS_TAGFROM_APE, "REPLAYGAIN_ALBUM_GAIN", {"-8.00 dB"}},
          {BASS_TAGFROM_APE, "SOME BINARY", {}}}},
    };
}

void PrintTo(const ToolCase &c, std::ostream *os) { *os << c.name; }

class ToolTags : public ::testing::TestWithParam<ToolCase> {};

// Every value equals what the tool was given, under its common key, whatever the
// version and encoding; the audio is the plain file's.
TEST_P(ToolTags, ValuesEqualWhatTheToolWrote) {
    const ToolCase &c = GetParam();
    const std::string path = tagged(std::string(c.name) + ".mp3", command_of(c));
    const std::vector<Item> items = items_of_file(path);
    for (const Expect &e : c.expect)
        EXPECT_EQ(values(items, e.key, e.origin), e.values) << e.key << " from " << e.origin << "\n" << dump(items);
    Decoded plain = decode_file(plain_mp3()), got = decode_file(path);
    ASSERT_NE(got.h, 0u);
    EXPECT_EQ(got.pcm, plain.pcm);
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolTags, ::testing::ValuesIn(tool_cases()),
                         [](const ::testing::TestParamInfo<ToolCase> &i) { return std::string(i.param.name); });

// Pictures keep their bytes and MIME type: mutagen's small PNG of the several-values
// fixture, and APE's cover art (after its file name).
TEST(ToolPictures, SmallPicturesAsWritten) {
    ByteVec png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ByteVec id3png = png;
    for (int r = 0; r < 4; r++)
        for (int i = 0; i < 256; i++)
            id3png.push_back(uint8_t(i));
    ByteVec apepng = png;
    apepng.resize(png.size() + 200, 0);
    for (const char *name : {"mutagen_24_several_values", "mutagen_23_several_values", "mutagen_apev2"}) {
        SCOPED_TRACE(name);
        const ToolCase *c = nullptr;
        static const std::vector<ToolCase> cases = tool_cases();
        for (const ToolCase &t : cases)
            if (t.name == std::string(name)) c = &t;
        ASSERT_TRUE(c);
        const std::vector<Item> items = items_of_file(tagged(std::string(name) + ".mp3", command_of(*c)));
        std::vector<const Item *> pics;
        for (const Item &i : items)
            if (i.type == BASS_TAG_PICTURE) pics.push_back(&i);
        ASSERT_EQ(pics.size(), 1u) << dump(items);
        EXPECT_EQ(pics[0]->key, "PICTURE");
        EXPECT_EQ(pics[0]->mime, "image/png");
        const ByteVec &want = std::string(name) == "mutagen_apev2" ? apepng : id3png;
        EXPECT_EQ(ByteVec(pics[0]->value.begin(), pics[0]->value.end()), want);
    }
}

// A 5 MB cover (eyeD3 --add-image): its bytes come out whole, and the stream holds them
// once, not a second copy beside the one handed out.
TEST(ToolPictures, LargePictureIsHeldOnce) {
    const size_t kBytes = 5u << 20;
    // Noise after a JPEG start: bytes that compress to nothing and repeat nowhere.
    const std::string jpg = fixture_dir() + "/big.jpg";
    ByteVec noise = {0xFF, 0xD8, 0xFF, 0xE0};
    uint32_t x = 2463534242u;
    while (noise.size() < kBytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        noise.push_back(uint8_t(x >> 24));
    }
    write_file(jpg, noise);
    const std::string path = tagged("big_picture.mp3", "eyeD3 -Q --no-color --to-v2.3 -t 'Big' --add-image '" + jpg +
                                                           ":FRONT_COVER:Обложка' $F >/dev/null");
    const ByteVec want = read_file(jpg);
    ASSERT_EQ(want.size(), kBytes);

    BASS_Init(0, 44100, 0, nullptr, nullptr);
    const long long before = heap_bytes_in_use();
    HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    ASSERT_NE(h, 0u);
    const long long held = heap_bytes_in_use() - before;
    const std::vector<Item> items = items_of(h);
    BASS_StreamFree(h);
    EXPECT_EQ(values(items, "TITLE"), std::vector<std::string>{"Big"});
    ASSERT_EQ(values(items, "PICTURE").size(), 1u) << dump(items);
    for (const Item &i : items)
        if (i.type == BASS_TAG_PICTURE) {
            EXPECT_EQ(i.mime, "image/jpeg");
            EXPECT_TRUE(ByteVec(i.value.begin(), i.value.end()) == want) << i.value.size() << " bytes";
        }
    // One copy of the picture and the stream's own few hundred kilobytes.
    if (before >= 0) EXPECT_LT(held, (long long)kBytes + (1 << 20));
}

// ---- Hand-made tags: what no Debian tool writes, and damage ----

struct DamageCase {
    const char *name;
    ByteVec head, tail;               // around the plain file's bytes
    std::vector<std::string> expect;  // every item, in order: "KEY=value", a picture as "KEY:mime:size"
};

std::vector<DamageCase> damage_cases() {
    const ByteVec title = frame(3, "TIT2", latin("Title"));
    const ByteVec ff_title = utf16("ÿ over FF", false, true);  // FF FE FF 00 ...: unsynchronised everywhere
    const ByteVec pic =
        cat({ByteVec{0}, bytes("image/jpeg"), {0, 3}, bytes("d"), {0}, {0xFF, 0xD8, 0xFF, 0xE0}, ByteVec(60, 0xAB)});
    ByteVec v22 =
        cat({frame(2, "TT2", latin("Old title")), frame(2, "TP1", cat({{1}, utf16(kArtist, true, true)})),
             frame(2, "TCO", latin("(13)")), frame(2, "COM", cat({{0}, bytes("eng"), {0}, bytes("v2.2 comment")})),
             frame(2, "TXX", cat({{0}, bytes("replaygain_track_gain"), {0}, bytes("+1.00 dB")})),
             frame(2, "PIC", cat({{0}, bytes("PNG"), {3}, bytes("x"), {0}, {0x89, 'P', 'N', 'G'}, ByteVec(20, 1)})),
             frame(2, "TP3", latin("Conductor"))});
    return {
        // Versions and features no Debian tool writes.
        {"v22_frames",
         tag(2, 0, v22),
         {},
         {"TITLE=Old title", "ARTIST=" + kArtist, "GENRE=Pop", "COMMENT=v2.2 comment", "REPLAYGAIN_TRACK_GAIN=+1.00 dB",
          "TPE3=Conductor", "PICTURE:image/png:24"}},
        {"v22_unsynchronised", tag(2, 0x80, unsync(frame(2, "TT2", cat({{1}, ff_title})))), {}, {"TITLE=ÿ over FF"}},
        {"v22_compressed_is_unreadable", tag(2, 0x40, frame(2, "TT2", latin("x"))), {}, {}},
        {"v23_unsynchronised_with_extended_header",
         tag(3, 0xC0,
             unsync(cat({be(6, 4), ByteVec(6, 0), frame(3, "TIT2", cat({{1}, ff_title})), frame(3, "APIC", pic)}))),
         {},
         {"TITLE=ÿ over FF", "PICTURE:image/jpeg:64"}},
        {"v24_frame_unsync_and_data_length",
         tag(4, 0,
             cat({frame(4, "TIT2", cat({syncsafe(uint32_t(ff_title.size() + 1)), unsync(cat({{1}, ff_title}))}),
                        0x0003),
                  frame(4, "TPE1", utf8("after"))})),
         {},
         {"TITLE=ÿ over FF", "ARTIST=after"}},
        {"v24_tag_unsync_flag_only",
         tag(4, 0x80, frame(4, "TIT2", unsync(cat({{1}, ff_title})))),
         {},
         {"TITLE=ÿ over FF"}},
        {"v24_extended_header_and_group",
         tag(4, 0x40, cat({syncsafe(6), {1, 0}, frame(4, "TIT2", cat({{7}, utf8("grouped")}), 0x0040)})),
         {},
         {"TITLE=grouped"}},
        {"compressed_and_encrypted_frames_skipped",
         tag(3, 0,
             cat({frame(3, "TIT2", cat({be(5, 4), ByteVec(9, 0x78)}), 0x0080),
                  frame(3, "TALB", cat({{1}, latin("e")}), 0x0040), frame(3, "TPE1", latin("kept"))})),
         {},
         {"ARTIST=kept"}},
        // 2.4 with plain sizes, as some writers put them: 271 bytes (01 0F) read as
        // syncsafe would be 143 and land inside the title.
        {"v24_plain_sizes",
         tag(4, 0,
             cat({bytes("TIT2"), be(271, 4), {0, 0}, latin(std::string(270, 'p')), frame(4, "TPE1", latin("next"))})),
         {},
         {"TITLE=" + std::string(270, 'p'), "ARTIST=next"}},
        {"v24_footer_appended_at_end",
         {},
         cat({tag(4, 0x10, frame(4, "TIT2", utf8("at the end"))), bytes("3DI"), {4, 0, 0x10}, syncsafe(21)}),
         {"TITLE=at the end"}},
        {"text_oddities",
         tag(4, 0,
             cat({frame(4, "TIT2", cat({{1}, utf16("a", false, true), {0x00, 0xD8, 'b', 0}})),  // unpaired surrogate
                  frame(4, "TPE1", cat({{1}, utf16("x", false, false), {'y'}})),                // no BOM, odd length
                  frame(4, "TALB", {9, 'b', 'a', 'd'}),                                         // no such encoding
                  frame(4, "TCON", latin("(RX)(255)")), frame(4, "TDRC", ByteVec{}),
                  frame(4, "TXXX", cat({{3}, bytes("Ünï")}))})),  // description only
         {},
         {"TITLE=a\xEF\xBF\xBD"
          "b",
          "ARTIST=x", "GENRE=Remix"}},
        // Damage.
        {"size_past_the_file", tag(3, 0, title, 0x0FFFFFFF), {}, {"TITLE=Title"}},
        {"frame_past_the_tag", tag(3, 0, frame(3, "TIT2", latin("Cut here"), 0, 1000)), {}, {"TITLE=Cut here"}},
        {"frame_header_cut_by_the_tag", tag(3, 0, cat({title, bytes("TPE1"), {0, 0}})), {}, {"TITLE=Title"}},
        {"unsync_ff_at_the_end",
         tag(3, 0x80, unsync(cat({title, frame(3, "TPE1", latin("ends in \xFF"))}))),
         {},
         {"TITLE=Title", "ARTIST=ends in ÿ"}},
        {"garbage_after_frames",
         tag(3, 0, cat({title, bytes("ti t"), ByteVec(40, 0x41), frame(3, "TALB", latin("lost"))})),
         {},
         {"TITLE=Title"}},
        {"extended_header_past_the_tag", tag(3, 0x40, cat({be(5000, 4), title})), {}, {}},
        {"picture_without_data", tag(3, 0, frame(3, "APIC", cat({{0}, bytes("image/png")}))), {}, {}},
        {"nested_tag_in_a_frame",
         tag(3, 0, cat({frame(3, "PRIV", tag(3, 0, frame(3, "TIT2", latin("inner")))), title})),
         {},
         {"TITLE=Title"}},
        {"ape_item_past_the_tag_and_huge_count",
         {},
         ape(cat({ape_item("Title", bytes("APE title")), ape_item("Artist", bytes("cut"), 0, 100000)}), 0xFFFFFFFF,
             true),
         {"TITLE=APE title", "ARTIST=cut"}},
        {"ape_bad_key",
         {},
         ape(cat({ape_item("Album", bytes("ok")), ape_item("\x01x", bytes("bad")), ape_item("Title", bytes("t"))}), 3,
             false),
         {"ALBUM=ok"}},
        {"lyrics3v2_fields",
         {},
         cat({lyrics3v2({{"IND", "11"},
                         {"ETT", "Long Lyrics3 title"},
                         {"AUT", "Author"},
                         {"EAR", "Extended artist"},
                         {"LYR", "[00:01]la la\r\nla"},
                         {"INF", "info"}}),
              id3v1("V1 title", 2, 17)}),
         {"TITLE=Long Lyrics3 title", "ARTIST=Extended artist", "LYRICS=[00:01]la la\r\nla", "COMMENT=info",
          "ARTIST=Author", "TITLE=V1 title", "ARTIST=V1 Artist", "TRACKNUMBER=2", "GENRE=Rock"}},
        {"lyrics3v2_field_past_the_tag",
         {},
         cat({lyrics3v2({{"EAL", "Album"}, {"LYR", "cut short", 99999}}), id3v1("", 0, 255)}),
         {"ALBUM=Album", "LYRICS=cut short", "ARTIST=V1 Artist"}},
        {"lyrics3v1",
         {},
         cat({bytes("LYRICSBEGINold lyrics\r\nLYRICSEND"), id3v1("t", 0, 255)}),
         {"LYRICS=old lyrics\r\n", "TITLE=t", "ARTIST=V1 Artist"}},
        {"ape_at_the_start_and_padded_id3v2",
         cat({ape(ape_item("Title", bytes("ape first")), 1, true), tag(3, 0, cat({title, ByteVec(500, 0)})),
              ByteVec(300, 0), tag(4, 0, frame(4, "TALB", utf8("after the zeros")))}),
         {},
         {"TITLE=Title", "ALBUM=after the zeros", "TITLE=ape first"}},
        // Every kind at once: best first (ID3v2 at the start, appended ID3v2, APE, Lyrics3,
        // ID3v1), each in the file's order.
        {"preference_order",
         cat({tag(3, 0, frame(3, "TIT2", latin("first v2"))), tag(4, 0, frame(4, "TIT2", latin("second v2")))}),
         cat({ape(ape_item("Title", bytes("ape")), 1, true),
              tag(4, 0x10, frame(4, "TIT2", utf8("appended"))),
              bytes("3DI"),
              {4, 0, 0x10},
              syncsafe(19),
              lyrics3v2({{"ETT", "lyrics3"}}),
              id3v1("v1", 0, 255)}),
         {"TITLE=first v2", "TITLE=second v2", "TITLE=appended", "TITLE=ape", "TITLE=lyrics3", "TITLE=v1",
          "ARTIST=V1 Artist"}},
    };
}

std::vector<std::string> flat(const std::vector<Item> &items) {
    std::vector<std::string> v;
    for (const Item &i : items)
        v.push_back(i.type == BASS_TAG_PICTURE ? i.key + ":" + i.mime + ":" + std::to_string(i.value.size())
                                               : i.key + "=" + i.value);
    return v;
}

void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

class DamagedTags : public ::testing::TestWithParam<DamageCase> {};

// Each file image sits in a block of its own size (AddressSanitizer sees a read past
// it); the items are exactly those listed, and the audio decodes as without the tags.
TEST_P(DamagedTags, ReadWhatIsThereAndNoMore) {
    const DamageCase &c = GetParam();
    const ByteVec plain = read_file(plain_mp3());
    const ByteVec image = cat({c.head, plain, c.tail});
    static const Decoded want = decode_memory(plain);
    ASSERT_NE(want.h, 0u);
    for (DWORD flags : {DWORD(0), DWORD(BASS_STREAM_PRESCAN)}) {
        BASS_Init(0, 44100, 0, nullptr, nullptr);
        ByteVec block(image);
        HSTREAM h = BASS_StreamCreateFile(TRUE, block.data(), 0, block.size(), flags | BASS_STREAM_DECODE);
        ASSERT_NE(h, 0u) << BASS_ErrorGetCode();
        const std::vector<Item> items = items_of(h);
        EXPECT_EQ(flat(items), c.expect) << dump(items);
        BASS_StreamFree(h);
    }
    const Decoded got = decode_memory(image);
    EXPECT_EQ(got.pcm, want.pcm);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedTags, ::testing::ValuesIn(damage_cases()),
                         [](const ::testing::TestParamInfo<DamageCase> &i) { return std::string(i.param.name); });

// A tag of two million tiny frames (24 MB) costs the list's cap, not the hundreds of
// megabytes that a record per value would come to.
TEST(TagMemory, ManyTinyValuesAreHeldToTheCap) {
    const size_t kFrames = 2000000;
    ByteVec body;
    body.reserve(kFrames * 12);
    const ByteVec one = frame(3, "TIT2", latin("a"));
    for (size_t i = 0; i < kFrames; i++)
        body.insert(body.end(), one.begin(), one.end());
    const ByteVec image = cat({tag(3, 0, body), read_file(plain_mp3())});
    body = ByteVec();
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    const long long before = heap_bytes_in_use();
    HSTREAM h = BASS_StreamCreateFile(TRUE, image.data(), 0, image.size(), BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    const long long held = heap_bytes_in_use() - before;
    BASS_TAG t;
    DWORD n = 0;
    while (BASS_ChannelGetTag(h, n, &t))
        n++;
    BASS_StreamFree(h);
    EXPECT_GT(n, 100000u);  // the first values are kept
    EXPECT_LT(n, kFrames);
    if (before >= 0) EXPECT_LT(held, 160ll << 20) << n << " items";
}

// The plain record is the one the tag call has always filled, and the call writes no
// byte past it (a program built with the earlier header gave room for no more); the numbered record gives the same item
// and which tag it came from.
TEST(TagCall, PlainRecordKeepsItsSizeAndNumberedOneSaysTheTag) {
    const ByteVec image = cat({read_file(plain_mp3()), lyrics3v2({{"ETT", "Lyrics3 title"}, {"AUT", "Author"}}),
                               id3v1("V1 title", 2, 17)});
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    HSTREAM h = BASS_StreamCreateFile(TRUE, image.data(), 0, image.size(), BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    std::vector<DWORD> numbers;
    for (DWORD i = 0;; i++) {
        unsigned char room[sizeof(BASS_NUMBERED_TAG) + 16];
        std::memset(room, 0xA5, sizeof(room));
        BASS_TAG *plain = reinterpret_cast<BASS_TAG *>(room);
        if (!BASS_ChannelGetTag(h, i, plain)) break;
        for (size_t b = sizeof(BASS_TAG); b < sizeof(room); b++) ASSERT_EQ(room[b], 0xA5) << "item " << i;
        BASS_NUMBERED_TAG n;
        ASSERT_TRUE(BASS_ChannelGetTag(h, i | BASS_TAG_NUMBERED, &n.item));
        EXPECT_STREQ(n.item.key, plain->key);
        EXPECT_EQ(std::string(n.item.value, n.item.length), std::string(plain->value, plain->length));
        EXPECT_EQ(n.item.origin, plain->origin);
        numbers.push_back(n.tag);
    }
    BASS_StreamFree(h);
    ASSERT_GE(numbers.size(), 3u);
    EXPECT_EQ(numbers.front(), 0u);                      // the Lyrics3 tag
    EXPECT_EQ(numbers[1], 0u);                           // its second field
    EXPECT_EQ(numbers.back(), 1u);                       // the ID3v1 tag
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
}

// A file without tags has none, and the call refuses what it must.
TEST(TagCall, NoTagsAndBadArguments) {
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    const std::string path = plain_mp3();
    HSTREAM h = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(h, 0u);
    BASS_TAG t;
    EXPECT_FALSE(BASS_ChannelGetTag(h, 0, &t));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    EXPECT_FALSE(BASS_ChannelGetTag(h, 0, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    BASS_StreamFree(h);
    EXPECT_FALSE(BASS_ChannelGetTag(h, 0, &t));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

}  // namespace
