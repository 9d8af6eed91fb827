#include "ra3verodu.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "decoder_api.h"
#include "mp3stream.h"

LONG g_cBassUsers = 0;

CUnknown *WINAPI CRA3Verodu::CreateInstance(LPUNKNOWN pUnk, HRESULT *phr) {
    CRA3Verodu *filter = new (std::nothrow) CRA3Verodu(pUnk, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

CRA3Verodu::CRA3Verodu(LPUNKNOWN pUnk, HRESULT *phr) : CSource(NULL, pUnk, CLSID_RA3Verodu) {
    CAutoLock lock(&m_cStateLock);
    // Results of the library's set-up calls are not acted on: a repeated BASS_Init
    // fails harmlessly, and a library that cannot start fails every open instead.
    BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 0);
    if (g_cBassUsers == 0) BASS_Init(0, 44100, 0, NULL, NULL);
    InterlockedIncrement(&g_cBassUsers);
    // The pin enters itself in m_paStreams and reports through phr.
    CMP3AudioSourceStream *stream = new (std::nothrow) CMP3AudioSourceStream(phr, this);
    if (!stream && phr) *phr = E_OUTOFMEMORY;
}

CRA3Verodu::~CRA3Verodu() {
    InterlockedDecrement(&g_cBassUsers);
    // CSource deletes the pin, which frees its decoder stream.
}

CMP3AudioSourceStream *CRA3Verodu::OutputStream() const {
    return m_iPins > 0 ? static_cast<CMP3AudioSourceStream *>(m_paStreams[0]) : NULL;
}

STDMETHODIMP CRA3Verodu::NonDelegatingQueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IRADUZU3Zuruva) return GetInterface(static_cast<IRADUZU3Zuruva *>(this), ppv);
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter *>(this), ppv);
    // Not IDispatch itself: with no type information there is nothing to automate.
    if (riid == IID_IAMMediaContent) return GetInterface(static_cast<IAMMediaContent *>(this), ppv);
    if (riid == IID_IPropertyBag) return GetInterface(static_cast<IPropertyBag *>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

namespace {

// The longest path Windows takes, in UTF-16 units: longer names open nothing anywhere.
const size_t kMaxPathChars = 32767;

// The name's narrow form in the ANSI code page, when it has one that converts back to
// exactly the name and fits in MAX_PATH bytes: such a name goes to the library as every
// library of the API takes it. Otherwise empty. Never a best fit: a character the code
// page lacks must not become a look-alike that names another file ("Łódź" as "Lódz").
std::string ExactNarrowName(const std::wstring &name) {
    // UTF-8 takes neither the flag nor the default-character report; converting back
    // still catches what it cannot hold (an unpaired surrogate).
    const bool utf8 = GetACP() == CP_UTF8;
    BOOL usedDefault = FALSE;
    char buf[MAX_PATH];
    int n = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, name.c_str(), -1, buf, MAX_PATH, NULL,
                                utf8 ? NULL : &usedDefault);
    if (n <= 0 || usedDefault) return std::string();
    // MAX_PATH bytes decode to at most MAX_PATH characters, the terminator included.
    WCHAR back[MAX_PATH];
    int m = MultiByteToWideChar(CP_ACP, 0, buf, n, back, MAX_PATH);
    if (m <= 0 || size_t(m - 1) != name.size() || wmemcmp(back, name.c_str(), name.size()) != 0)
        return std::string();
    return std::string(buf, size_t(n - 1));
}

}  // namespace

// IFileSourceFilter

STDMETHODIMP CRA3Verodu::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE *) {
    if (!pszFileName) return E_POINTER;
    const size_t length = wcsnlen(pszFileName, kMaxPathChars + 1);
    // An empty name opens nothing; it is refused before anything changes.
    if (length == 0) return E_INVALIDARG;
    if (length > kMaxPathChars) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    // Everything that allocates is made before the stream changes, so that running out
    // of memory leaves the filter as it was.
    try {
        std::wstring name(pszFileName, length);
        // Empty for a name the code page cannot hold: the library then gets the wide form.
        const std::string narrow = ExactNarrowName(name);

        // Replacing the decoder under a running worker would pull the stream from under
        // it: a file is changed only while the filter is stopped. The state lock keeps a
        // state change from starting half way through.
        CAutoLock lock(&m_cStateLock);
        if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
        CMP3AudioSourceStream *stream = OutputStream();
        if (!stream) return E_FAIL;
        // The same name again keeps its open stream; a name that did not open is tried
        // again, since the file may have appeared since. Only Load writes the name, under
        // the state lock held here.
        if (name == m_strFileName && stream->HasDecoder()) return S_OK;
        HRESULT hr = stream->OpenDecoder(narrow, name);
        // A refused format leaves the open file as it was, name, tags and all.
        if (hr == VFW_E_TYPE_NOT_ACCEPTED) return hr;
        // Tags never cost playback: a table that cannot be made is empty.
        CTagTable tags;
        if (stream->HasDecoder()) tags.Read(FindTagCall(), stream->DecoderHandle());
        CAutoLock info(&m_csInfo);
        m_strFileName.swap(name);
        m_bOpen = stream->HasDecoder();
        m_dDurationSeconds = m_bOpen ? stream->DurationSeconds() : 0;
        m_tags.Swap(tags);
        return hr;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP CRA3Verodu::GetCurFile(LPOLESTR *ppszFileName, AM_MEDIA_TYPE *pmt) {
    if (!ppszFileName) return E_POINTER;
    *ppszFileName = NULL;
    HRESULT hr = S_OK;
    {
        CAutoLock info(&m_csInfo);
        if (!m_strFileName.empty()) {
            const size_t bytes = (m_strFileName.size() + 1) * sizeof(WCHAR);
            LPOLESTR copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
            if (copy) {
                memcpy(copy, m_strFileName.c_str(), bytes);
                *ppszFileName = copy;
            } else {
                hr = E_OUTOFMEMORY;
            }
        }
    }
    if (pmt) ZeroMemory(pmt, sizeof(*pmt));
    return hr;
}

// IRADUZU3Zuruva

STDMETHODIMP CRA3Verodu::Reserved1(DWORD) { return S_OK; }

STDMETHODIMP CRA3Verodu::Reserved2(DWORD, DWORD) { return S_OK; }

STDMETHODIMP CRA3Verodu::GetDurationSeconds(double *pSeconds) {
    if (!pSeconds) return E_POINTER;
    CAutoLock info(&m_csInfo);
    if (!m_bOpen) return E_FAIL;
    *pSeconds = m_dDurationSeconds;
    return S_OK;
}

// IDispatch

STDMETHODIMP CRA3Verodu::GetTypeInfoCount(UINT *pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

STDMETHODIMP CRA3Verodu::GetTypeInfo(UINT, LCID, ITypeInfo **ppTInfo) {
    if (ppTInfo) *ppTInfo = NULL;
    return E_NOTIMPL;
}

STDMETHODIMP CRA3Verodu::GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) { return E_NOTIMPL; }

STDMETHODIMP CRA3Verodu::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *) {
    return E_NOTIMPL;
}

// IAMMediaContent

HRESULT CRA3Verodu::TagString(const wchar_t *name, BSTR *pbstr) {
    if (!pbstr) return E_POINTER;
    *pbstr = NULL;
    CAutoLock info(&m_csInfo);
    try {
        const std::wstring *value = name ? m_tags.Find(name) : NULL;
        if (!value) return VFW_E_NOT_FOUND;
        *pbstr = SysAllocStringLen(value->data(), UINT(value->size()));
    } catch (const std::bad_alloc &) {
    }
    return *pbstr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CRA3Verodu::get_AuthorName(BSTR *pbstr) { return TagString(L"ARTIST", pbstr); }
STDMETHODIMP CRA3Verodu::get_Title(BSTR *pbstr) { return TagString(L"TITLE", pbstr); }
STDMETHODIMP CRA3Verodu::get_Description(BSTR *pbstr) { return TagString(L"COMMENT", pbstr); }
STDMETHODIMP CRA3Verodu::get_Copyright(BSTR *pbstr) { return TagString(L"COPYRIGHT", pbstr); }
// What an audio file does not carry: ratings and the links of a streamed show.
STDMETHODIMP CRA3Verodu::get_Rating(BSTR *pbstr) { return TagString(NULL, pbstr); }
STDMETHODIMP CRA3Verodu::get_BaseURL(BSTR *pbstr) { return TagString(NULL, pbstr); }
STDMETHODIMP CRA3Verodu::get_LogoURL(BSTR *pbstr) { return TagString(NULL, pbstr); }
STDMETHODIMP CRA3Verodu::get_LogoIconURL(BSTR *pbstr) { return TagString(NULL, pbstr); }
STDMETHODIMP CRA3Verodu::get_WatermarkURL(BSTR *pbstr) { return TagString(NULL, pbstr); }
STDMETHODIMP CRA3Verodu::get_MoreInfoURL(BSTR *pbstr) { return TagString(NULL, pbstr); }
STDMETHODIMP CRA3Verodu::get_MoreInfoBannerImage(BSTR *pbstr) { return TagString(NULL, pbstr); }
STDMETHODIMP CRA3Verodu::get_MoreInfoBannerURL(BSTR *pbstr) { return TagString(NULL, pbstr); }
STDMETHODIMP CRA3Verodu::get_MoreInfoText(BSTR *pbstr) { return TagString(NULL, pbstr); }

// IPropertyBag

STDMETHODIMP CRA3Verodu::Read(LPCOLESTR pszPropName, VARIANT *pVar, IErrorLog *pErrorLog) {
    if (!pszPropName || !pVar) return E_POINTER;
    // The caller's vt asks for a type (VT_EMPTY: any); the value itself is the text.
    const VARTYPE wanted = V_VT(pVar);
    VARIANT text;
    VariantInit(&text);
    {
        CAutoLock info(&m_csInfo);
        const std::wstring *value = NULL;
        try {
            value = m_tags.Find(pszPropName);
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        // A property the bag does not hold, as IPropertyBag::Read answers it.
        if (!value) return E_INVALIDARG;
        size_t length = value->size();
        // A ReplayGain gain asked for as a number is its figure in dB: the unit after it
        // is left out. A peak is a plain number already.
        if (wanted != VT_EMPTY && wanted != VT_BSTR && CTagTable::IsReplayGain(pszPropName)) {
            while (length > 0 && (*value)[length - 1] == L' ') length--;
            if (length >= 2 && ((*value)[length - 2] | 0x20) == L'd' && ((*value)[length - 1] | 0x20) == L'b') length -= 2;
        }
        V_BSTR(&text) = SysAllocStringLen(value->data(), UINT(length));
    }
    if (!V_BSTR(&text)) return E_OUTOFMEMORY;
    V_VT(&text) = VT_BSTR;
    if (wanted == VT_EMPTY || wanted == VT_BSTR) {
        *pVar = text;
        return S_OK;
    }
    VARIANT converted;
    VariantInit(&converted);
    // In the invariant locale: the file wrote "0.3" whatever the user's decimal mark.
    HRESULT hr = VariantChangeTypeEx(&converted, &text, LOCALE_INVARIANT, 0, wanted);
    VariantClear(&text);
    if (SUCCEEDED(hr)) {
        *pVar = converted;
        return S_OK;
    }
    // A value that is not of the type asked is a failed read; the log, when the
    // caller gave one, says why.
    if (pErrorLog) {
        EXCEPINFO why;
        ZeroMemory(&why, sizeof(why));
        why.scode = hr;
        pErrorLog->AddError(pszPropName, &why);
    }
    return E_FAIL;
}

// The tags are the file's: nothing is written back.
STDMETHODIMP CRA3Verodu::Write(LPCOLESTR, VARIANT *) { return E_FAIL; }
