// The tags of a file as a player reads them from the source filter: IAMMediaContent
// for title, author, copyright and description, and IPropertyBag by name for the rest
// (album, ReplayGain). The files are tagged by other people's tools in
// scripts/make-fixtures.sh; each value here is the one the tool was given there.
#include <dshow.h>
#include <gtest/gtest.h>
#include <ocidl.h>
#include <qnetwork.h>

#include <ostream>
#include <string>

#include "IRADUZU3Zuruva.h"
#include "comptr.h"

namespace {

std::wstring Fixture(const wchar_t *name) { return std::wstring(L"" SARVEL_FIXTURES "\\") + name; }

// null: the file has no such field.
struct TagCase {
    const char *label;
    const wchar_t *file;
    const wchar_t *title, *artist, *album, *copyright, *comment;
    const wchar_t *trackGain, *trackPeak, *albumGain, *albumPeak;
};

void PrintTo(const TagCase &c, std::ostream *os) { *os << c.label; }

const TagCase kTagged[] = {
    // id3v2: ID3v2.3 in Latin-1, one TXXX frame; an ID3v1 tag behind it with the title cut to 30.
    {"Id3v23Latin1", L"tag23.mp3", L"Café Noir, a title longer than thirty", L"Zoë Keating", L"Ünder Glass",
     L"2024 Café Records", nullptr, L"-6.50 dB", nullptr, nullptr, nullptr},
    // eyeD3: ID3v2.3 in UTF-16.
    {"Id3v23Utf16", L"tag23u16.mp3", L"Привет мир", L"Кино", L"Группа крови", nullptr, nullptr, L"+1.25 dB",
     L"0.988831", L"-7.10 dB", L"1.000000"},
    // eyeD3: ID3v2.4 in UTF-8, a character outside the basic plane in the title; a cover.
    {"Id3v24Utf8", L"tag24.mp3", L"音楽 🎵 テスト", L"Артист", L"Альбом", nullptr, L"Комментарий", L"-3.20 dB",
     L"0.500000", L"-4.00 dB", L"0.750000"},
    // vorbiscomment, ARTIST given twice.
    {"VorbisComments", L"tags.ogg", L"Ogg Τίτλος", L"Anna; Bob", L"Vorbis Album", nullptr, nullptr, L"-2.00 dB",
     L"0.250000", L"-2.50 dB", L"0.300000"},
    // ffmpeg -metadata: LIST/INFO.
    {"WavInfo", L"taginfo.wav", L"Wave Title", L"Wave Artist", L"Wave Album", L"2023 Wave", L"Wave comment", nullptr,
     nullptr, nullptr, nullptr},
    // NAME, AUTH, "(c) " and ANNO chunks.
    {"AiffTextChunks", L"tagname.aiff", L"Aiff Name", L"Aiff Author", nullptr, L"2022 Aiff", L"Aiff annotation",
     nullptr, nullptr, nullptr, nullptr},
    // Tags that once cost the file its playback (scripts/make-fixtures.sh): a front then a
    // back cover, before MPEG audio and in a WAV "id3 " chunk; an ID3v2 header whose size
    // runs past the end of the file; a comment header of 40 MB.
    {"FrontThenBackCover", L"covers.mp3", L"Front and back", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {"FrontThenBackCoverInWav", L"covers.wav", L"Front and back", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {"SizePastTheEnd", L"pastend.mp3", L"Past the end", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"CommentOf40MB", L"bigcomment.ogg", L"Big comment", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    // An ID3v2.3 tag with a title, an appended ID3v2.4 with a title and an artist, an
    // ID3v1 with both: each field from the first tag that has it, none joined.
    {"TwoTagsAndId3v1", L"twotags.mp3", L"First", L"Appended artist", nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    // lame writes no tag.
    {"Untagged", L"sweep3.mp3", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

class Tags : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(NULL, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_RA3Verodu, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter_.OutVoid()),
                  S_OK);
        ASSERT_EQ(filter_.As(IID_IFileSourceFilter, &file_), S_OK);
        ASSERT_EQ(filter_.As(IID_IAMMediaContent, &content_), S_OK);
        ASSERT_EQ(filter_.As(IID_IPropertyBag, &bag_), S_OK);
    }
    void TearDown() override {
        bag_.Reset();
        content_.Reset();
        file_.Reset();
        if (IBaseFilter *f = filter_.Get()) {
            f->AddRef();
            filter_.Reset();
            EXPECT_EQ(f->Release(), 0u) << "references left on the filter";
        }
        CoUninitialize();
    }

    // A property of IAMMediaContent against the value expected (null: not found).
    void ExpectContent(HRESULT (STDMETHODCALLTYPE IAMMediaContent::*get)(BSTR *), const wchar_t *expected,
                       const char *what) {
        BSTR value = reinterpret_cast<BSTR>(1);
        HRESULT hr = (content_.Get()->*get)(&value);
        if (expected) {
            EXPECT_EQ(hr, S_OK) << what;
            EXPECT_EQ(std::wstring(hr == S_OK && value ? value : L"<none>"), expected) << what;
        } else {
            EXPECT_EQ(hr, VFW_E_NOT_FOUND) << what;
            EXPECT_EQ(value, nullptr) << what;
        }
        if (hr == S_OK) SysFreeString(value);
    }
    // A property bag entry, asked as any type; one the file lacks is not in the bag
    // (E_INVALIDARG, as IPropertyBag::Read documents it).
    void ExpectBag(const wchar_t *name, const wchar_t *expected) {
        VARIANT v;
        VariantInit(&v);
        HRESULT hr = bag_->Read(name, &v, NULL);
        if (expected) {
            EXPECT_EQ(hr, S_OK) << name;
            EXPECT_EQ(V_VT(&v), VT_BSTR) << name;
            if (hr == S_OK && V_VT(&v) == VT_BSTR) EXPECT_EQ(std::wstring(V_BSTR(&v)), expected) << name;
        } else {
            EXPECT_EQ(hr, E_INVALIDARG) << name;
            EXPECT_EQ(V_VT(&v), VT_EMPTY) << name;
        }
        VariantClear(&v);
    }
    // A property bag entry asked as a double.
    HRESULT BagNumber(const wchar_t *name, double *out) {
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_R8;
        HRESULT hr = bag_->Read(name, &v, NULL);
        if (hr == S_OK) {
            EXPECT_EQ(V_VT(&v), VT_R8) << name;
            *out = V_R8(&v);
        }
        VariantClear(&v);
        return hr;
    }
    void ExpectTags(const TagCase &c) {
        ExpectContent(&IAMMediaContent::get_Title, c.title, "title");
        ExpectContent(&IAMMediaContent::get_AuthorName, c.artist, "author");
        ExpectContent(&IAMMediaContent::get_Copyright, c.copyright, "copyright");
        ExpectContent(&IAMMediaContent::get_Description, c.comment, "description");
        // Names as players spell them: any case, and their own names for the common fields.
        ExpectBag(L"title", c.title);
        ExpectBag(L"Artist", c.artist);
        ExpectBag(L"author", c.artist);
        ExpectBag(L"ALBUM", c.album);
        ExpectBag(L"copyright", c.copyright);
        ExpectBag(L"comment", c.comment);
        ExpectBag(L"description", c.comment);
        ExpectBag(L"replaygain_track_gain", c.trackGain);
        ExpectBag(L"REPLAYGAIN_TRACK_PEAK", c.trackPeak);
        ExpectBag(L"ReplayGain_Album_Gain", c.albumGain);
        ExpectBag(L"replaygain_album_peak", c.albumPeak);
        // A cover (tag24.mp3 has one) is no text to show.
        ExpectBag(L"picture", nullptr);
    }

    ComPtr<IBaseFilter> filter_;
    ComPtr<IFileSourceFilter> file_;
    ComPtr<IAMMediaContent> content_;
    ComPtr<IPropertyBag> bag_;
};

class TaggedFile : public Tags, public ::testing::WithParamInterface<TagCase> {};

TEST_P(TaggedFile, PlayerReadsWhatTheToolWrote) {
    ASSERT_EQ(file_->Load(Fixture(GetParam().file).c_str(), NULL), S_OK);
    ExpectTags(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Tools, TaggedFile, ::testing::ValuesIn(kTagged),
                         [](const ::testing::TestParamInfo<TagCase> &info) { return std::string(info.param.label); });

// The tags go with the file: the next file's replace them, and a failed open leaves none.
TEST_F(Tags, FollowTheLoadedFile) {
    ASSERT_EQ(file_->Load(Fixture(L"tags.ogg").c_str(), NULL), S_OK);
    ExpectBag(L"album", L"Vorbis Album");
    ASSERT_EQ(file_->Load(Fixture(L"taginfo.wav").c_str(), NULL), S_OK);
    ExpectBag(L"album", L"Wave Album");
    ExpectBag(L"replaygain_track_gain", nullptr);
    EXPECT_EQ(file_->Load(Fixture(L"missing.ogg").c_str(), NULL), E_FAIL);
    ExpectTags(kTagged[sizeof(kTagged) / sizeof(kTagged[0]) - 1]);
}

// A host that asks for a number gets the text converted, whatever the user's locale: a
// ReplayGain gain as its figure in dB, a peak as stored. Text that is not a number is a
// failed read (E_FAIL, as IPropertyBag documents a value it cannot coerce).
TEST_F(Tags, PropertyBagConvertsToTheTypeAsked) {
    // The decimal mark and digit grouping of the user's settings, as a German user has
    // them ("0,3"), then back to what they were.
    WCHAR decimal[8] = L"", thousand[8] = L"";
    ASSERT_GT(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal, 8), 0);
    ASSERT_GT(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousand, 8), 0);
    for (const wchar_t *mark : {L".", L","}) {
        ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, mark));
        ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, mark[0] == L',' ? L"." : L","));
        SCOPED_TRACE(std::string("decimal mark ") + char(mark[0]));
        ASSERT_EQ(file_->Load(Fixture(L"tags.ogg").c_str(), NULL), S_OK);
        double x = 0;
        ASSERT_EQ(BagNumber(L"replaygain_album_peak", &x), S_OK);
        EXPECT_DOUBLE_EQ(x, 0.3);
        ASSERT_EQ(BagNumber(L"replaygain_track_gain", &x), S_OK) << "-2.00 dB";
        EXPECT_DOUBLE_EQ(x, -2.0);
        ASSERT_EQ(file_->Load(Fixture(L"tag23u16.mp3").c_str(), NULL), S_OK);
        ASSERT_EQ(BagNumber(L"REPLAYGAIN_TRACK_GAIN", &x), S_OK) << "+1.25 dB";
        EXPECT_DOUBLE_EQ(x, 1.25);
        ASSERT_EQ(BagNumber(L"replaygain_track_peak", &x), S_OK);
        EXPECT_DOUBLE_EQ(x, 0.988831);
        EXPECT_EQ(BagNumber(L"title", &x), E_FAIL) << "text that is no number";
        EXPECT_EQ(BagNumber(L"album", &x), E_FAIL) << "only a ReplayGain figure loses its unit";
        ASSERT_EQ(BagNumber(L"replaygain_album_gain", &x), S_OK) << "-7.10 dB";
        EXPECT_DOUBLE_EQ(x, -7.1);
    }
    SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal);
    SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, thousand);
}

TEST_F(Tags, ReadOnlyAndRefusedArguments) {
    ASSERT_EQ(file_->Load(Fixture(L"tags.ogg").c_str(), NULL), S_OK);
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(L"changed");
    EXPECT_EQ(bag_->Write(L"title", &v), E_FAIL);
    VariantClear(&v);
    ExpectBag(L"title", L"Ogg Τίτλος");
    EXPECT_EQ(bag_->Read(NULL, &v, NULL), E_POINTER);
    EXPECT_EQ(bag_->Read(L"title", NULL, NULL), E_POINTER);
    EXPECT_EQ(content_->get_Title(NULL), E_POINTER);
    ExpectBag(L"", nullptr);
    ExpectBag(L"tit", nullptr);
    ExpectBag(L"t\x00CFtle", nullptr);

    // What an audio file never carries, whatever its tags.
    for (auto get : {&IAMMediaContent::get_Rating, &IAMMediaContent::get_BaseURL, &IAMMediaContent::get_LogoURL,
                     &IAMMediaContent::get_LogoIconURL, &IAMMediaContent::get_WatermarkURL,
                     &IAMMediaContent::get_MoreInfoURL, &IAMMediaContent::get_MoreInfoBannerImage,
                     &IAMMediaContent::get_MoreInfoBannerURL, &IAMMediaContent::get_MoreInfoText})
        ExpectContent(get, nullptr, "a link or rating");

    UINT count = 7;
    EXPECT_EQ(content_->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(content_->GetTypeInfoCount(NULL), E_POINTER);
    ITypeInfo *info = reinterpret_cast<ITypeInfo *>(1);
    EXPECT_EQ(content_->GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);
    DISPPARAMS none = {};
    EXPECT_EQ(content_->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, NULL, NULL, NULL), E_NOTIMPL);

    // Both interfaces are the filter's.
    ComPtr<IUnknown> a, b, c;
    ASSERT_EQ(content_->QueryInterface(IID_IUnknown, a.OutVoid()), S_OK);
    ASSERT_EQ(bag_->QueryInterface(IID_IUnknown, b.OutVoid()), S_OK);
    ASSERT_EQ(filter_->QueryInterface(IID_IUnknown, c.OutVoid()), S_OK);
    EXPECT_EQ(a.Get(), c.Get());
    EXPECT_EQ(b.Get(), c.Get());
}

}  // namespace
