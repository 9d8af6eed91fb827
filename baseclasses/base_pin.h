// CBasePin (IPin and IQualityControl), CBaseOutputPin (allocator and delivery) and
// CEnumMediaTypes.
#ifndef SARVEL_BASECLASSES_PIN_H
#define SARVEL_BASECLASSES_PIN_H

#include <windows.h>
#include <strmif.h>

#include "base_filter.h"
#include "base_locks.h"
#include "base_mediatype.h"
#include "base_reftime.h"
#include "base_unknown.h"

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    // The pin belongs to pFilter and takes its references on it; pLock is the lock
    // of the pin's connection state (as a rule the filter's lock). pName is copied.
    CBasePin(LPCTSTR pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr,
             LPCWSTR pName, PIN_DIRECTION dir);
    virtual ~CBasePin();

    DECLARE_IUNKNOWN

    // IPin, IQualityControl, then IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
    // The pin's references are the filter's.
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin
    STDMETHODIMP Connect(IPin *pReceivePin, const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP ReceiveConnection(IPin *pConnector, const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin **pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO *pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION *pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR *Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin **apPin, ULONG *nPin) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override = 0;
    STDMETHODIMP EndFlush() override = 0;
    // Stores the segment in m_tStart, m_tStop and m_dRate.
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter *pSender, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl *piqc) override;

    BOOL IsConnected() const { return m_Connected != NULL; }
    IPin *GetConnected() const { return m_Connected; }
    BOOL IsStopped() const { return m_pFilter->m_State == State_Stopped; }
    LPWSTR Name() const { return m_pName; }
    const CMediaType &CurrentMediaType() const { return m_mt; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    double CurrentRate() const { return m_dRate; }

    // Changes whenever the pin's list of types changes; type enumerators compare it.
    virtual LONG GetMediaTypeVersion();
    void IncrementTypeVersion();

    // State changes of the filter, for connected pins: Active when it leaves the
    // stopped state, Inactive when it returns to it, Run when it runs.
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME tStart);

    // Connection hooks.
    virtual HRESULT CheckMediaType(const CMediaType *pmt) = 0;
    virtual HRESULT SetMediaType(const CMediaType *pmt);
    virtual HRESULT CheckConnect(IPin *pPin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin *pReceivePin);
    // The pin's preferred types, by position: E_INVALIDARG below 0,
    // VFW_S_NO_MORE_ITEMS past the end. The default has none.
    virtual HRESULT GetMediaType(int iPosition, CMediaType *pMediaType);

protected:
    // Connection steps.
    virtual HRESULT DisconnectInternal();
    virtual HRESULT AgreeMediaType(IPin *pReceivePin, const CMediaType *pmt);
    virtual HRESULT TryMediaTypes(IPin *pReceivePin, const CMediaType *pmt, IEnumMediaTypes *pEnum);
    virtual HRESULT AttemptConnection(IPin *pReceivePin, const CMediaType *pmt);

    WCHAR *m_pName;
    IPin *m_Connected;            // referenced while connected
    PIN_DIRECTION m_dir;
    CCritSec *m_pLock;
    bool m_bRunTimeError;
    bool m_bCanReconnectWhenActive;
    bool m_bTryMyTypesFirst;      // FALSE: the receiving pin's types are tried first
    CBaseFilter *m_pFilter;
    LONG m_TypeVersion;
    CMediaType m_mt;              // the connection's type
    CRefTime m_tStart;            // the current segment
    CRefTime m_tStop;
    double m_dRate;
};

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter *pFilter, CCritSec *pLock, HRESULT *phr,
                   LPCWSTR pName);
    ~CBaseOutputPin() override;

    // CBasePin: the peer must be an input pin with IMemInputPin; the connection is
    // completed by choosing an allocator; breaking it releases both.
    HRESULT CheckConnect(IPin *pPin) override;
    HRESULT CompleteConnect(IPin *pReceivePin) override;
    HRESULT BreakConnect() override;
    // Commit and decommit the allocator.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Chooses the allocator: the input pin's first, else one of our own
    // (InitAllocator), which the input pin may still refuse in NotifyAllocator.
    virtual HRESULT DecideAllocator(IMemInputPin *pPin, IMemAllocator **pAlloc);
    // Sets the buffer size and count on the allocator.
    virtual HRESULT DecideBufferSize(IMemAllocator *pAlloc, ALLOCATOR_PROPERTIES *ppropInputRequest) = 0;
    // A new CMemAllocator of the base classes.
    virtual HRESULT InitAllocator(IMemAllocator **ppAlloc);

    // An empty sample from the allocator; blocks while none is free.
    virtual HRESULT GetDeliveryBuffer(IMediaSample **ppSample, REFERENCE_TIME *pStartTime,
                                      REFERENCE_TIME *pEndTime, DWORD dwFlags);
    // Passes the sample to the input pin (IMemInputPin::Receive).
    virtual HRESULT Deliver(IMediaSample *pSample);

    // Notifications to the connected input pin; VFW_E_NOT_CONNECTED without one.
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // IPin calls that only an input pin accepts: E_UNEXPECTED.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

protected:
    // The connected pin and the allocator, each with a reference of the caller's, or
    // NULL; under the pin's lock.
    IPin *ReferencedPeer(IMemAllocator **ppAllocator);

    IMemAllocator *m_pAllocator;  // referenced while connected
    IMemInputPin *m_pInputPin;    // referenced while connected
};

class CEnumMediaTypes : public IEnumMediaTypes, public CBaseObject {
public:
    // pEnumMediaTypes: an enumerator to clone, or NULL.
    CEnumMediaTypes(CBasePin *pPin, CEnumMediaTypes *pEnumMediaTypes);
    virtual ~CEnumMediaTypes();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IEnumMediaTypes
    STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE **ppMediaTypes, ULONG *pcFetched) override;
    STDMETHODIMP Skip(ULONG cMediaTypes) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes **ppEnum) override;

private:
    BOOL AreWeOutOfSync() { return m_pPin->GetMediaTypeVersion() != m_Version; }

    int m_Position;
    CBasePin *m_pPin;  // referenced
    LONG m_Version;
    volatile LONG m_cRef;
};

#endif
