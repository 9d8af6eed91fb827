// CRA3Verodu: the source filter object. One output pin; IFileSourceFilter names the
// file, IRADUZU3Zuruva reports its duration.
#ifndef SARVEL_FILTER_RA3VERODU_H
#define SARVEL_FILTER_RA3VERODU_H

#include <string>

#include "streams.h"
#include "IRADUZU3Zuruva.h"

class CMP3AudioSourceStream;

// Live CRA3Verodu objects in the process; the first construction of each generation
// initialises the decoding library.
extern LONG g_cBassUsers;

class CRA3Verodu : public CSource, public IFileSourceFilter, public IRADUZU3Zuruva {
public:
    static CUnknown *WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT *phr);

    DECLARE_IUNKNOWN

    // CUnknown
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // IFileSourceFilter
    STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP GetCurFile(LPOLESTR *ppszFileName, AM_MEDIA_TYPE *pmt) override;

    // IRADUZU3Zuruva
    STDMETHODIMP Reserved1(DWORD dwReserved) override;
    STDMETHODIMP Reserved2(DWORD dwReserved1, DWORD dwReserved2) override;
    STDMETHODIMP GetDurationSeconds(double *pSeconds) override;

    // The narrow (ANSI code page) name of the last Load, empty before one.
    const std::string &FileName() const { return m_strFileName; }

private:
    CRA3Verodu(LPUNKNOWN pUnk, HRESULT *phr);
    ~CRA3Verodu() override;

    CMP3AudioSourceStream *OutputStream() const;

    std::string m_strFileName;
};

#endif
