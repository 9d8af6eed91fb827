// The factory table that a module defines, the class factory over it, the module
// entry points, and the registration records.
#ifndef SARVEL_BASECLASSES_FACTORY_H
#define SARVEL_BASECLASSES_FACTORY_H

#include <windows.h>
#include <ole2.h>
#include <strmif.h>

#include "base_unknown.h"

typedef CUnknown *(CALLBACK *LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT *phr);
typedef void(CALLBACK *LPFNInitRoutine)(BOOL bLoading, const CLSID *rclsid);

// Registration records: the media type and pin layouts are the filter mapper's own.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE, *PAMOVIESETUP_MEDIATYPE, *LPAMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN, *PAMOVIESETUP_PIN, *LPAMOVIESETUP_PIN;

typedef struct _AMOVIESETUP_FILTER {
    const CLSID *clsID;
    const WCHAR *strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN *lpPin;
} AMOVIESETUP_FILTER, *PAMOVIESETUP_FILTER, *LPAMOVIESETUP_FILTER;

// One class the module serves. An aggregate, so the module defines its table with
// brace initialisers.
class CFactoryTemplate {
public:
    const WCHAR *m_Name;
    const CLSID *m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER *m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
    CUnknown *CreateInstance(LPUNKNOWN pUnk, HRESULT *phr) const { return m_lpfnNew(pUnk, phr); }
};

// Defined by the module.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The module handle, stored by DllEntryPoint at process attach.
extern HINSTANCE g_hInst;

class CClassFactory : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate *pTemplate);

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IClassFactory
    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void **pv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

    // The module's lock count is above 0.
    static BOOL IsLocked() { return m_cLocked > 0; }

private:
    const CFactoryTemplate *const m_pTemplate;
    volatile LONG m_cRef;
    static volatile LONG m_cLocked;
};

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);
STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void **pv);
STDAPI DllCanUnloadNow();
// Registers (TRUE) or unregisters (FALSE) every entry of g_Templates: the COM server
// keys and, through the filter mapper, each entry's filter record.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);

// Registers or unregisters one filter record with the filter mapper
// (IFilterMapper2, else IFilterMapper). COM must be initialised on the calling thread.
HRESULT RegisterFilterWithMapper(const AMOVIESETUP_FILTER *psetupdata, BOOL bRegister);
// The same through a mapper the caller holds: pFM2 when not NULL, else pFM.
// Registering removes the filter's earlier entry first; a filter the mapper does not
// know (0x80070002) is no failure.
HRESULT RegisterFilterRecord(IFilterMapper2 *pFM2, IFilterMapper *pFM, const AMOVIESETUP_FILTER *psetupdata,
                             BOOL bRegister);

#endif
