/*
 * Brings up a DirectShow source filter for the host, loads a file into it and reads back a pin and
 * the format it offers. CreateSourceFilter comes first, since the later calls work on the filter
 * it yields, and GetOfferedFormat takes a pin such as GetOutputPin finds. Results travel as
 * HRESULTs, while creating and loading can also put a readable reason in *error.
 */
#include "source.h"

#include "IRADUZU3Zuruva.h"
#include "decoder_api.h"

namespace {

std::wstring ModuleFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring s(path, n);
    size_t slash = s.find_last_of(L"\\/");
    // The separator is dropped, so C:\a\x.exe gives C:\a; a path without one falls back to the
    // current folder.
    return slash == std::wstring::npos ? L"." : s.substr(0, slash);
}

HRESULT RegisterModule(std::wstring *error) {
    std::wstring ax = ModuleFolder() + L"\\SarvelRA3Verodu.ax";
    HMODULE module = LoadLibraryExW(ax.c_str(), NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        *error = L"cannot load the filter module " + ax;
        return HRESULT_FROM_WIN32(GetLastError());
    }
    typedef HRESULT(STDAPICALLTYPE * RegisterFn)();
    // Through void (*)(): FARPROC's own result type differs from the call's on x64.
    RegisterFn reg =
        reinterpret_cast<RegisterFn>(reinterpret_cast<void (*)()>(GetProcAddress(module, "DllRegisterServer")));
    HRESULT hr = reg ? reg() : E_NOINTERFACE;
    if (FAILED(hr)) *error = L"the filter module did not register";
    FreeLibrary(module);
    return hr;
}

// The decoding library's own word on the last failed open of this thread.
int LastDecoderError() {
    // Finds only a copy already loaded in the process and never loads one; a result of 0 sends
    // LoadSourceFile to its default wording.
    HMODULE bass = GetModuleHandleW(L"bass.dll");
    if (!bass) return 0;
    typedef int(WINAPI * ErrorFn)();
    ErrorFn fn =
        reinterpret_cast<ErrorFn>(reinterpret_cast<void (*)()>(GetProcAddress(bass, "BASS_ErrorGetCode")));
    return fn ? fn() : 0;
}

}  // namespace

HRESULT CreateSourceFilter(ComPtr<IBaseFilter> *out, std::wstring *error) {
    HRESULT hr = CoCreateInstance(CLSID_RA3Verodu, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, out->OutVoid());
    if (hr == REGDB_E_CLASSNOTREG) {
        hr = RegisterModule(error);
        if (FAILED(hr)) return hr;
        hr = CoCreateInstance(CLSID_RA3Verodu, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, out->OutVoid());
    }
    // Text already in *error is kept, so this general message appears only when the caller passed
    // in an empty string.
    if (FAILED(hr) && error->empty()) *error = L"cannot create the filter";
    return hr;
}

HRESULT LoadSourceFile(IBaseFilter *source, const wchar_t *path, std::wstring *error) {
    ComPtr<IFileSourceFilter> file;
    HRESULT hr = source->QueryInterface(IID_IFileSourceFilter, file.OutVoid());
    if (FAILED(hr)) return hr;
    hr = file->Load(path, NULL);
    if (SUCCEEDED(hr)) return hr;

    if (hr == HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)) {
        *error = L"the file name is too long";
        return hr;
    }
    // The file system is asked before the decoder, so a missing path or a folder gets its own
    // wording. These checks only choose the text: the HRESULT returned is still the one from Load.
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        *error = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? L"no such file" : L"cannot access the file";
        return hr;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *error = L"is a folder, not a file";
        return hr;
    }
    switch (LastDecoderError()) {
    case BASS_ERROR_FILEOPEN:
        *error = L"cannot read the file";
        break;
    case BASS_ERROR_FILEFORM:
        *error = L"not an audio file of a supported format";
        break;
    case BASS_ERROR_FORMAT:
    case BASS_ERROR_CODEC:
        *error = L"the audio in the file is in a codec or sample format that is not supported";
        break;
    case BASS_ERROR_MEM:
        *error = L"the file is corrupt (it asks for more memory than it holds data)";
        break;
    default:
        *error = L"the file is corrupt or not supported";
        break;
    }
    return hr;
}

// Returns the first pin whose direction equals dir, input or output alike.
HRESULT GetOutputPin(IBaseFilter *filter, PIN_DIRECTION dir, ComPtr<IPin> *out) {
    ComPtr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(pins.Out());
    if (FAILED(hr)) return hr;
    ComPtr<IPin> pin;
    while (pins->Next(1, pin.Out(), NULL) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) {
            *out = pin;
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT GetOfferedFormat(IPin *pin, WAVEFORMATEX *wfx) {
    ComPtr<IEnumMediaTypes> types;
    HRESULT hr = pin->EnumMediaTypes(types.Out());
    if (FAILED(hr)) return hr;
    AM_MEDIA_TYPE *mt = NULL;
    if (types->Next(1, &mt, NULL) != S_OK || !mt) return VFW_E_NO_TYPES;
    hr = VFW_E_INVALIDMEDIATYPE;
    // A 16-byte format block has no cbSize; zeroing first makes that field read 0. A longer block
    // is cut to the size of WAVEFORMATEX, so cbSize may count extra bytes that were not copied.
    if (mt->formattype == FORMAT_WaveFormatEx && mt->cbFormat >= 16 && mt->pbFormat) {
        ZeroMemory(wfx, sizeof(*wfx));
        memcpy(wfx, mt->pbFormat, mt->cbFormat < sizeof(*wfx) ? mt->cbFormat : sizeof(*wfx));
        hr = S_OK;
    }
    // The media type belongs to this function once Next returns it; the format block and pUnk go
    // before the struct that holds their pointers.
    if (mt->pbFormat) CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk) mt->pUnk->Release();
    CoTaskMemFree(mt);
    return hr;
}
