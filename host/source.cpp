/*
 * Gets the source filter ready for the rest of the host and puts failures into words. The steps
 * build on each other: the filter is created, registering its module first if COM does not know
 * the class, then a file is loaded into it, then its output pin and the format that pin offers are
 * read. Results travel as an HRESULT, while the creating and loading steps also fill a text for
 * the user. When a load fails, the file system is asked first and the decoding library after it.
 */
#include "source.h"

#include "IRADUZU3Zuruva.h"
#include "decoder_api.h"

namespace {

// A NULL module handle means the running executable, so the folder does not depend on the current
// directory. C:\tools\sarvel.exe gives C:\tools with no trailing separator; callers add their own.
std::wstring ModuleFolder() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    std::wstring s(path, n);
    size_t slash = s.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : s.substr(0, slash);
}

HRESULT RegisterModule(std::wstring *error) {
    std::wstring ax = ModuleFolder() + L"\\SarvelRA3Verodu.ax";
    // The flag makes Windows look for the DLLs this module imports in the module's own folder
    // first.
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
    // reg points into the module, so the call has to come before this. COM loads the module again
    // by itself when the class is created.
    FreeLibrary(module);
    return hr;
}

// The decoding library's own word on the last failed open of this thread.
int LastDecoderError() {
    // Finds the library only if it is already loaded in this process, and adds no reference, so
    // there is nothing to free.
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
    // Only an unregistered class leads to registration, and creation is then tried once more;
    // other failures go straight to the caller.
    if (hr == REGDB_E_CLASSNOTREG) {
        hr = RegisterModule(error);
        if (FAILED(hr)) return hr;
        hr = CoCreateInstance(CLSID_RA3Verodu, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, out->OutVoid());
    }
    if (FAILED(hr) && error->empty()) *error = L"cannot create the filter";
    return hr;
}

std::wstring WhyNotReadable(const wchar_t *path) {
    std::wstring p = sarvel::long_path_form(path);
    DWORD attributes = GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME)
            return L"no such file";
        if (err == ERROR_ACCESS_DENIED) return L"not readable (permission denied)";
        return L"not readable (" + SystemMessage(err) + L")";
    }
    // Tested before the open below, because CreateFileW refuses a folder with access denied, which
    // would read as a permission problem.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return L"is a folder, not a file";
    // Sharing everything lets this trial open succeed beside programs that are writing the file;
    // only a holder that denies reading makes it fail with a sharing violation.
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (err == ERROR_ACCESS_DENIED) return L"not readable (permission denied)";
        if (err == ERROR_SHARING_VIOLATION) return L"not readable (another program holds it open)";
        return L"not readable (" + SystemMessage(err) + L")";
    }
    CloseHandle(h);
    return L"";
}

std::wstring SystemMessage(DWORD err) {
    wchar_t *text = NULL;
    // System messages can contain inserts such as %1, and no arguments are passed to fill them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             NULL, err, 0, reinterpret_cast<wchar_t *>(&text), 0, NULL);
    std::wstring s = n && text ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!s.empty() && (s.back() == L'\n' || s.back() == L'\r' || s.back() == L'.' || s.back() == L' ')) s.pop_back();
    wchar_t code[32];
    swprintf(code, 32, L"error %lu", static_cast<unsigned long>(err));
    // In English, code 5 arrives as "Access is denied." plus a line break and leaves as "Access is
    // denied, error 5".
    return s.empty() ? std::wstring(code) : s + L", " + code;
}

HRESULT LoadSourceFile(IBaseFilter *source, const wchar_t *path, std::wstring *error) {
    ComPtr<IFileSourceFilter> file;
    HRESULT hr = source->QueryInterface(IID_IFileSourceFilter, file.OutVoid());
    if (FAILED(hr)) return hr;
    hr = file->Load(path, NULL);
    if (SUCCEEDED(hr)) return hr;

    // What the host finds out by itself comes first: a file that is not there or not
    // readable says so, whatever the filter made of its name.
    *error = WhyNotReadable(path);
    if (!error->empty()) return hr;
    // From here on the file is there and this program can read it. When the filter
    // cannot open it even so, the fault lies with the name as the filter took it (a
    // name it cannot represent, or one too long for it), never with reading.
    if (hr == HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)) {
        *error = L"the file is there and readable, but its name is too long for the filter";
        return hr;
    }
    switch (LastDecoderError()) {
    case BASS_ERROR_FILEOPEN:
        *error = L"the file is there and readable, but the filter could not open it by this name";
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
    // Also taken for 0, which LastDecoderError gives when the library is not loaded.
    default:
        *error = L"the file is corrupt or not supported";
        break;
    }
    return hr;
}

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
    // Set beforehand so that a rejected type still passes through the freeing below.
    hr = VFW_E_INVALIDMEDIATYPE;
    // 16 bytes is a wave format without its cbSize field. Such a block leaves cbSize at zero, and
    // a longer one, say 40 bytes, is cut to the structure's 18.
    if (mt->formattype == FORMAT_WaveFormatEx && mt->cbFormat >= 16 && mt->pbFormat) {
        ZeroMemory(wfx, sizeof(*wfx));
        memcpy(wfx, mt->pbFormat, mt->cbFormat < sizeof(*wfx) ? mt->cbFormat : sizeof(*wfx));
        hr = S_OK;
    }
    // The caller owns what Next returned: the format block and pUnk go first, since the structure
    // holds their pointers.
    if (mt->pbFormat) CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk) mt->pUnk->Release();
    CoTaskMemFree(mt);
    return hr;
}
