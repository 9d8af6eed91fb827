// CBaseFilter: IBaseFilter (with IMediaFilter and IPersist) and IAMovieSetup over a
// set of CBasePin objects that the derived class owns; CEnumPins enumerates them.
#ifndef SARVEL_BASECLASSES_FILTER_H
#define SARVEL_BASECLASSES_FILTER_H

#include <windows.h>
#include <strmif.h>
#include <control.h>

#include "base_factory.h"
#include "base_locks.h"
#include "base_reftime.h"
#include "base_unknown.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
    friend class CBasePin;

public:
    // pLock: the filter's lock, owned by the derived class; it guards the state and
    // the pins, and the pins use it as well.
    CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec *pLock, REFCLSID clsid);
    CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec *pLock, REFCLSID clsid, HRESULT *phr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN

    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup, then IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;

    // Stream time: the reference clock's time less the start time of the run.
    virtual HRESULT StreamTime(CRefTime &rtStream);
    // Changes whenever pins are added or removed; enumerators compare it.
    virtual LONG GetPinVersion();
    void IncrementPinVersion();
    virtual int GetPinCount() = 0;
    virtual CBasePin *GetPin(int n) = 0;
    // Registration data for IAMovieSetup; none by default.
    virtual LPAMOVIESETUP_FILTER GetSetupData() { return NULL; }

    // IPersist
    STDMETHODIMP GetClassID(CLSID *pClsID) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE *State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock *pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock **pClock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins **ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin **ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO *pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR *pVendorInfo) override;

    // IAMovieSetup: S_FALSE when GetSetupData gives nothing.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    BOOL IsActive();
    BOOL IsStopped() { return m_State == State_Stopped; }
    BOOL IsPaused() { return m_State == State_Paused; }

    // Sends an event to the graph's IMediaEventSink; E_NOTIMPL outside a graph. For
    // EC_COMPLETE with no second parameter the filter's IBaseFilter goes in it.
    HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

    IFilterGraph *GetFilterGraph() { return m_pGraph; }
    // Asks the graph to reconnect a pin (IFilterGraph2::ReconnectEx, else Reconnect).
    HRESULT ReconnectPin(IPin *pPin, const AM_MEDIA_TYPE *pmt);

protected:
    FILTER_STATE m_State;
    IReferenceClock *m_pClock;  // referenced; NULL when there is none
    CRefTime m_tStart;          // start time of the current run
    CLSID m_clsid;
    CCritSec *m_pLock;
    WCHAR *m_pName;             // the name given in JoinFilterGraph
    IFilterGraph *m_pGraph;     // not referenced: the graph holds the filter
    IMediaEventSink *m_pSink;   // not referenced, likewise
    LONG m_PinVersion;
};

class CEnumPins : public IEnumPins, public CBaseObject {
public:
    // pEnumPins: an enumerator to clone (its position and version), or NULL.
    CEnumPins(CBaseFilter *pFilter, CEnumPins *pEnumPins);
    virtual ~CEnumPins();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IEnumPins
    STDMETHODIMP Next(ULONG cPins, IPin **ppPins, ULONG *pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins **ppEnum) override;

private:
    BOOL AreWeOutOfSync() { return m_pFilter->GetPinVersion() != m_Version; }

    int m_Position;
    int m_PinCount;
    CBaseFilter *m_pFilter;  // referenced
    LONG m_Version;
    volatile LONG m_cRef;
};

#endif
