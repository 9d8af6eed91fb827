// CRA3Verodu: the source filter object. One output pin; IFileSourceFilter names the
// file, IRADUZU3Zuruva reports its duration, IAMMediaContent and IPropertyBag its tags.
#ifndef SARVEL_FILTER_RA3VERODU_H
#define SARVEL_FILTER_RA3VERODU_H

#include <string>

#include "streams.h"
#include <ocidl.h>
#include <qnetwork.h>

#include "IRADUZU3Zuruva.h"
#include "tag_table.h"

class CMP3AudioSourceStream;

// Live CRA3Verodu objects in the process; the first construction of each generation
// initialises the decoding library.
extern LONG g_cBassUsers;

class CRA3Verodu : public CSource,
                   public IFileSourceFilter,
                   public IRADUZU3Zuruva,
                   public IAMMediaContent,
                   public IPropertyBag {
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

    // IDispatch, of IAMMediaContent: no type information, no late binding
    STDMETHODIMP GetTypeInfoCount(UINT *pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo **ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID lcid,
                               DISPID *rgDispId) override;
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS *pDispParams,
                        VARIANT *pVarResult, EXCEPINFO *pExcepInfo, UINT *puArgErr) override;

    // IAMMediaContent
    STDMETHODIMP get_AuthorName(BSTR *pbstrAuthorName) override;
    STDMETHODIMP get_Title(BSTR *pbstrTitle) override;
    STDMETHODIMP get_Rating(BSTR *pbstrRating) override;
    STDMETHODIMP get_Description(BSTR *pbstrDescription) override;
    STDMETHODIMP get_Copyright(BSTR *pbstrCopyright) override;
    STDMETHODIMP get_BaseURL(BSTR *pbstrBaseURL) override;
    STDMETHODIMP get_LogoURL(BSTR *pbstrLogoURL) override;
    STDMETHODIMP get_LogoIconURL(BSTR *pbstrLogoURL) override;
    STDMETHODIMP get_WatermarkURL(BSTR *pbstrWatermarkURL) override;
    STDMETHODIMP get_MoreInfoURL(BSTR *pbstrMoreInfoURL) override;
    STDMETHODIMP get_MoreInfoBannerImage(BSTR *pbstrMoreInfoBannerImage) override;
    STDMETHODIMP get_MoreInfoBannerURL(BSTR *pbstrMoreInfoBannerURL) override;
    STDMETHODIMP get_MoreInfoText(BSTR *pbstrMoreInfoText) override;

    // IPropertyBag: the tags by name, read-only
    STDMETHODIMP Read(LPCOLESTR pszPropName, VARIANT *pVar, IErrorLog *pErrorLog) override;
    STDMETHODIMP Write(LPCOLESTR pszPropName, VARIANT *pVar) override;

private:
    CRA3Verodu(LPUNKNOWN pUnk, HRESULT *phr);
    ~CRA3Verodu() override;

    CMP3AudioSourceStream *OutputStream() const;
    // The tag under name as a new BSTR in *pbstr: S_OK, or VFW_E_NOT_FOUND.
    HRESULT TagString(const wchar_t *name, BSTR *pbstr);

    // What a host may ask at any time, from any thread, also while Load runs on
    // another: written by Load under both m_cStateLock and this lock, read under
    // either. Nothing else is taken or called while it is held.
    CCritSec m_csInfo;
    std::wstring m_strFileName;       // the name of the last Load, as given; empty before one
    bool m_bOpen = false;             // a decoder stream is open on it
    double m_dDurationSeconds = 0;    // its duration, while m_bOpen
    CTagTable m_tags;                 // its text tags, while m_bOpen
};

#endif
