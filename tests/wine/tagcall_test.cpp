// The filter over the stand-in library built with a tag call: what it shows of the
// items such a call answers, whatever their bytes, keys and number, without the
// containers' parsers in between.
#include <initguid.h>

#include <dshow.h>
#include <gtest/gtest.h>
#include <ocidl.h>
#include <qnetwork.h>

#include <string>

#include "IRADUZU3Zuruva.h"
#include "comptr.h"
#include "decoder_api.h"
#include "stub_bass.h"

namespace {

const wchar_t kModule[] = L"" SARVEL_TAGCALL_DIR "\\SarvelRA3Verodu.ax";

// Loaded once for the program, as a host keeps a module.
class TagCallModule {
public:
    static TagCallModule &Get() {
        static TagCallModule m;
        return m;
    }
    bool Ready() const { return getClassObject_ && setTags_; }
    HRESULT Create(ComPtr<IBaseFilter> *out) {
        ComPtr<IClassFactory> factory;
        HRESULT hr = getClassObject_(CLSID_RA3Verodu, IID_IClassFactory, factory.OutVoid());
        return SUCCEEDED(hr) ? factory->CreateInstance(NULL, IID_IBaseFilter, out->OutVoid()) : hr;
    }
    void SetTags(const StubTag *tags, DWORD count, DWORD flags) {
        if (setTags_) setTags_(tags, count, flags);
    }

private:
    TagCallModule() {
        HMODULE module = LoadLibraryExW(kModule, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
        // The module loads its library at the first call, by this same path.
        HMODULE bass = LoadLibraryExW(L"" SARVEL_TAGCALL_DIR "\\bass.dll", NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (module)
            getClassObject_ =
                reinterpret_cast<decltype(getClassObject_)>(GetProcAddress(module, "DllGetClassObject"));
        if (bass) setTags_ = reinterpret_cast<StubSetTagsFn>(GetProcAddress(bass, "Stub_SetTags"));
    }
    HRESULT(STDAPICALLTYPE *getClassObject_)(REFCLSID, REFIID, void **) = nullptr;
    StubSetTagsFn setTags_ = nullptr;
};

class TagCall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(NULL, COINIT_MULTITHREADED), S_OK);
        ASSERT_TRUE(TagCallModule::Get().Ready()) << "the tag-call stand-in and module copy must be in "
                                                  << SARVEL_TAGCALL_DIR;
    }
    void TearDown() override {
        bag_.Reset();
        content_.Reset();
        filter_.Reset();
        TagCallModule::Get().SetTags(NULL, 0, 0);
        CoUninitialize();
    }
    // A new filter that loads a file while the call answers these items.
    void LoadWith(const StubTag *tags, DWORD count, DWORD flags = 0) {
        TagCallModule::Get().SetTags(tags, count, flags);
        ASSERT_EQ(TagCallModule::Get().Create(&filter_), S_OK);
        ComPtr<IFileSourceFilter> file;
        ASSERT_EQ(filter_.As(IID_IFileSourceFilter, &file), S_OK);
        ASSERT_EQ(file->Load(L"C:\\music\\song.mp3", NULL), S_OK);
        ASSERT_EQ(filter_.As(IID_IAMMediaContent, &content_), S_OK);
        ASSERT_EQ(filter_.As(IID_IPropertyBag, &bag_), S_OK);
    }
    // The bag's text under name, or "<not found>".
    std::wstring Bag(const wchar_t *name) {
        VARIANT v;
        VariantInit(&v);
        HRESULT hr = bag_->Read(name, &v, NULL);
        std::wstring s = hr == S_OK && V_VT(&v) == VT_BSTR ? V_BSTR(&v)
                         : hr == E_INVALIDARG             ? L"<not found>"
                                                          : L"<error>";
        VariantClear(&v);
        return s;
    }

    ComPtr<IBaseFilter> filter_;
    ComPtr<IAMMediaContent> content_;
    ComPtr<IPropertyBag> bag_;
};

StubTag Text(const char *key, const char *value, DWORD origin, DWORD tag = 0) {
    return StubTag{key, value, DWORD(strlen(value)), BASS_TAG_TEXT, origin, tag};
}

// Several values of one field within one tag are one string; the same field again from
// a later tag is not added to it, whether of another format (an ID3v1 copy behind
// ID3v2) or of the same (an appended ID3v2 tag); a field that only a later tag has is
// taken from it.
TEST_F(TagCall, ValuesOfOneTagJoinAndLaterTagsDoNot) {
    const StubTag tags[] = {
        Text("TITLE", "A title longer than thirty bytes", BASS_TAGFROM_ID3V2, 0),
        Text("ARTIST", "Anna", BASS_TAGFROM_ID3V2, 0),
        Text("ARTIST", "Bob", BASS_TAGFROM_ID3V2, 0),
        Text("TITLE", "Appended", BASS_TAGFROM_ID3V2, 1),
        Text("ARTIST", "Carl", BASS_TAGFROM_ID3V2, 1),
        Text("ALBUM", "Appended album", BASS_TAGFROM_ID3V2, 1),
        Text("ALBUM", "Second disc", BASS_TAGFROM_ID3V2, 1),
        Text("TITLE", "A title longer than thirty by", BASS_TAGFROM_ID3V1, 2),
        Text("ARTIST", "Anna", BASS_TAGFROM_ID3V1, 2),
        Text("ALBUM", "V1 album", BASS_TAGFROM_ID3V1, 2),
    };
    LoadWith(tags, 10);
    EXPECT_EQ(Bag(L"title"), L"A title longer than thirty bytes");
    EXPECT_EQ(Bag(L"artist"), L"Anna; Bob");
    EXPECT_EQ(Bag(L"album"), L"Appended album; Second disc");
    BSTR author = NULL;
    ASSERT_EQ(content_->get_AuthorName(&author), S_OK);
    EXPECT_EQ(std::wstring(author), L"Anna; Bob");
    SysFreeString(author);
}

// A library that does not number its items (one from before the numbered record) refuses the numbered
// record: its items are still read, each run of one format taken as one tag, so an ID3v1
// title does not join the ID3v2 one while values of one frame still join.
TEST_F(TagCall, LibraryWithoutTagNumbersStillGivesEachFieldFromOneTag) {
    const StubTag tags[] = {
        Text("TITLE", "A title longer than thirty bytes", BASS_TAGFROM_ID3V2, 0),
        Text("ARTIST", "Anna", BASS_TAGFROM_ID3V2, 0),
        Text("ARTIST", "Bob", BASS_TAGFROM_ID3V2, 0),
        Text("TITLE", "A title longer than thirty by", BASS_TAGFROM_ID3V1, 1),
        Text("ARTIST", "Anna", BASS_TAGFROM_ID3V1, 1),
        Text("ALBUM", "V1 album", BASS_TAGFROM_ID3V1, 1),
    };
    LoadWith(tags, 6, kStubTagsPlain);
    EXPECT_EQ(Bag(L"title"), L"A title longer than thirty bytes");
    EXPECT_EQ(Bag(L"artist"), L"Anna; Bob");
    EXPECT_EQ(Bag(L"album"), L"V1 album");
}

// What another library may hand over: keys in lower case, bytes that are not UTF-8,
// pictures, empty values. A picture is no text; a bad byte shows as U+FFFD.
TEST_F(TagCall, ForeignItemsAreShownAsText) {
    const char picture[] = "\x89PNG\r\n";
    const StubTag tags[] = {
        Text("album", "Caf\xC3\xA9 \xF0\x9F\x8E\xB5", BASS_TAGFROM_VORBIS),
        Text("GENRE", "Jazz \xFF end", BASS_TAGFROM_VORBIS),
        StubTag{"PICTURE", picture, DWORD(sizeof(picture) - 1), BASS_TAG_PICTURE, BASS_TAGFROM_VORBIS},
        Text("COMMENT", "", BASS_TAGFROM_VORBIS),
        Text("DATE", "2024-05-01", BASS_TAGFROM_VORBIS),
        Text("TRACKNUMBER", "7", BASS_TAGFROM_VORBIS),
    };
    LoadWith(tags, 6);
    EXPECT_EQ(Bag(L"ALBUM"), L"Caf\x00E9 \xD83C\xDFB5");
    EXPECT_EQ(Bag(L"genre"), L"Jazz \xFFFD end");
    EXPECT_EQ(Bag(L"picture"), L"<not found>");
    EXPECT_EQ(Bag(L"comment"), L"<not found>");
    EXPECT_EQ(Bag(L"year"), L"2024-05-01");
    EXPECT_EQ(Bag(L"track"), L"7");
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    ASSERT_EQ(bag_->Read(L"track", &v, NULL), S_OK);
    EXPECT_EQ(V_VT(&v), VT_I4);
    EXPECT_EQ(V_I4(&v), 7);
}

// A call that never reports the end keeps Load busy only up to a bound.
TEST_F(TagCall, CallThatNeverEndsIsCutOff) {
    const StubTag tags[] = {Text("TITLE", "first", BASS_TAGFROM_APE)};
    LoadWith(tags, 1, kStubTagsEndless);
    EXPECT_EQ(Bag(L"title"), L"first");
    EXPECT_EQ(Bag(L"K100"), L"v");
    EXPECT_EQ(Bag(L"K65535"), L"v");
    EXPECT_EQ(Bag(L"K65536"), L"<not found>") << "items past the bound are not taken";
}

}  // namespace
