// File names a user can give that the ANSI code page cannot hold, or that are longer
// than MAX_PATH: each opens the file it names and no other, GetCurFile gives it back as
// it was given, and a graph renders it. The files are copies of fixtures made here under
// the new names, in a folder of each test's own (CTest runs tests side by side).
#include <dshow.h>
#include <gtest/gtest.h>

#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "IRADUZU3Zuruva.h"
#include "comptr.h"
#include "grabbercb.h"
#include "grabgraph.h"
#include "source.h"

namespace {

std::wstring Fixture(const std::wstring &name) { return std::wstring(L"" SARVEL_FIXTURES "\\") + name; }

// CopyFileW and CreateDirectoryW take a path past MAX_PATH in its \\?\ form only.
std::wstring Extended(const std::wstring &path) { return L"\\\\?\\" + path; }

// A folder for the running test, emptied of what an earlier run left.
std::wstring TestFolder() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = std::string(info->test_suite_name()) + "." + info->name();
    std::wstring folder = Fixture(L"names");
    CreateDirectoryW(folder.c_str(), NULL);
    folder += L"\\";
    for (char c : test) folder += (c == '/' || c == '.') ? L'_' : wchar_t(c);
    CreateDirectoryW(folder.c_str(), NULL);
    return folder;
}

struct Opened {
    HRESULT hr = E_FAIL;
    std::wstring curFile;
    WAVEFORMATEX wfx = {};
    double seconds = 0;
    std::vector<BYTE> rendered;  // every byte a graph delivered
};

class Collector : public StackGrabberCallback {
public:
    STDMETHODIMP SampleCB(double, IMediaSample *s) override {
        BYTE *p = NULL;
        long n = s->GetActualDataLength();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (SUCCEEDED(s->GetPointer(&p)) && p && n > 0) m_data.insert(m_data.end(), p, p + n);
        return S_OK;
    }
    std::vector<BYTE> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_data);
    }

private:
    std::mutex m_mutex;
    std::vector<BYTE> m_data;
};

// Runs the graph until EC_COMPLETE; false when it ends otherwise or not at all.
bool RunToEnd(IGraphBuilder *graph) {
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    if (FAILED(graph->QueryInterface(IID_IMediaControl, control.OutVoid())) ||
        FAILED(graph->QueryInterface(IID_IMediaEvent, events.OutVoid())) || FAILED(control->Run()))
        return false;
    bool complete = false;
    for (DWORD begun = GetTickCount(); !complete && GetTickCount() - begun < 60000;) {
        long code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Wine's graph answers a long timeout at once with E_ABORT: short waits.
        if (events->GetEvent(&code, &p1, &p2, 100) != S_OK) continue;
        if (code == EC_ERRORABORT || code == EC_USERABORT) break;
        complete = code == EC_COMPLETE;
        events->FreeEventParams(code, p1, p2);
    }
    control->Stop();
    return complete;
}

// Loads path into a new filter and reads what it offers; with render, also plays it
// through Sample Grabber and Null Renderer.
Opened Open(const std::wstring &path, bool render) {
    Opened o;
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(CoCreateInstance(CLSID_RA3Verodu, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.OutVoid()), S_OK);
    ComPtr<IFileSourceFilter> file;
    ComPtr<IRADUZU3Zuruva> custom;
    if (!filter || FAILED(filter.As(IID_IFileSourceFilter, &file)) || FAILED(filter.As(IID_IRADUZU3Zuruva, &custom)))
        return o;
    o.hr = file->Load(path.c_str(), NULL);
    LPOLESTR name = NULL;
    EXPECT_EQ(file->GetCurFile(&name, NULL), S_OK);
    o.curFile = name ? name : L"<null>";
    CoTaskMemFree(name);
    if (FAILED(o.hr)) return o;
    custom->GetDurationSeconds(&o.seconds);
    ComPtr<IPin> pin;
    EXPECT_EQ(GetOutputPin(filter.Get(), PINDIR_OUTPUT, &pin), S_OK);
    if (pin) EXPECT_EQ(GetOfferedFormat(pin.Get(), &o.wfx), S_OK);
    if (render) {
        Collector collector;
        GrabberGraph g;
        EXPECT_EQ(BuildGrabberGraph(filter.Get(), &collector, &g), S_OK);
        if (g.graph) EXPECT_TRUE(RunToEnd(g.graph.Get())) << "the graph completes";
        if (g.grab) g.grab->SetCallback(NULL, 0);
        o.rendered = collector.Take();
    }
    return o;
}

class Names : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoInitializeEx(NULL, COINIT_MULTITHREADED), S_OK);
        folder_ = TestFolder();
    }
    void TearDown() override {
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            if (!DeleteFileW(Extended(*it).c_str())) RemoveDirectoryW(Extended(*it).c_str());
        CoUninitialize();
    }
    // A copy of the fixture source under name in the test's folder.
    std::wstring Copy(const wchar_t *source, const std::wstring &name) {
        std::wstring path = folder_ + L"\\" + name;
        EXPECT_TRUE(CopyFileW(Fixture(source).c_str(), Extended(path).c_str(), FALSE))
            << "copy to " << path.size() << "-character name: error " << GetLastError();
        made_.push_back(path);
        return path;
    }
    std::wstring Folder(const std::wstring &name) {
        std::wstring path = folder_ + L"\\" + name;
        EXPECT_TRUE(CreateDirectoryW(Extended(path).c_str(), NULL) || GetLastError() == ERROR_ALREADY_EXISTS);
        made_.push_back(path);
        return path;
    }
    // The renamed copy opens exactly as its original does, renders the same bytes,
    // and GetCurFile gives back the name as given.
    void ExpectSameAsOriginal(const std::wstring &path, const wchar_t *source) {
        SCOPED_TRACE(::testing::Message() << path.size() << "-character name, code page " << GetACP());
        Opened original = Open(Fixture(source), true);
        ASSERT_EQ(original.hr, S_OK);
        ASSERT_FALSE(original.rendered.empty());
        Opened copy = Open(path, true);
        ASSERT_EQ(copy.hr, S_OK);
        EXPECT_EQ(copy.curFile, path);
        EXPECT_EQ(copy.wfx.nChannels, original.wfx.nChannels);
        EXPECT_EQ(copy.wfx.nSamplesPerSec, original.wfx.nSamplesPerSec);
        EXPECT_EQ(copy.seconds, original.seconds);
        EXPECT_TRUE(copy.rendered == original.rendered)
            << copy.rendered.size() << " bytes rendered, the original " << original.rendered.size();
    }

    std::wstring folder_;
    std::vector<std::wstring> made_;  // removed, last first
};

struct NameCase {
    const char *label;
    const wchar_t *name;
    const wchar_t *source;
};

const NameCase kNames[] = {
    {"CyrillicMp3", L"\x041F\x0440\x0438\x0432\x0435\x0442 \x043C\x0438\x0440.mp3", L"sweep3.mp3"},
    {"CyrillicWav", L"\x041F\x0440\x0438\x0432\x0435\x0442 \x043C\x0438\x0440.wav", L"stereo44100.wav"},
    {"JapaneseMp3", L"\x97F3\x697D\x30C6\x30B9\x30C8.mp3", L"sweep3.mp3"},
    {"JapaneseWav", L"\x97F3\x697D\x30C6\x30B9\x30C8.wav", L"stereo44100.wav"},
    // U+1F3B5, outside the basic plane: a surrogate pair.
    {"EmojiMp3", L"emoji \xD83C\xDFB5.mp3", L"sweep3.mp3"},
    {"EmojiWav", L"emoji \xD83C\xDFB5.wav", L"stereo44100.wav"},
    // All in code page 1252: this one goes to the library narrow there.
    {"LatinMp3", L"\x00C4rger \x2013 \x00F6kologisch.mp3", L"sweep3.mp3"},
};

TEST_F(Names, EachOpensItsFileAndComesBackAsGiven) {
    for (const NameCase &c : kNames) {
        SCOPED_TRACE(c.label);
        ExpectSameAsOriginal(Copy(c.source, c.name), c.source);
    }
}

// "Łódź" converted with best fit is "Lodz"-like ("Lódz" in 1252): with both files
// there, each name opens its own file, in either order.
TEST_F(Names, LookAlikesOpenEachTheirOwnFile) {
    const std::wstring accented = Copy(L"sweep3.mp3", L"\x0141\x00F3\x0064\x017A.mp3");
    const std::wstring plain = Copy(L"mono22050.mp3", L"L\x00F3\x0064z.mp3");
    for (int round = 0; round < 2; round++) {
        Opened a = Open(round ? plain : accented, false);
        Opened b = Open(round ? accented : plain, false);
        const Opened &stereo = round ? b : a, &mono = round ? a : b;
        ASSERT_EQ(stereo.hr, S_OK);
        ASSERT_EQ(mono.hr, S_OK);
        EXPECT_EQ(stereo.curFile, accented);
        EXPECT_EQ(mono.curFile, plain);
        EXPECT_EQ(stereo.wfx.nChannels, 2);
        EXPECT_EQ(stereo.wfx.nSamplesPerSec, 44100u);
        EXPECT_NEAR(stereo.seconds, 3.0, 1e-9);
        EXPECT_EQ(mono.wfx.nChannels, 1);
        EXPECT_EQ(mono.wfx.nSamplesPerSec, 22050u);
        EXPECT_NEAR(mono.seconds, 2.0, 0.1);
    }
    // Only the look-alike there: the name it does not hold is missing, not that file.
    Copy(L"mono22050.mp3", L"Gdansk.mp3");
    Opened missing = Open(folder_ + L"\\Gda\x0144sk.mp3", false);
    EXPECT_EQ(missing.hr, E_FAIL) << "a missing file, never its best-fit look-alike";
    EXPECT_EQ(missing.curFile, folder_ + L"\\Gda\x0144sk.mp3");
}

// Past MAX_PATH, with and without the \\?\ prefix, MP3 and WAV.
TEST_F(Names, PathOf300CharactersOpens) {
    Folder(std::wstring(80, L'd'));
    const std::wstring dir = Folder(std::wstring(80, L'd') + L"\\" + std::wstring(80, L'e'));
    for (const wchar_t *source : {L"sweep3.mp3", L"stereo44100.wav"}) {
        const std::wstring ext = wcsstr(source, L".mp3") ? L".mp3" : L".wav";
        std::wstring name = dir.substr(folder_.size() + 1) + L"\\";
        const size_t want = 300 - ext.size();
        const size_t stem = want > folder_.size() + 1 + name.size() ? want - folder_.size() - 1 - name.size() : 1;
        name += std::wstring(stem, L'f') + ext;
        std::wstring path = Copy(source, name);
        ASSERT_GE(path.size(), 300u);
        ExpectSameAsOriginal(path, source);
        Opened prefixed = Open(Extended(path), false);
        EXPECT_EQ(prefixed.hr, S_OK);
        EXPECT_EQ(prefixed.curFile, Extended(path));
        // The \\?\ form takes a path as it stands, so a long one with forward slashes
        // and a ".." must be made whole before it gets the prefix.
        std::wstring odd = folder_ + L"\\" + std::wstring(80, L'd') + L"\\..\\" + name;
        for (size_t i = folder_.size(); i < odd.size(); i++)
            if (odd[i] == L'\\') odd[i] = L'/';
        Opened unusual = Open(odd, false);
        EXPECT_EQ(unusual.hr, S_OK);
        EXPECT_EQ(unusual.curFile, odd);
        EXPECT_EQ(unusual.seconds, prefixed.seconds);
    }
}

}  // namespace
