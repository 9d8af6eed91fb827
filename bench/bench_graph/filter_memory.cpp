// Memory of loaded filters: the committed private bytes of this process (what the
// address space holds that no file backs: heaps, stacks, the decoders' buffers) before
// any filter, with one loaded filter and with twenty, each with FILE loaded; and the
// mapped size of the filter module and of bass.dll.
//
//   filter_memory.exe FILE MODULE
//
// Built and run by bench/bench_graph.sh, like graph_render.exe.
#include <initguid.h>

#include <dshow.h>

#include <cstdio>

#include "IRADUZU3Zuruva.h"

namespace {

// Walks the address space: committed private bytes, or the bytes mapped from the image
// that starts at `image`.
SIZE_T Bytes(HMODULE image) {
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION mbi;
    for (BYTE *p = NULL; VirtualQuery(p, &mbi, sizeof(mbi)) == sizeof(mbi); p = (BYTE *)mbi.BaseAddress + mbi.RegionSize) {
        if (image ? mbi.AllocationBase == image : (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE))
            total += mbi.RegionSize;
        if ((BYTE *)mbi.BaseAddress + mbi.RegionSize < p) break;
    }
    return total;
}

double Kb(SIZE_T n) { return double(n) / 1024.0; }

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc != 3) {
        fwprintf(stderr, L"usage: filter_memory FILE MODULE\n");
        return 2;
    }
    CoInitializeEx(NULL, COINIT_MULTITHREADED);
    HMODULE ax = LoadLibraryExW(argv[2], NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    typedef HRESULT(STDAPICALLTYPE * GetClassObjectFn)(REFCLSID, REFIID, void **);
    GetClassObjectFn get =
        ax ? reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void *>(GetProcAddress(ax, "DllGetClassObject")))
           : NULL;
    IClassFactory *factory = NULL;
    if (!get || FAILED(get(CLSID_RA3Verodu, IID_IClassFactory, reinterpret_cast<void **>(&factory)))) {
        wprintf(L"  not measured: the filter module does not load\n");
        return 1;
    }
    const int kFilters = 20;
    IBaseFilter *filters[kFilters] = {};
    SIZE_T base = Bytes(NULL), one = 0;
    for (int i = 0; i < kFilters; i++) {
        IFileSourceFilter *load = NULL;
        HRESULT hr = factory->CreateInstance(NULL, IID_IBaseFilter, reinterpret_cast<void **>(&filters[i]));
        if (SUCCEEDED(hr)) hr = filters[i]->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void **>(&load));
        if (SUCCEEDED(hr)) hr = load->Load(argv[1], NULL);
        if (load) load->Release();
        if (FAILED(hr)) {
            wprintf(L"  not measured: filter %d does not load the file (0x%08lX)\n", i + 1, (unsigned long)hr);
            return 1;
        }
        if (i == 0) one = Bytes(NULL);
    }
    SIZE_T twenty = Bytes(NULL);
    wprintf(L"  committed private bytes: %.0f KB before any filter; one loaded filter +%.0f KB, twenty +%.0f KB "
            L"(%.0f KB each)\n",
            Kb(base), Kb(one - base), Kb(twenty - base), Kb(twenty - base) / kFilters);
    HMODULE bass = GetModuleHandleW(L"bass.dll");
    wprintf(L"  mapped: filter module %.0f KB, bass.dll %.0f KB\n", Kb(Bytes(ax)), Kb(bass ? Bytes(bass) : 0));
    for (IBaseFilter *f : filters) f->Release();
    factory->Release();
    CoUninitialize();
    return 0;
}
