#include "ra3verodu.h"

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
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

// IFileSourceFilter

STDMETHODIMP CRA3Verodu::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE *) {
    if (!pszFileName) return E_POINTER;

    char narrow[MAX_PATH];
    int n = WideCharToMultiByte(CP_ACP, 0, pszFileName, -1, narrow, MAX_PATH, NULL, NULL);
    if (n == 0) {
        // The only failure for a valid wide string is a narrow form longer than
        // MAX_PATH bytes: the filter keeps no such name, and nothing changes.
        DWORD err = GetLastError();
        return err == ERROR_INSUFFICIENT_BUFFER ? HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE)
                                                : HRESULT_FROM_WIN32(err);
    }
    std::string name(narrow, size_t(n - 1));
    // An empty name opens nothing; it is refused before anything changes.
    if (name.empty()) return E_INVALIDARG;

    // Replacing the decoder under a running worker would pull the stream from under
    // it: a file is changed only while the filter is stopped. The state lock keeps a
    // state change from starting half way through.
    CAutoLock lock(&m_cStateLock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    CMP3AudioSourceStream *stream = OutputStream();
    if (!stream) return E_FAIL;
    // The same name again keeps its open stream; a name that did not open is tried
    // again, since the file may have appeared since.
    if (name == m_strFileName && stream->HasDecoder()) return S_OK;
    HRESULT hr = stream->OpenDecoder(name);
    // A refused format leaves the open file as it was, name and all.
    if (hr != VFW_E_TYPE_NOT_ACCEPTED) m_strFileName = name;
    return hr;
}

STDMETHODIMP CRA3Verodu::GetCurFile(LPOLESTR *ppszFileName, AM_MEDIA_TYPE *pmt) {
    if (!ppszFileName) return E_POINTER;
    *ppszFileName = NULL;
    HRESULT hr = S_OK;
    if (!m_strFileName.empty()) {
        int cch = int(m_strFileName.size()) + 1;
        LPOLESTR wide = static_cast<LPOLESTR>(CoTaskMemAlloc(size_t(cch) * sizeof(WCHAR)));
        if (wide) {
            MultiByteToWideChar(CP_ACP, 0, m_strFileName.c_str(), cch, wide, cch);
            *ppszFileName = wide;
        } else {
            hr = E_OUTOFMEMORY;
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
    CMP3AudioSourceStream *stream = OutputStream();
    if (!stream || !stream->HasDecoder()) return E_FAIL;
    *pSeconds = stream->DurationSeconds();
    return S_OK;
}
