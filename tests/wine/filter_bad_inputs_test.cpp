// The bad-input table of the native tests, through the filter in Wine's graph manager.
// The native program make_bad_inputs writes every row's file beside the fixtures, with a
// manifest of what the table expects of the open and what the native library decoded.
// For each row: Load answers S_OK or E_FAIL as the table says; a loaded file, rendered
// through the Sample Grabber into the Null Renderer with no clock, ends within a bounded
// wait after exactly the frames the native decode gave: in EC_COMPLETE, or, for a
// read-error row (its file is cut once it is loaded), in EC_ERRORABORT with a read
// fault, so that a host can tell a damaged file from its end; and the filter, the other
// filters and the graph are released to no reference at all.
#include <initguid.h>

#include <dshow.h>
#include <gtest/gtest.h>
#include <qedit.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "comptr.h"
#include "grabbercb.h"
#include "grabgraph.h"
#include "source.h"

// In strmiids, but not declared by the headers.

namespace {

std::wstring BadInput(const std::string &name) {
    return std::wstring(L"" SARVEL_FIXTURES "\\bad\\") + std::wstring(name.begin(), name.end());
}

struct Row {
    std::string name, file;
    bool opens = false;
    unsigned long long shrinkTo = 0, maxFrames = 0;
    bool nativeOpened = false;
    unsigned channels = 0;
    unsigned long long nativeFrames = 0;
};

std::vector<Row> ReadManifest() {
    std::vector<Row> rows;
    FILE *f = _wfopen(BadInput("manifest.txt").c_str(), L"r");
    if (!f) return rows;
    char name[128], file[160];
    int opens, opened;
    Row r;
    while (std::fscanf(f, "%127s %159s %d %llu %llu %d %u %llu", name, file, &opens, &r.shrinkTo, &r.maxFrames,
                       &opened, &r.channels, &r.nativeFrames) == 8) {
        r.name = name;
        r.file = file;
        r.opens = opens != 0;
        r.nativeOpened = opened != 0;
        rows.push_back(r);
    }
    std::fclose(f);
    return rows;
}

// Counts what the grabber passes on; lives on the test's stack, longer than the graph.
class Counter : public StackGrabberCallback {
public:
    STDMETHODIMP SampleCB(double, IMediaSample *s) override {
        bytes += s->GetActualDataLength();
        return S_OK;
    }
    std::atomic<long long> bytes{0};
};

// Releases the last reference held here; false when someone else still holds one.
template <class T>
bool ReleasedToZero(ComPtr<T> &p) {
    T *raw = p.Get();
    if (!raw) return true;
    raw->AddRef();
    p.Reset();
    return raw->Release() == 0;
}

// Source -> Sample Grabber (audio, PCM) -> Null Renderer, no clock; runs it to its end.
// Returns the event that ended it (0: none within the wait), its first parameter and the
// bytes delivered.
void Render(const ComPtr<IBaseFilter> &source, long *event, HRESULT *param, long long *bytes) {
    Counter counter;
    GrabberGraph g;
    ASSERT_EQ(BuildGrabberGraph(source.Get(), &counter, &g), S_OK);
    ComPtr<IGraphBuilder> &graph = g.graph;
    ComPtr<IBaseFilter> &grabber = g.grabber, &sink = g.sink;
    {
        ComPtr<IMediaControl> control;
        ComPtr<IMediaEvent> events;
        ASSERT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
        ASSERT_EQ(graph.As(IID_IMediaEvent, &events), S_OK);
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        // Wine's graph answers a long timeout at once with E_ABORT: wait in short steps,
        // 30 s at most.
        *event = 0;
        for (int i = 0; i < 300 && !*event; i++) {
            long code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            if (events->GetEvent(&code, &p1, &p2, 100) != S_OK) continue;
            if (code == EC_COMPLETE || code == EC_ERRORABORT) {
                *event = code;
                *param = HRESULT(p1);
            }
            events->FreeEventParams(code, p1, p2);
        }
        EXPECT_TRUE(SUCCEEDED(control->Stop()));
        g.grab->SetCallback(NULL, 0);
        g.grab.Reset();
    }
    *bytes = counter.bytes.load();
    EXPECT_TRUE(ReleasedToZero(graph)) << "references left on the graph";
    EXPECT_TRUE(ReleasedToZero(grabber)) << "references left on the Sample Grabber";
    EXPECT_TRUE(ReleasedToZero(sink)) << "references left on the Null Renderer";
}

// Cuts a file that the filter holds open: it shares writing, as files on a network share
// or a removable disk may change under a reader.
bool Cut(const std::wstring &path, unsigned long long size) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(size);
    bool ok = SetFilePointerEx(h, at, NULL, FILE_BEGIN) && SetEndOfFile(h);
    CloseHandle(h);
    return ok;
}

void CheckRow(const Row &row) {
    std::wstring path = BadInput(row.file);
    if (row.shrinkTo) {
        const std::wstring copy = path + L".cut";
        ASSERT_TRUE(CopyFileW(path.c_str(), copy.c_str(), FALSE));
        path = copy;
    }
    ComPtr<IBaseFilter> source;
    std::wstring error;
    ASSERT_EQ(CreateSourceFilter(&source, &error), S_OK);
    HRESULT hr;
    {
        ComPtr<IFileSourceFilter> file;
        ASSERT_EQ(source.As(IID_IFileSourceFilter, &file), S_OK);
        hr = file->Load(path.c_str(), NULL);
    }
    EXPECT_EQ(hr, row.opens ? S_OK : E_FAIL);
    if (hr == S_OK) {
        ASSERT_TRUE(row.nativeOpened && row.channels) << "the native library refused it";
        if (row.shrinkTo) ASSERT_TRUE(Cut(path, row.shrinkTo));
        long event = 0;
        HRESULT param = E_FAIL;
        long long bytes = 0;
        Render(source, &event, &param, &bytes);
        if (row.shrinkTo) {
            EXPECT_EQ(event, EC_ERRORABORT) << (event ? "a read error ended as the end of the file"
                                                      : "no end within 30 s: the graph hangs");
            EXPECT_EQ(param, HRESULT_FROM_WIN32(ERROR_READ_FAULT));
        } else {
            EXPECT_EQ(event, EC_COMPLETE) << (event ? "the graph aborted" : "no end within 30 s: the graph hangs");
            EXPECT_EQ(param, S_OK);
        }
        const long long frameBytes = 2LL * row.channels;
        EXPECT_EQ(bytes % frameBytes, 0);
        const unsigned long long frames = (unsigned long long)(bytes / frameBytes);
        EXPECT_LE(frames, row.maxFrames) << "more audio than the file holds";
        EXPECT_EQ(frames, row.nativeFrames) << "every frame the native decode gave, and no more";
        std::printf("[ row  ] %-30s loaded; %s after %llu frames (native %llu)\n", row.name.c_str(),
                    event == EC_COMPLETE ? "EC_COMPLETE" : event ? "EC_ERRORABORT" : "no end", frames, row.nativeFrames);
    } else {
        std::printf("[ row  ] %-30s Load 0x%08lx\n", row.name.c_str(), (unsigned long)hr);
    }
    EXPECT_TRUE(ReleasedToZero(source)) << "references left on the filter";
    if (row.shrinkTo) DeleteFileW(path.c_str());
}

TEST(BadInputs, EveryRowThroughTheFilter) {
    ASSERT_EQ(CoInitializeEx(NULL, COINIT_MULTITHREADED), S_OK);
    const std::vector<Row> rows = ReadManifest();
    EXPECT_FALSE(rows.empty()) << "no manifest of bad inputs: the native build's make_bad_inputs did not run";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CheckRow(row);
    }
    CoUninitialize();
}

}  // namespace
