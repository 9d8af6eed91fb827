// Under Wine: the filter's IFileSourceFilter::Load of a file (what a host waits for
// before it can connect the pin) beside the bare open with BASS_STREAM_PRESCAN of the
// same file through the same bass.dll, in one process, the runs alternating. Each Load
// is made on a new filter, since a filter keeps the stream of a name it already has
// open. Prints the best and the median of RUNS for each, and the first filter of the
// process apart (the module's load of bass.dll and the library's start-up). Run by
// bench/bench_race32.sh.
//
//   load_time.exe LABEL RUNS FILE MODULE
#include <initguid.h>

#include <dshow.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "IRADUZU3Zuruva.h"
#include "decoder_api.h"

namespace {

double Now() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / double(freq.QuadPart);
}

typedef HSTREAM(WINAPI *CreateFileFn)(BOOL, const void *, QWORD, QWORD, DWORD);
typedef BOOL(WINAPI *FreeFn)(HSTREAM);

// A new filter, then its Load of the file: the seconds of each, or false.
bool LoadOnce(IClassFactory *factory, const wchar_t *file, double *create_s, double *load_s) {
    IBaseFilter *filter = NULL;
    IFileSourceFilter *load = NULL;
    const double t0 = Now();
    HRESULT hr = factory->CreateInstance(NULL, IID_IBaseFilter, reinterpret_cast<void **>(&filter));
    if (SUCCEEDED(hr)) hr = filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void **>(&load));
    const double t1 = Now();
    if (SUCCEEDED(hr)) hr = load->Load(file, NULL);
    const double t2 = Now();
    if (load) load->Release();
    if (filter) filter->Release();
    *create_s = t1 - t0;
    *load_s = t2 - t1;
    return SUCCEEDED(hr);
}

void Print(const char *label, const char *what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-14s %-34s best %6.1f ms  median %6.1f ms  (%u runs)\n", label, what, v.front() * 1e3,
                v[v.size() / 2] * 1e3, unsigned(v.size()));
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc != 5) {
        fwprintf(stderr, L"usage: load_time LABEL RUNS FILE MODULE\n");
        return 2;
    }
    char label[64];
    WideCharToMultiByte(CP_ACP, 0, argv[1], -1, label, sizeof label, NULL, NULL);
    const int runs = std::max(1, _wtoi(argv[2]));
    char narrow[MAX_PATH];
    if (!WideCharToMultiByte(CP_ACP, 0, argv[3], -1, narrow, MAX_PATH, NULL, NULL)) return 1;
    CoInitializeEx(NULL, COINIT_MULTITHREADED);
    HMODULE ax = LoadLibraryExW(argv[4], NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    typedef HRESULT(STDAPICALLTYPE * GetClassObjectFn)(REFCLSID, REFIID, void **);
    GetClassObjectFn get =
        ax ? reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void *>(GetProcAddress(ax, "DllGetClassObject")))
           : NULL;
    IClassFactory *factory = NULL;
    if (!get || FAILED(get(CLSID_RA3Verodu, IID_IClassFactory, reinterpret_cast<void **>(&factory)))) {
        std::printf("  %-14s not measured: the filter module does not load\n", label);
        return 1;
    }
    double create_first = 0, load_first = 0;
    if (!LoadOnce(factory, argv[3], &create_first, &load_first)) {
        std::printf("  %-14s not measured: the filter does not load the file\n", label);
        return 1;
    }
    // The module has loaded bass.dll from its own folder by now: the same library.
    wchar_t lib[MAX_PATH];
    GetModuleFileNameW(ax, lib, MAX_PATH);
    if (wchar_t *slash = wcsrchr(lib, L'\\')) slash[1] = 0;
    std::wstring path = std::wstring(lib) + L"bass.dll";
    HMODULE bass = GetModuleHandleW(path.c_str());
    CreateFileFn create =
        bass ? reinterpret_cast<CreateFileFn>(reinterpret_cast<void *>(GetProcAddress(bass, "BASS_StreamCreateFile")))
             : NULL;
    FreeFn release =
        bass ? reinterpret_cast<FreeFn>(reinterpret_cast<void *>(GetProcAddress(bass, "BASS_StreamFree"))) : NULL;
    if (!create || !release) {
        std::printf("  %-14s not measured: the module's bass.dll is not loaded\n", label);
        return 1;
    }
    std::vector<double> creates, loads, opens;
    for (int i = 0; i < runs; i++) {
        double c = 0, l = 0;
        if (!LoadOnce(factory, argv[3], &c, &l)) return 1;
        creates.push_back(c);
        loads.push_back(l);
        const double t0 = Now();
        HSTREAM h = create(FALSE, narrow, 0, 0, BASS_STREAM_DECODE | BASS_STREAM_PRESCAN);
        opens.push_back(Now() - t0);
        if (!h) return 1;
        release(h);
    }
    std::printf("  %-14s first filter of the process: creation %.1f ms, Load %.1f ms\n", label, create_first * 1e3,
                load_first * 1e3);
    Print(label, "filter creation", creates);
    Print(label, "filter Load", loads);
    Print(label, "bass.dll open (prescan)", opens);
    factory->Release();
    return 0;
}
