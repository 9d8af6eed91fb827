// Tags of the Ogg, WAV and AIFF containers as BASS_ChannelGetTag hands them out: files
// tagged by vorbiscomment, oggenc, ffmpeg, sox and mutagen, text chunks put in by hand,
// and damaged tag sizes. Each case also checks that the audio decodes as it does without
// the tags.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support.h"
#include "tag_images.h"

using namespace testsupport;
using namespace tagimages;

namespace {

struct Tag {
    std::string key, value, mime;
    DWORD type = 0, origin = 0;
};

struct Tagged {
    HSTREAM h = 0;
    int error = 0;
    std::vector<Tag> tags;
    std::vector<float> pcm;
};

// Opens the stream, takes every tag item, decodes the whole stream and frees it.
Tagged open_tagged(BOOL mem, const void *file, QWORD length) {
    Tagged t;
    BASS_Init(0, 44100, 0, nullptr, nullptr);
    t.h = BASS_StreamCreateFile(mem, file, 0, length, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
    if (!t.h) {
        t.error = BASS_ErrorGetCode();
        return t;
    }
    BASS_TAG bt;
    for (DWORD i = 0; BASS_ChannelGetTag(t.h, i, &bt); i++) {
        Tag tag;
        tag.key = bt.key;
        tag.value.assign(bt.value, bt.length);
        tag.mime = bt.mime;
        tag.type = bt.type;
        tag.origin = bt.origin;
        if (bt.type == BASS_TAG_TEXT) EXPECT_EQ(std::strlen(bt.value), size_t(bt.length)) << tag.key;
        t.tags.push_back(std::move(tag));
    }
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
    std::vector<float> buf(16384);
    for (;;) {
        const DWORD n = BASS_ChannelGetData(t.h, buf.data(), DWORD(buf.size() * 4) | BASS_DATA_FLOAT);
        if (n == DWORD(-1) || n == 0) break;
        t.pcm.insert(t.pcm.end(), buf.begin(), buf.begin() + n / 4);
    }
    BASS_StreamFree(t.h);
    return t;
}

Tagged open_path(const std::string &path) { return open_tagged(FALSE, path.c_str(), 0); }

// In a block of exactly the image's size, so that AddressSanitizer sees a read past it.
Tagged open_image(const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> copy(bytes);
    copy.shrink_to_fit();
    return open_tagged(TRUE, copy.data(), copy.size());
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The text items as key/value pairs, in order; VENDOR (which the encoder names) left out.
Pairs text_pairs(const Tagged &t) {
    Pairs out;
    for (const Tag &tag : t.tags)
        if (tag.type == BASS_TAG_TEXT && tag.key != "VENDOR") out.emplace_back(tag.key, tag.value);
    return out;
}

// The first value of key, or "" when there is none.
std::string first(const Tagged &t, const std::string &key) {
    for (const Tag &tag : t.tags)
        if (tag.key == key) return tag.value;
    return std::string();
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

const char *kPython = "/usr/bin/python3";  // Debian's, with python3-mutagen

// Writes script to dir/name and runs it with args (already quoted); its exit status.
int run_python(const std::string &dir, const std::string &name, const std::string &script, const std::string &args) {
    write_file(dir + "/" + name, std::vector<uint8_t>(script.begin(), script.end()));
    return run(std::string(kPython) + " " + quoted(dir + "/" + name) + " " + args);
}

// A sine made by ffmpeg, without any tag of its own but the encoder's.
std::string make_ogg(const std::string &dir, const std::string &name) {
    const std::string f = dir + "/" + name;
    run("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=1 -ac 2 -c:a libvorbis -map_metadata -1 " + quoted(f));
    return f;
}

// ---- Ogg Vorbis ----

TEST(OggTags, VorbiscommentTextInEveryScriptAndSeveralValues) {
    const std::string dir = scratch_dir();
    const std::string base = make_ogg(dir, "base.ogg");
    const std::string f = dir + "/tagged.ogg";
    run("cp " + quoted(base) + " " + quoted(f));
    // -R: the values are taken as UTF-8 whatever the locale.
    ASSERT_EQ(run("vorbiscomment -R -w " + quoted(f) +
                  " -t 'TITLE=Привет мир' -t 'ALBUM=音楽テスト' -t 'ARTIST=emoji 🎵' -t 'ARTIST=Second Artist'"
                  " -t 'tracknumber=3' -t 'Date=2024-05-01' -t 'DESCRIPTION=a note'"
                  " -t 'REPLAYGAIN_TRACK_GAIN=-6.54 dB' -t 'REPLAYGAIN_TRACK_PEAK=0.98765'"
                  " -t 'REPLAYGAIN_ALBUM_GAIN=-5.00 dB' -t 'REPLAYGAIN_ALBUM_PEAK=1.000000'"),
              0);
    ASSERT_EQ(run("vorbiscomment -R -a " + quoted(f) + " -t 'ARTIST=Ärger – ökologisch'"), 0);

    Tagged t = open_path(f);
    ASSERT_NE(t.h, 0u) << t.error;
    const Pairs want = {
        {"TITLE", "Привет мир"},
        {"ALBUM", "音楽テスト"},
        {"ARTIST", "emoji 🎵"},
        {"ARTIST", "Second Artist"},
        {"TRACKNUMBER", "3"},
        {"DATE", "2024-05-01"},
        {"COMMENT", "a note"},
        {"REPLAYGAIN_TRACK_GAIN", "-6.54 dB"},
        {"REPLAYGAIN_TRACK_PEAK", "0.98765"},
        {"REPLAYGAIN_ALBUM_GAIN", "-5.00 dB"},
        {"REPLAYGAIN_ALBUM_PEAK", "1.000000"},
        {"ARTIST", "Ärger – ökologisch"},
    };
    EXPECT_EQ(text_pairs(t), want);
    for (const Tag &tag : t.tags) EXPECT_EQ(tag.origin, DWORD(BASS_TAGFROM_VORBIS)) << tag.key;
    // The vendor string ffmpeg's encoder wrote, kept by vorbiscomment.
    ASSERT_FALSE(t.tags.empty());
    EXPECT_EQ(t.tags.back().key, "VENDOR");
    EXPECT_EQ(t.tags.back().value.rfind("Lav", 0), 0u) << t.tags.back().value;

    Tagged plain = open_path(base);
    ASSERT_FALSE(plain.pcm.empty());
    EXPECT_EQ(t.pcm, plain.pcm);
}

struct WriterCase {
    const char *name;
    const char *command;  // writes $F from $W, a sox-made WAV
    Pairs first_values;   // the first value of each key
};

const WriterCase kOggWriters[] = {
    {"oggenc",
     "oggenc -Q -t 'Título' -a 'Ärtist' -l 'Альбом' -N 7 -d 2024 -G Rock -c 'REPLAYGAIN_ALBUM_GAIN=-3.00 dB' -o $F $W",
     {{"TITLE", "Título"},
      {"ARTIST", "Ärtist"},
      {"ALBUM", "Альбом"},
      {"TRACKNUMBER", "7"},
      {"DATE", "2024"},
      {"GENRE", "Rock"},
      {"REPLAYGAIN_ALBUM_GAIN", "-3.00 dB"}}},
    {"ffmpeg",
     "ffmpeg -nostdin -v error -y -i $W -c:a libvorbis -metadata title='Título' -metadata artist='Ärtist'"
     " -metadata album='アルバム' -metadata date=2023 -metadata genre=Jazz -metadata track=4"
     " -metadata comment='a comment' $F",
     {{"TITLE", "Título"},
      {"ARTIST", "Ärtist"},
      {"ALBUM", "アルバム"},
      {"DATE", "2023"},
      {"GENRE", "Jazz"},
      {"TRACKNUMBER", "4"},
      {"COMMENT", "a comment"}}},
};

class OggWriter : public ::testing::TestWithParam<WriterCase> {};

TEST_P(OggWriter, CommonFieldsComeOutUnderCommonKeys) {
    const WriterCase &c = GetParam();
    const std::string dir = scratch_dir();
    const std::string w = dir + "/src.wav", f = dir + "/out.ogg";
    ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + quoted(w) + " synth 1 sine 440 sine 660"), 0);
    std::string cmd = c.command;
    cmd.replace(cmd.find("$F"), 2, quoted(f));
    cmd.replace(cmd.find("$W"), 2, quoted(w));
    ASSERT_EQ(run(cmd), 0);
    Tagged t = open_path(f);
    ASSERT_NE(t.h, 0u) << t.error;
    for (const auto &kv : c.first_values) EXPECT_EQ(first(t, kv.first), kv.second) << kv.first;
    EXPECT_NE(first(t, "VENDOR"), "");
    EXPECT_FALSE(t.pcm.empty());
}

INSTANTIATE_TEST_SUITE_P(Tools, OggWriter, ::testing::ValuesIn(kOggWriters),
                         [](const ::testing::TestParamInfo<WriterCase> &i) { return std::string(i.param.name); });

// Pictures make the comment header span many pages, past the size of any audio packet.
// One of 3 MB is handed out whole; one whose base64 form passes what is read of a
// comment header (32 MiB) is dropped, but the text before it stays and the file plays.
TEST(OggTags, PictureInACommentHeaderOfManyPages) {
    const std::string dir = scratch_dir();
    const std::string base = make_ogg(dir, "base.ogg");
    Tagged plain = open_path(base);
    ASSERT_FALSE(plain.pcm.empty());
    const struct {
        size_t bytes;
        bool kept;
    } cases[] = {{3u << 20, true}, {26u << 20, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string f = dir + "/pic.ogg", img = dir + "/img.jpg";
        run("cp " + quoted(base) + " " + quoted(f));
        // mutagen lays out the picture block, vorbiscomment writes the comment header.
        const std::string list = dir + "/comments.txt";
        const std::string script =
            "import base64, os, sys\n"
            "from mutagen.flac import Picture\n"
            "data = b'\\xff\\xd8\\xff\\xe0' + os.urandom(" + std::to_string(c.bytes) + " - 4)\n"
            "open(sys.argv[1], 'wb').write(data)\n"
            "p = Picture(); p.type = 3; p.mime = 'image/jpeg'; p.desc = 'front'; p.data = data\n"
            "open(sys.argv[2], 'w').write('TITLE=Cover test\\nMETADATA_BLOCK_PICTURE=' +\n"
            "    base64.b64encode(p.write()).decode('ascii') + '\\nARTIST=After the picture\\n')\n";
        ASSERT_EQ(run_python(dir, "pic.py", script, quoted(img) + " " + quoted(list)), 0);
        ASSERT_EQ(run("vorbiscomment -R -w -c " + quoted(list) + " " + quoted(f)), 0);

        Tagged t = open_path(f);
        ASSERT_NE(t.h, 0u) << t.error;
        EXPECT_EQ(first(t, "TITLE"), "Cover test");
        const Tag *pic = nullptr;
        for (const Tag &tag : t.tags)
            if (tag.type == BASS_TAG_PICTURE) pic = &tag;
        if (c.kept) {
            ASSERT_NE(pic, nullptr);
            EXPECT_EQ(pic->key, "PICTURE");
            EXPECT_EQ(pic->mime, "image/jpeg");
            const std::vector<uint8_t> want = read_file(img);
            EXPECT_EQ(pic->value.size(), want.size());
            EXPECT_TRUE(pic->value == std::string(want.begin(), want.end()));
            EXPECT_EQ(first(t, "ARTIST"), "After the picture");
        } else {
            EXPECT_EQ(pic, nullptr);
        }
        EXPECT_EQ(t.pcm, plain.pcm);
    }
}

struct CommentCase {
    const char *name;
    std::vector<uint8_t> packet;
    Pairs want;
    bool picture;
};

std::vector<CommentCase> comment_cases() {
    return {
        {"count_huge", Packet().item("v").u32(0xFFFFFFFF).item("TITLE=One").item("ARTIST=Two").b,
         {{"TITLE", "One"}, {"ARTIST", "Two"}}, false},
        {"vendor_past_packet", Packet().u32(1000).str("vendor").u32(1).item("TITLE=One").b, {}, false},
        {"item_past_packet", Packet().item("v").u32(2).item("TITLE=One").u32(500).str("ARTIST=Two").b,
         {{"TITLE", "One"}}, false},
        {"count_cut_inside_the_packet", Packet().item("v").u32(1).item("TITLE=One").item("ARTIST=Two").b,
         {{"TITLE", "One"}}, false},
        {"items_without_key_or_equals", Packet().item("v").u32(4).item("=x").item("NOEQUALS").item("T\x81=bad").item("genre=Ok").b,
         {{"GENRE", "Ok"}}, false},
        {"value_not_utf8", Packet().item("v").u32(1).item("TITLE=Caf\xE9").b, {{"TITLE", "Caf\xEF\xBF\xBD"}}, false},
        {"picture_length_past_block",
         Packet().item("v").u32(2).item("METADATA_BLOCK_PICTURE=" + base64(picture_block("PNGDATA", 1000))).item("TITLE=After").b,
         {{"TITLE", "After"}}, false},
        {"picture_not_base64", Packet().item("v").u32(2).item("METADATA_BLOCK_PICTURE=%%%%").item("TITLE=After").b,
         {{"TITLE", "After"}}, false},
        {"picture_whole", Packet().item("v").u32(1).item("METADATA_BLOCK_PICTURE=" + base64(picture_block("PNGDATA", 7))).b,
         {}, true},
        {"empty", Packet().b, {}, false},
    };
}

TEST(OggTags, DamagedCommentHeaders) {
    const std::string dir = scratch_dir();
    const std::string base = make_ogg(dir, "base.ogg");
    Tagged plain = open_path(base);
    ASSERT_FALSE(plain.pcm.empty());
    for (const CommentCase &c : comment_cases()) {
        SCOPED_TRACE(c.name);
        const std::string f = dir + "/" + c.name + ".ogg", p = dir + "/" + c.name + ".bin";
        run("cp " + quoted(base) + " " + quoted(f));
        ASSERT_TRUE(replace_comment_packet(f, c.packet));
        Tagged t = open_image(read_file(f));
        ASSERT_NE(t.h, 0u) << t.error;
        EXPECT_EQ(text_pairs(t), c.want);
        bool picture = false;
        for (const Tag &tag : t.tags)
            if (tag.type == BASS_TAG_PICTURE) {
                picture = true;
                EXPECT_EQ(tag.value, "PNGDATA");
                EXPECT_EQ(tag.mime, "image/png");
            }
        EXPECT_EQ(picture, c.picture);
        EXPECT_EQ(t.pcm, plain.pcm);
    }
}

// ---- WAV ----

struct WavCodec {
    const char *name;
    const char *codec;
};

class WavInfo : public ::testing::TestWithParam<WavCodec> {};

// ffmpeg writes a LIST/INFO chunk in UTF-8, each value NUL-terminated (so odd values get
// a pad byte); MPEG audio inside WAV carries the WAV file's tags out through its stream.
TEST_P(WavInfo, FfmpegMetadata) {
    const WavCodec &c = GetParam();
    const std::string dir = scratch_dir();
    const std::string f = dir + "/tagged.wav", plain_f = dir + "/plain.wav";
    const std::string src = "ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=0.5 -ac 2 -c:a " + std::string(c.codec) +
                            " -f wav ";
    ASSERT_EQ(run(src +
                  "-metadata title='Ärger – ökologisch' -metadata artist='Привет мир' -metadata album='音楽テスト'"
                  " -metadata comment='emoji 🎵' -metadata date=2024 -metadata genre=Folk"
                  " -metadata copyright='(C) Someone' -metadata track=5 " + quoted(f)),
              0);
    ASSERT_EQ(run(src + "-fflags +bitexact -map_metadata -1 " + quoted(plain_f)), 0);

    Tagged t = open_path(f);
    ASSERT_NE(t.h, 0u) << t.error;
    const Pairs want = {{"TITLE", "Ärger – ökologisch"}, {"ARTIST", "Привет мир"}, {"ALBUM", "音楽テスト"},
                        {"COMMENT", "emoji 🎵"},         {"DATE", "2024"},           {"GENRE", "Folk"},
                        {"COPYRIGHT", "(C) Someone"},    {"TRACKNUMBER", "5"}};
    for (const auto &kv : want) EXPECT_EQ(first(t, kv.first), kv.second) << kv.first;
    EXPECT_EQ(first(t, "ENCODER").rfind("Lavf", 0), 0u);
    for (const Tag &tag : t.tags) EXPECT_EQ(tag.origin, DWORD(BASS_TAGFROM_RIFF)) << tag.key;
    EXPECT_EQ(t.tags.size(), want.size() + 1);  // the ENCODER too, nothing twice

    Tagged plain = open_path(plain_f);
    EXPECT_TRUE(plain.tags.empty());
    ASSERT_FALSE(plain.pcm.empty());
    EXPECT_EQ(t.pcm, plain.pcm);
}

INSTANTIATE_TEST_SUITE_P(Codecs, WavInfo,
                         ::testing::Values(WavCodec{"pcm", "pcm_s16le"}, WavCodec{"mp3", "libmp3lame"}),
                         [](const ::testing::TestParamInfo<WavCodec> &i) { return std::string(i.param.name); });

// mutagen appends an "id3 " chunk after the data: its frames come before the INFO
// chunk's values, which stay behind them.
TEST(WavTags, Id3ChunkBeforeInfo) {
    const std::string dir = scratch_dir();
    const std::string f = dir + "/id3.wav";
    ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=0.5 -c:a pcm_s16le -metadata title='Info title' "
                  "-metadata album='Info album' " + quoted(f)),
              0);
    Tagged before = open_path(f);
    const std::string script =
        "import sys\n"
        "from mutagen.wave import WAVE\n"
        "from mutagen.id3 import TIT2, TPE1, TXXX\n"
        "f = WAVE(sys.argv[1]); f.add_tags()\n"
        "f.tags.add(TIT2(encoding=3, text=['ID3 Заголовок']))\n"
        "f.tags.add(TPE1(encoding=1, text=['One', 'Two']))\n"
        "f.tags.add(TXXX(encoding=3, desc='REPLAYGAIN_TRACK_GAIN', text=['-4.20 dB']))\n"
        "f.save()\n";
    ASSERT_EQ(run_python(dir, "id3.py", script, quoted(f)), 0);

    Tagged t = open_path(f);
    ASSERT_NE(t.h, 0u) << t.error;
    ASSERT_FALSE(t.tags.empty());
    EXPECT_EQ(t.tags.front().origin, DWORD(BASS_TAGFROM_ID3V2));
    EXPECT_EQ(first(t, "TITLE"), "ID3 Заголовок");
    EXPECT_EQ(first(t, "ARTIST"), "One");
    EXPECT_EQ(first(t, "REPLAYGAIN_TRACK_GAIN"), "-4.20 dB");
    EXPECT_EQ(first(t, "ALBUM"), "Info album");
    // The INFO values follow every ID3 item.
    bool info_seen = false;
    for (const Tag &tag : t.tags) {
        if (tag.origin == DWORD(BASS_TAGFROM_RIFF)) info_seen = true;
        else EXPECT_FALSE(info_seen) << tag.key << " from " << tag.origin << " after the INFO items";
    }
    EXPECT_TRUE(info_seen);
    EXPECT_EQ(t.pcm, before.pcm);
}

// A small PCM WAV image: fmt, then `before`, data, `after`.
std::vector<uint8_t> wav_image(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after) {
    Bytes data;
    for (int i = 0; i < 200; i++) data.le16(uint16_t(i * 300));
    Bytes b;
    b.id("RIFF").le32(0).id("WAVE");
    b.id("fmt ").le32(16).le16(1).le16(1).le32(8000).le32(16000).le16(2).le16(16);
    b.raw(before);
    b.id("data").le32(uint32_t(data.size())).raw(data.v);
    b.raw(after);
    const uint32_t riff = uint32_t(b.size() - 8);
    std::memcpy(&b.v[4], &riff, 4);
    return b.v;
}

// A sub-chunk of a list: id, size, body, and the pad byte when `pad` and the size is odd.
std::vector<uint8_t> sub(const char *id, const std::string &body, bool pad = true, uint32_t size = 0) {
    Bytes b;
    b.id(id).le32(size ? size : uint32_t(body.size()));
    b.raw(std::vector<uint8_t>(body.begin(), body.end()));
    if (pad && body.size() % 2) b.u8(0);
    return b.v;
}

std::vector<uint8_t> list(const char *type, const std::vector<std::vector<uint8_t>> &subs, uint32_t size = 0) {
    Bytes body;
    body.id(type);
    for (const auto &s : subs) body.raw(s);
    Bytes b;
    b.id("LIST").le32(size ? size : uint32_t(body.size())).raw(body.v);
    return b.v;
}

std::vector<uint8_t> cat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct ChunkCase {
    const char *name;
    std::vector<uint8_t> image;
    Pairs want;
};

std::vector<ChunkCase> wav_cases() {
    const auto info = [](const std::vector<std::vector<uint8_t>> &subs) { return list("INFO", subs); };
    std::vector<ChunkCase> cases = {
        {"odd_sizes_with_pad_bytes",
         wav_image(info({sub("INAM", "Abc"), sub("IART", "Defgh"), sub("ICMT", "x")}), {}),
         {{"TITLE", "Abc"}, {"ARTIST", "Defgh"}, {"COMMENT", "x"}}},
        {"odd_size_without_its_pad_byte", wav_image(info({sub("INAM", "Abc", false), sub("IART", "Defg")}), {}),
         {{"TITLE", "Abc"}, {"ARTIST", "Defg"}}},
        {"sub_chunk_past_the_list",
         wav_image(info({sub("INAM", "Title"), sub("IART", "Artist", true, 100)}), {}),
         {{"TITLE", "Title"}, {"ARTIST", "Artist"}}},
        // fuzz/repro/fuzz_wav/empty_info_list.in: the type and nothing after it.
        {"info_list_of_no_sub_chunk", wav_image(info({}), {}), {}},
        {"list_inside_the_list",
         wav_image(info({list("INFO", {sub("INAM", "Inner")}), sub("INAM", "Outer")}), {}), {{"TITLE", "Outer"}}},
        {"list_of_another_type", wav_image(list("adtl", {sub("labl", "12345678")}), {}), {}},
        {"latin1_and_utf8_text",
         wav_image(info({sub("INAM", "Caf\xE9"), sub("IART", "Caf\xC3\xA9"), sub("ISRC", "GB-XYZ")}), {}),
         {{"TITLE", "Caf\xC3\xA9"}, {"ARTIST", "Caf\xC3\xA9"}, {"ISRC", "GB-XYZ"}}},
        // What follows a NUL is not text: it neither shows nor makes UTF-8 text Latin-1.
        {"text_after_a_nul", wav_image(info({sub("INAM", std::string("Caf\xC3\xA9\0\xE9x", 8))}), {}),
         {{"TITLE", "Caf\xC3\xA9"}}},
        {"id_that_is_no_id", wav_image(info({sub("INAM", "Ok"), sub("\x01\x02\x03\x04", "no")}), {}),
         {{"TITLE", "Ok"}}},
        {"two_info_lists", wav_image(info({sub("INAM", "First")}), info({sub("INAM", "Second")})),
         {{"TITLE", "First"}, {"TITLE", "Second"}}},
    };
    // Each item costs a list entry whatever its size: a file's chunks give 10000 at most.
    std::vector<std::vector<uint8_t>> many(12000, sub("IKEY", "x"));
    Pairs first_10000(10000, {"IKEY", "x"});
    cases.push_back({"many_items", wav_image(info(many), info({sub("INAM", "Late")})), first_10000});
    // A list after the data, the file cut in the middle of it: what is there is read.
    std::vector<uint8_t> cut = wav_image({}, info({sub("INAM", "Title"), sub("IART", "Artist")}));
    cut.resize(cut.size() - 4);
    cases.push_back({"file_cut_inside_the_list", cut, {{"TITLE", "Title"}, {"ARTIST", "Ar"}}});
    std::vector<uint8_t> header_cut = wav_image({}, info({sub("INAM", "Title")}));
    header_cut.resize(header_cut.size() - 12);
    cases.push_back({"file_cut_inside_a_sub_chunk_header", header_cut, {}});
    // An id3 chunk at the end claiming more than the file: it is handed to the ID3 reader
    // cut at the end, and the INFO values before it stay.
    cases.push_back({"id3_chunk_past_the_file",
                     wav_image(info({sub("INAM", "Title")}), cat({{'i', 'd', '3', ' ', 0, 0, 1, 0}, {'I', 'D', '3', 4, 0}})),
                     {{"TITLE", "Title"}}});
    return cases;
}

// The audio of every damaged image is compared with the same image without tags.
TEST(WavTags, DamagedAndUnusualChunks) {
    Tagged plain = open_image(wav_image({}, {}));
    ASSERT_EQ(plain.pcm.size(), 200u);
    for (const ChunkCase &c : wav_cases()) {
        SCOPED_TRACE(c.name);
        Tagged t = open_image(c.image);
        ASSERT_NE(t.h, 0u) << t.error;
        EXPECT_EQ(text_pairs(t), c.want);
        for (const Tag &tag : t.tags) EXPECT_EQ(tag.origin, DWORD(BASS_TAGFROM_RIFF));
        EXPECT_EQ(t.pcm, plain.pcm);
    }
}

// RIFX keeps the RIFF layout with big-endian fields, the INFO sub-chunks' sizes included.
TEST(WavTags, RifxInfoSizesAreBigEndian) {
    auto rifx = [](const std::vector<uint8_t> &tags) {
        Bytes b;
        b.id("RIFX").be32(0).id("WAVE");
        b.id("fmt ").be32(16).be16(1).be16(1).be32(8000).be32(16000).be16(2).be16(16);
        b.raw(tags);
        b.id("data").be32(64);
        for (int i = 0; i < 32; i++) b.be16(uint16_t(i * 999));
        return b.v;
    };
    Bytes info;
    info.id("LIST").be32(4 + 8 + 6 + 8 + 4).id("INFO");
    info.id("INAM").be32(5).raw({'T', 'i', 't', 'l', 'e', 0});
    info.id("IART").be32(4).raw({'A', 'r', 't', 's'});
    Tagged t = open_image(rifx(info.v));
    ASSERT_NE(t.h, 0u) << t.error;
    EXPECT_EQ(text_pairs(t), (Pairs{{"TITLE", "Title"}, {"ARTIST", "Arts"}}));
    Tagged plain = open_image(rifx({}));
    ASSERT_EQ(plain.pcm.size(), 32u);
    EXPECT_EQ(t.pcm, plain.pcm);
}

// ---- AIFF ----

// Inserts chunks (already laid out, padded) after the first chunk of `id` and sets the
// FORM size to the new length.
void insert_after(std::vector<uint8_t> &form, const char *id, const std::vector<uint8_t> &chunks) {
    for (size_t p = 12; p + 8 <= form.size();) {
        const uint32_t size = uint32_t(form[p + 4]) << 24 | form[p + 5] << 16 | form[p + 6] << 8 | form[p + 7];
        const size_t next = p + 8 + size + (size & 1);
        if (std::memcmp(&form[p], id, 4) == 0) {
            form.insert(form.begin() + long(next), chunks.begin(), chunks.end());
            const uint32_t total = uint32_t(form.size() - 8);
            for (int i = 0; i < 4; i++) form[4 + i] = uint8_t(total >> (24 - 8 * i));
            return;
        }
        p = next;
    }
    ADD_FAILURE() << "no " << id << " chunk";
}

// A big-endian chunk of an AIFF file, padded to an even length unless `pad` is false.
std::vector<uint8_t> chunk(const char *id, const std::string &body, bool pad = true, uint32_t size = 0) {
    Bytes b;
    b.id(id).be32(size ? size : uint32_t(body.size()));
    b.raw(std::vector<uint8_t>(body.begin(), body.end()));
    if (pad && body.size() % 2) b.u8(0);
    return b.v;
}

// sox writes its comment as a COMT chunk; no Debian tool writes NAME, AUTH, "(c) " or
// ANNO, so they are put into sox's file here, one with Latin-1 text.
TEST(AiffTags, SoxCommentAndTextChunks) {
    const std::string dir = scratch_dir();
    for (const char *ext : {"aiff", "aifc"}) {
        SCOPED_TRACE(ext);
        const std::string f = dir + "/sox." + ext;
        const std::string enc = std::string(ext) == "aifc" ? " -e floating-point -b 32 " : " -b 16 ";
        ASSERT_EQ(run("sox -n -r 44100 -c 2" + enc + "--comment 'Привет, wörld 🎵' " + quoted(f) +
                      " synth 0.3 sine 440 sine 660"),
                  0);
        Tagged plain = open_path(f);
        ASSERT_FALSE(plain.pcm.empty());

        std::vector<uint8_t> image = read_file(f);
        insert_after(image, "COMM",
                     cat({chunk("NAME", "音楽テスト"), chunk("AUTH", "\xC4rger \xF6kologisch"),
                          chunk("(c) ", "(C) 2024 Someone"), chunk("ANNO", "First note"), chunk("ANNO", "Second")}));
        const std::string tagged = dir + "/tagged." + ext;
        write_file(tagged, image);
        Tagged t = open_path(tagged);
        ASSERT_NE(t.h, 0u) << t.error;
        Pairs want = {{"TITLE", "音楽テスト"},
                      {"ARTIST", "Ärger ökologisch"},
                      {"COPYRIGHT", "(C) 2024 Someone"},
                      {"COMMENT", "First note"},
                      {"COMMENT", "Second"}};
        // sox writes the comment for AIFF only, before COMM.
        if (std::string(ext) == "aiff") want.insert(want.begin(), {"COMMENT", "Привет, wörld 🎵"});
        EXPECT_EQ(text_pairs(t), want);
        for (const Tag &tag : t.tags) EXPECT_EQ(tag.origin, DWORD(BASS_TAGFROM_AIFF)) << tag.key;
        EXPECT_EQ(t.pcm, plain.pcm);
    }
}

// mutagen writes an "ID3 " chunk at the end of the FORM: its frames come first.
TEST(AiffTags, Id3ChunkBeforeTextChunks) {
    const std::string dir = scratch_dir();
    const std::string f = dir + "/id3.aiff";
    ASSERT_EQ(run("sox -n -r 44100 -c 1 -b 16 " + quoted(f) + " synth 0.3 sine 440"), 0);
    Tagged plain = open_path(f);
    std::vector<uint8_t> image = read_file(f);
    insert_after(image, "COMM", chunk("NAME", "Name chunk"));
    write_file(f, image);
    const std::string script =
        "import sys\n"
        "from mutagen.aiff import AIFF\n"
        "from mutagen.id3 import TIT2, TALB\n"
        "f = AIFF(sys.argv[1]); f.add_tags()\n"
        "f.tags.add(TIT2(encoding=1, text=['ID3 タイトル']))\n"
        "f.tags.add(TALB(encoding=0, text=['Caf\\xe9']))\n"
        "f.save()\n";
    ASSERT_EQ(run_python(dir, "id3.py", script, quoted(f)), 0);

    Tagged t = open_path(f);
    ASSERT_NE(t.h, 0u) << t.error;
    ASSERT_FALSE(t.tags.empty());
    EXPECT_EQ(t.tags.front().origin, DWORD(BASS_TAGFROM_ID3V2));
    EXPECT_EQ(first(t, "TITLE"), "ID3 タイトル");
    EXPECT_EQ(first(t, "ALBUM"), "Café");
    EXPECT_EQ(t.tags.back().key, "TITLE");
    EXPECT_EQ(t.tags.back().value, "Name chunk");
    EXPECT_EQ(t.tags.back().origin, DWORD(BASS_TAGFROM_AIFF));
    EXPECT_EQ(t.pcm, plain.pcm);
}

// A small AIFF image: COMM, then `before`, SSND, `after`.
std::vector<uint8_t> aiff_image(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after) {
    Bytes ssnd;
    ssnd.be32(0).be32(0);
    for (int i = 0; i < 200; i++) ssnd.be16(uint16_t(i * 300));
    Bytes b;
    b.id("FORM").be32(0).id("AIFF");
    // 1 channel, 200 frames, 16 bits, 8000 Hz as an 80-bit extended value.
    b.id("COMM").be32(18).be16(1).be32(200).be16(16).raw({0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0});
    b.raw(before);
    b.id("SSND").be32(uint32_t(ssnd.size())).raw(ssnd.v);
    b.raw(after);
    const uint32_t form = uint32_t(b.size() - 8);
    for (int i = 0; i < 4; i++) b.v[4 + i] = uint8_t(form >> (24 - 8 * i));
    return b.v;
}

// COMT: count, then (time stamp, marker, length, text, pad) for each.
std::vector<uint8_t> comt(uint16_t count, const std::vector<std::pair<std::string, uint16_t>> &comments) {
    Bytes body;
    body.be16(count);
    for (const auto &c : comments) {
        body.be32(0).be16(0).be16(c.second ? c.second : uint16_t(c.first.size()));
        body.raw(std::vector<uint8_t>(c.first.begin(), c.first.end()));
        if (c.first.size() % 2) body.u8(0);
    }
    return chunk("COMT", std::string(body.v.begin(), body.v.end()));
}

std::vector<ChunkCase> aiff_cases() {
    std::vector<ChunkCase> cases = {
        {"odd_anno_with_pad_byte", aiff_image(cat({chunk("ANNO", "One"), chunk("ANNO", "Three")}), {}),
         {{"COMMENT", "One"}, {"COMMENT", "Three"}}},
        {"odd_chunk_without_its_pad_byte", aiff_image(cat({chunk("NAME", "Abc", false), chunk("AUTH", "De")}), {}),
         {{"TITLE", "Abc"}, {"ARTIST", "De"}}},
        {"comt_count_huge", aiff_image(comt(60000, {{"Only", 0}}), {}), {{"COMMENT", "Only"}}},
        {"comt_text_past_the_chunk", aiff_image(comt(3, {{"First", 0}, {"Second", 500}}), {}),
         {{"COMMENT", "First"}, {"COMMENT", "Second"}}},
        {"empty_chunks", aiff_image(cat({chunk("NAME", ""), chunk("COMT", ""), chunk("AUTH", "A")}), {}),
         {{"ARTIST", "A"}}},
    };
    // Text chunks after the sound data, the file cut in the middle of the last one.
    std::vector<uint8_t> cut = aiff_image({}, cat({chunk("NAME", "Title"), chunk("AUTH", "Author")}));
    cut.resize(cut.size() - 3);
    cases.push_back({"file_cut_inside_a_text_chunk", cut, {{"TITLE", "Title"}, {"ARTIST", "Aut"}}});
    return cases;
}

TEST(AiffTags, DamagedAndUnusualChunks) {
    Tagged plain = open_image(aiff_image({}, {}));
    ASSERT_EQ(plain.pcm.size(), 200u);
    for (const ChunkCase &c : aiff_cases()) {
        SCOPED_TRACE(c.name);
        Tagged t = open_image(c.image);
        ASSERT_NE(t.h, 0u) << t.error;
        EXPECT_EQ(text_pairs(t), c.want);
        EXPECT_EQ(t.pcm, plain.pcm);
    }
}

}  // namespace
