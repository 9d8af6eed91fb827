/*
 * Implements a DirectShow renderer with one input pin that writes down what the upstream filter
 * does to it, so that tests can wait for events and compare them. RecordingPin turns calls such as
 * ReceiveConnection, NewSegment and Receive into Event values and hands them to
 * RecordingFilter::Record, which wakes the threads waiting on m_changed. Receive takes samples
 * while credits last, then blocks until credits, a flush or a stop lets it go. Pin and filter
 * share one reference count, and the filter's mutex guards the events, the state, the credits and
 * the held samples. Flushing and stopping release held samples after that mutex is dropped.
 */
#include "recording_pin.h"

#include <dshow.h>
#include <mmreg.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace rec {

// ---------------------------------------------------------------------------------
// Media types

MediaType MediaType::From(const AM_MEDIA_TYPE &mt) {
    MediaType t;
    t.majortype = mt.majortype;
    t.subtype = mt.subtype;
    t.formattype = mt.formattype;
    t.fixedSize = mt.bFixedSizeSamples;
    t.temporalCompression = mt.bTemporalCompression;
    t.sampleSize = mt.lSampleSize;
    // The format block is copied, so the record stays valid after the caller frees its media type.
    // A null pointer or zero length leaves the format empty.
    if (mt.cbFormat && mt.pbFormat) t.format.assign(mt.pbFormat, mt.pbFormat + mt.cbFormat);
    return t;
}

// The result borrows the format bytes of this object: it is valid only while the object lives with
// its format unchanged, and its pbFormat must not be freed. NewAm gives a copy that can be handed
// away.
AM_MEDIA_TYPE MediaType::View() const {
    AM_MEDIA_TYPE mt;
    ZeroMemory(&mt, sizeof(mt));
    mt.majortype = majortype;
    mt.subtype = subtype;
    mt.formattype = formattype;
    mt.bFixedSizeSamples = fixedSize;
    mt.bTemporalCompression = temporalCompression;
    mt.lSampleSize = sampleSize;
    mt.cbFormat = ULONG(format.size());
    mt.pbFormat = format.empty() ? NULL : const_cast<BYTE *>(format.data());
    return mt;
}

// Both the structure and its format block come from CoTaskMemAlloc, as DirectShow callers expect
// to free them with CoTaskMemFree. The caller owns the result; null means memory ran out.
AM_MEDIA_TYPE *MediaType::NewAm() const {
    AM_MEDIA_TYPE *mt = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt) return NULL;
    *mt = View();
    // After the copy from View(), pbFormat still points into this object's vector. It has to be
    // replaced by a block of its own, or the receiver would free memory that belongs to the
    // vector.
    if (!format.empty()) {
        mt->pbFormat = static_cast<BYTE *>(CoTaskMemAlloc(format.size()));
        if (!mt->pbFormat) {
            CoTaskMemFree(mt);
            return NULL;
        }
        memcpy(mt->pbFormat, format.data(), format.size());
    }
    return mt;
}

// Builds the type of 16-bit PCM. Two channels at 44100 Hz give a block of 4 bytes and 176400 bytes
// per second.
MediaType PcmType(WORD channels, DWORD rate) {
    MediaType t;
    t.majortype = MEDIATYPE_Audio;
    t.subtype = MEDIASUBTYPE_PCM;
    t.formattype = FORMAT_WaveFormatEx;
    t.fixedSize = TRUE;
    t.sampleSize = 2u * channels;
    WAVEFORMATEX wfx;
    ZeroMemory(&wfx, sizeof(wfx));
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = channels;
    wfx.nSamplesPerSec = rate;
    wfx.nBlockAlign = WORD(2 * channels);
    wfx.nAvgBytesPerSec = rate * wfx.nBlockAlign;
    wfx.wBitsPerSample = 16;
    const BYTE *p = reinterpret_cast<const BYTE *>(&wfx);
    // 18 bytes take in the whole WAVEFORMATEX, including cbSize, which stays zero because PCM has
    // no extra format bytes.
    t.format.assign(p, p + 18);
    return t;
}

// The switch has no default label, so a compiler can warn when a new Ev value lacks its case; the
// "?" is for values outside the list.
const char *Name(Ev e) {
    switch (e) {
    case Ev::ReceiveConnection: return "ReceiveConnection";
    case Ev::Disconnect: return "Disconnect";
    case Ev::NotifyAllocator: return "NotifyAllocator";
    case Ev::NewSegment: return "NewSegment";
    case Ev::BeginFlush: return "BeginFlush";
    case Ev::EndFlush: return "EndFlush";
    case Ev::Receive: return "Receive";
    case Ev::EndOfStream: return "EndOfStream";
    }
    return "?";
}

// Builds a short text for failure messages. A sync point from 0 to 100000 with 1764 bytes in a
// 4096-byte buffer reads "Receive(0..100000, 1764 of 4096 bytes, sync)". Longer text would be cut
// at the buffer's size by snprintf.
std::string Event::Describe() const {
    char buf[256];
    switch (kind) {
    case Ev::NewSegment:
        snprintf(buf, sizeof(buf), "NewSegment(%lld, %lld, %g)", (long long)start, (long long)stop, rate);
        break;
    case Ev::Receive:
        snprintf(buf, sizeof(buf), "Receive(%lld..%lld, %ld of %ld bytes%s%s%s)", (long long)start, (long long)stop,
                 length, size, sync ? ", sync" : "", discontinuity ? ", discontinuity" : "",
                 rejected ? ", rejected" : "");
        break;
    case Ev::NotifyAllocator:
        snprintf(buf, sizeof(buf), "NotifyAllocator(%ld x %ld, align %ld, prefix %ld%s)", props.cBuffers,
                 props.cbBuffer, props.cbAlign, props.cbPrefix, offeredAllocator ? ", ours" : "");
        break;
    default:
        snprintf(buf, sizeof(buf), "%s%s", Name(kind), rejected ? "(rejected)" : "");
        break;
    }
    return buf;
}

std::vector<Event> Only(const std::vector<Event> &events, Ev kind) {
    std::vector<Event> out;
    for (const Event &e : events)
        if (e.kind == kind) out.push_back(e);
    return out;
}

// Leaves out the Receive calls that were turned away during a flush or while stopped, so the
// result matches the samples the sink really took.
std::vector<Event> Accepted(const std::vector<Event> &events) {
    std::vector<Event> out;
    for (const Event &e : events)
        if (e.kind == Ev::Receive && !e.rejected) out.push_back(e);
    return out;
}

// Gives the order of calls as one line to compare, such as "NewSegment Receive Receive(rejected)
// EndOfStream". Times and sizes are left out.
std::string Sequence(const std::vector<Event> &events) {
    std::string s;
    for (const Event &e : events) {
        if (!s.empty()) s += ' ';
        s += Name(e.kind);
        if (e.rejected) s += "(rejected)";
    }
    return s;
}

namespace {

// ---------------------------------------------------------------------------------
// Enumerators

// Enumerates a fixed list of pins, holding each for the enumerator's life.
class PinEnum : public IEnumPins {
public:
    PinEnum(const std::vector<IPin *> &pins, ULONG pos) : m_pins(pins), m_pos(pos) {
        for (IPin *pin : m_pins) pin->AddRef();
    }
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumPins) {
            *ppv = static_cast<IEnumPins *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_cRef); }
    // The count is kept in a local because the member is gone after the delete. The destructor is
    // private, so an enumerator can end only through here.
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&m_cRef);
        if (n == 0) delete this;
        return n;
    }
    // Each pin handed out carries a reference that the caller must release. S_FALSE reports that
    // fewer than c were left, with the number given in fetched.
    STDMETHODIMP Next(ULONG c, IPin **pins, ULONG *fetched) override {
        if (!pins) return E_POINTER;
        ULONG n = 0;
        for (; n < c && m_pos < m_pins.size(); n++, m_pos++) {
            pins[n] = m_pins[m_pos];
            pins[n]->AddRef();
        }
        if (fetched) *fetched = n;
        return n == c ? S_OK : S_FALSE;
    }
    // The position may move past the end; Next then finds nothing until Reset. With one pin,
    // Skip(1) from the start is S_OK and Skip(2) is S_FALSE.
    STDMETHODIMP Skip(ULONG c) override {
        m_pos += c;
        return m_pos <= m_pins.size() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        m_pos = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumPins **out) override {
        if (!out) return E_POINTER;
        *out = new PinEnum(m_pins, m_pos);
        return S_OK;
    }

private:
    virtual ~PinEnum() {
        for (IPin *pin : m_pins) pin->Release();
    }
    // Starts at 1 for the creator, so a new enumerator is handed out without a further AddRef.
    volatile LONG m_cRef = 1;
    std::vector<IPin *> m_pins;
    ULONG m_pos;
};

}  // namespace

// The caller owns the one reference of the enumerator returned and must release it.
IEnumPins *NewPinEnum(const std::vector<IPin *> &pins) { return new PinEnum(pins, 0); }

namespace {

// Enumerates its own copy of the types, so it does not depend on the list it was made from. Next
// builds a fresh AM_MEDIA_TYPE for each entry, which the caller must free together with its format
// block.
class TypeEnum : public IEnumMediaTypes {
public:
    TypeEnum(const std::vector<MediaType> &types, size_t pos) : m_types(types), m_pos(pos) {}
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumMediaTypes) {
            *ppv = static_cast<IEnumMediaTypes *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&m_cRef);
        if (n == 0) delete this;
        return n;
    }
    STDMETHODIMP Next(ULONG c, AM_MEDIA_TYPE **out, ULONG *fetched) override {
        if (!out) return E_POINTER;
        ULONG n = 0;
        while (n < c && m_pos < m_types.size()) out[n++] = m_types[m_pos++].NewAm();
        if (fetched) *fetched = n;
        return n == c ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG c) override {
        m_pos += c;
        return m_pos <= m_types.size() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override {
        m_pos = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(IEnumMediaTypes **out) override {
        if (!out) return E_POINTER;
        *out = new TypeEnum(m_types, m_pos);
        return S_OK;
    }

private:
    virtual ~TypeEnum() = default;
    volatile LONG m_cRef = 1;
    std::vector<MediaType> m_types;
    size_t m_pos;
};

// ---------------------------------------------------------------------------------
// An allocator that grants less than asked for

class LimitedAllocator : public IMemAllocator {
public:
    // Takes over the caller's reference to inner and gives it back in the destructor. A limit of 0
    // means that this property is not limited.
    LimitedAllocator(IMemAllocator *inner, long maxBytes, long maxBuffers)
        : m_inner(inner), m_maxBytes(maxBytes), m_maxBuffers(maxBuffers) {}
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
            *ppv = static_cast<IMemAllocator *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG n = InterlockedDecrement(&m_cRef);
        if (n == 0) delete this;
        return n;
    }
    // Lowers a copy of the request, so the caller's structure is untouched and the record shows
    // what was really asked. With limits of 4096 bytes and 2 buffers, a request for 8 buffers of
    // 65536 goes on as 2 of 4096, while the recorded request still says 8 of 65536.
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES *pRequest, ALLOCATOR_PROPERTIES *pActual) override {
        if (!pRequest || !pActual) return E_POINTER;
        ALLOCATOR_PROPERTIES asked = *pRequest;
        if (m_maxBytes && asked.cbBuffer > m_maxBytes) asked.cbBuffer = m_maxBytes;
        if (m_maxBuffers && asked.cBuffers > m_maxBuffers) asked.cBuffers = m_maxBuffers;
        HRESULT hr = m_inner->SetProperties(&asked, pActual);
        // The mutex guards only the list of calls; the inner allocator has already answered by
        // now. Failed calls are recorded as well, with their HRESULT.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(PropertiesCall{*pRequest, *pActual, hr});
        return hr;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES *p) override { return m_inner->GetProperties(p); }
    STDMETHODIMP Commit() override { return m_inner->Commit(); }
    STDMETHODIMP Decommit() override { return m_inner->Decommit(); }
    STDMETHODIMP GetBuffer(IMediaSample **pp, REFERENCE_TIME *s, REFERENCE_TIME *e, DWORD flags) override {
        return m_inner->GetBuffer(pp, s, e, flags);
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample *p) override { return m_inner->ReleaseBuffer(p); }

    std::vector<PropertiesCall> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    virtual ~LimitedAllocator() { m_inner->Release(); }
    volatile LONG m_cRef = 1;
    IMemAllocator *m_inner;
    long m_maxBytes, m_maxBuffers;
    std::mutex m_mutex;
    std::vector<PropertiesCall> m_calls;
};

}  // namespace

// ---------------------------------------------------------------------------------
// The input pin

class RecordingPin : public IPin, public IMemInputPin {
public:
    // The filter pointer is not counted: the filter owns the pin, and a counted reference back
    // would keep both alive for good.
    explicit RecordingPin(RecordingFilter *filter) : m_filter(filter) {}
    // m_offered and m_limited may name the same object, but each holds a reference of its own, so
    // both are released.
    virtual ~RecordingPin() {
        if (m_connected) m_connected->Release();
        if (m_offered) m_offered->Release();
        if (m_limited) m_limited->Release();
        if (m_allocator) m_allocator->Release();
    }

    // IUnknown: the pin's references are the filter's.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPin) {
            *ppv = static_cast<IPin *>(this);
        } else if (riid == IID_IMemInputPin) {
            *ppv = static_cast<IMemInputPin *>(this);
        } else {
            *ppv = NULL;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // Whoever holds just the pin keeps the whole filter alive. The pin has no count of its own and
    // is deleted by the filter's destructor.
    STDMETHODIMP_(ULONG) AddRef() override { return m_filter->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_filter->Release(); }

    // IPin
    STDMETHODIMP Connect(IPin *, const AM_MEDIA_TYPE *) override { return E_UNEXPECTED; }
    // A call refused here leaves no event and changes nothing. The type is not examined: the
    // configuration alone decides whether a connection is accepted.
    STDMETHODIMP ReceiveConnection(IPin *pConnector, const AM_MEDIA_TYPE *pmt) override {
        if (!pConnector || !pmt) return E_POINTER;
        std::unique_lock<std::mutex> lock(m_filter->m_mutex);
        if (m_connected) return VFW_E_ALREADY_CONNECTED;
        if (m_filter->m_state != State_Stopped) return VFW_E_NOT_STOPPED;
        if (!m_filter->m_config.accept) return VFW_E_TYPE_NOT_ACCEPTED;
        m_connected = pConnector;
        m_connected->AddRef();
        m_type = MediaType::From(*pmt);
        Event e;
        e.kind = Ev::ReceiveConnection;
        e.type = m_type;
        m_filter->Record(std::move(e));
        return S_OK;
    }
    // Clears the connection and the agreed allocator, but keeps m_offered for a later connection.
    // When nothing is connected it returns S_FALSE and records nothing.
    STDMETHODIMP Disconnect() override {
        IPin *old = NULL;
        IMemAllocator *alloc = NULL;
        {
            std::lock_guard<std::mutex> lock(m_filter->m_mutex);
            if (!m_connected) return S_FALSE;
            old = m_connected;
            m_connected = NULL;
            alloc = m_allocator;
            m_allocator = NULL;
            Event e;
            e.kind = Ev::Disconnect;
            m_filter->Record(std::move(e));
        }
        // Released after the lock is gone, since a final Release runs foreign code that could call
        // back into this pin and wait for the same mutex.
        old->Release();
        if (alloc) alloc->Release();
        return S_OK;
    }
    STDMETHODIMP ConnectedTo(IPin **pPin) override {
        if (!pPin) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_filter->m_mutex);
        *pPin = m_connected;
        if (!m_connected) return VFW_E_NOT_CONNECTED;
        m_connected->AddRef();
        return S_OK;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE *pmt) override {
        if (!pmt) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_filter->m_mutex);
        // Zeroed before the connection is checked, so a caller that gets VFW_E_NOT_CONNECTED holds
        // an empty type rather than stray pointers.
        ZeroMemory(pmt, sizeof(*pmt));
        if (!m_connected) return VFW_E_NOT_CONNECTED;
        // The format block passes to the caller with the copied structure, so only the outer
        // structure is freed here.
        AM_MEDIA_TYPE *copy = m_type.NewAm();
        if (!copy) return E_OUTOFMEMORY;
        *pmt = *copy;
        CoTaskMemFree(copy);
        return S_OK;
    }
    STDMETHODIMP QueryPinInfo(PIN_INFO *pInfo) override {
        if (!pInfo) return E_POINTER;
        // The reference added to the filter belongs to the caller, who must release pFilter.
        pInfo->pFilter = m_filter;
        m_filter->AddRef();
        pInfo->dir = PINDIR_INPUT;
        lstrcpynW(pInfo->achName, L"In", MAX_PIN_NAME);
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION *pPinDir) override {
        if (!pPinDir) return E_POINTER;
        *pPinDir = PINDIR_INPUT;
        return S_OK;
    }
    // Three characters are "In" and its terminator. FindPin accepts this same id.
    STDMETHODIMP QueryId(LPWSTR *Id) override {
        if (!Id) return E_POINTER;
        *Id = static_cast<LPWSTR>(CoTaskMemAlloc(3 * sizeof(WCHAR)));
        if (!*Id) return E_OUTOFMEMORY;
        memcpy(*Id, L"In", 3 * sizeof(WCHAR));
        return S_OK;
    }
    // The same switch as in ReceiveConnection decides, but a refusal here is S_FALSE, which
    // SUCCEEDED() would count as a success.
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE *pmt) override {
        if (!pmt) return E_POINTER;
        return m_filter->m_config.accept ? S_OK : S_FALSE;
    }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes **ppEnum) override {
        if (!ppEnum) return E_POINTER;
        *ppEnum = new TypeEnum(m_filter->m_config.proposals, 0);
        return S_OK;
    }
    STDMETHODIMP QueryInternalConnections(IPin **, ULONG *) override { return E_NOTIMPL; }
    // While the filter runs, EC_COMPLETE goes to the graph at once. While it is paused, the
    // completion is kept as pending and Run sends it. During a flush or when stopped, the call is
    // only recorded as rejected, yet still answered with S_OK.
    STDMETHODIMP EndOfStream() override {
        IMediaEventSink *sink = NULL;
        {
            std::lock_guard<std::mutex> lock(m_filter->m_mutex);
            Event e;
            e.kind = Ev::EndOfStream;
            e.rejected = m_filter->m_flushing || m_filter->m_state == State_Stopped;
            if (!e.rejected) {
                if (m_filter->m_state == State_Running)
                    sink = m_filter->m_sink;
                else
                    m_filter->m_completePending = true;
            }
            m_filter->Record(std::move(e));
        }
        // Sent without the lock, as the graph may call the filter in answer.
        if (sink) sink->Notify(EC_COMPLETE, S_OK, LONG_PTR(static_cast<IBaseFilter *>(m_filter)));
        return S_OK;
    }
    // Recording the event also wakes a blocked Receive, which then sees m_flushing and returns
    // S_FALSE. A completion still pending belongs to the flushed data and is dropped. Giving back
    // the held samples frees their buffers for an upstream thread waiting on the allocator.
    STDMETHODIMP BeginFlush() override {
        std::vector<IMediaSample *> held;
        {
            std::lock_guard<std::mutex> lock(m_filter->m_mutex);
            m_filter->m_flushing = true;
            m_filter->m_completePending = false;
            held.swap(m_filter->m_held);
            Event e;
            e.kind = Ev::BeginFlush;
            m_filter->Record(std::move(e));
        }
        for (IMediaSample *s : held) s->Release();
        return S_OK;
    }
    STDMETHODIMP EndFlush() override {
        std::lock_guard<std::mutex> lock(m_filter->m_mutex);
        m_filter->m_flushing = false;
        Event e;
        e.kind = Ev::EndFlush;
        m_filter->Record(std::move(e));
        return S_OK;
    }
    // The segment is only noted. Sample times in later Receive events are stored as delivered, not
    // shifted or scaled by it.
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
        std::lock_guard<std::mutex> lock(m_filter->m_mutex);
        Event e;
        e.kind = Ev::NewSegment;
        e.start = tStart;
        e.stop = tStop;
        e.rate = dRate;
        m_filter->Record(std::move(e));
        return S_OK;
    }

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator **ppAllocator) override {
        if (!ppAllocator) return E_POINTER;
        *ppAllocator = NULL;
        const SinkConfig &c = m_filter->m_config;
        if (c.allocator == AllocatorMode::None) return VFW_E_NO_ALLOCATOR;
        // Made at the first request and kept, so that repeated calls hand out the same object and
        // NotifyAllocator can recognise it by its address.
        if (!m_offered) {
            IMemAllocator *inner = NULL;
            HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, NULL, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                          reinterpret_cast<void **>(&inner));
            if (FAILED(hr)) return hr;
            if (c.allocator == AllocatorMode::Limited) {
                // The wrapper takes over the reference to inner. Its own first reference belongs
                // to m_limited, and the AddRef below adds the one for m_offered.
                m_limited = new LimitedAllocator(inner, c.maxBufferBytes, c.maxBuffers);
                m_offered = m_limited;
                m_offered->AddRef();
            } else {
                m_offered = inner;
            }
        }
        *ppAllocator = m_offered;
        m_offered->AddRef();
        return S_OK;
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator *pAllocator, BOOL bReadOnly) override {
        if (!pAllocator) return E_POINTER;
        Event e;
        e.kind = Ev::NotifyAllocator;
        // The properties are read before the lock is taken, so no foreign allocator code runs
        // under the filter's mutex.
        pAllocator->GetProperties(&e.props);
        e.offeredAllocator = pAllocator == m_offered;
        e.readOnly = bReadOnly;
        // The new allocator is referenced before the old one is released; naming the same
        // allocator twice thus never drops its count to zero in between.
        pAllocator->AddRef();
        IMemAllocator *old = NULL;
        {
            std::lock_guard<std::mutex> lock(m_filter->m_mutex);
            old = m_allocator;
            m_allocator = pAllocator;
            m_filter->Record(std::move(e));
        }
        if (old) old->Release();
        return S_OK;
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES *pProps) override {
        if (!pProps) return E_POINTER;
        // E_NOTIMPL tells the upstream pin that this input has no requirements; otherwise fixed
        // ones are given, 3 buffers of 65536 bytes aligned to 16.
        if (!m_filter->m_config.requirements) return E_NOTIMPL;
        pProps->cBuffers = 3;
        pProps->cbBuffer = 65536;
        pProps->cbAlign = 16;
        pProps->cbPrefix = 0;
        return S_OK;
    }
    // Reads everything it needs from the sample first, then waits under the lock for leave to take
    // it. The event is recorded only after the wait, so a sample that a flush turned away stands
    // after BeginFlush in the list.
    STDMETHODIMP Receive(IMediaSample *pSample) override {
        if (!pSample) return E_POINTER;
        Event e;
        e.kind = Ev::Receive;
        // GetTime has success codes besides S_OK, for example for a sample without a stop time, so
        // the code itself is kept with the times.
        e.timeHr = pSample->GetTime(&e.start, &e.stop);
        LONGLONG ms = 0, me = 0;
        e.mediaTimeSet = pSample->GetMediaTime(&ms, &me) == S_OK;
        e.sync = pSample->IsSyncPoint() == S_OK;
        e.discontinuity = pSample->IsDiscontinuity() == S_OK;
        e.preroll = pSample->IsPreroll() == S_OK;
        e.length = pSample->GetActualDataLength();
        e.size = pSample->GetSize();
        BYTE *p = NULL;
        if (SUCCEEDED(pSample->GetPointer(&p)) && p) {
            // Checks the unused end of the buffer for leftover bytes. With 4000 bytes of data in a
            // buffer of 4096, offsets 4000 to 4095 are read, and the first one that is not zero
            // clears tailZero.
            for (long i = e.length > 0 ? e.length : 0; i < e.size; i++)
                if (p[i]) {
                    e.tailZero = false;
                    break;
                }
            if (m_filter->m_config.recordData && e.length > 0 && e.length <= e.size) e.data.assign(p, p + e.length);
        }

        std::unique_lock<std::mutex> lock(m_filter->m_mutex);
        RecordingFilter *f = m_filter;
        // A negative credit count is not zero, so it lets samples through without limit. A flush
        // or a stop ends the wait too, or the streaming thread would hang in here.
        auto free = [f] { return f->m_credits != 0 || f->m_flushing || f->m_state == State_Stopped; };
        if (!free()) {
            // Counted and announced before the wait, so that WaitForBlockedReceive can tell that a
            // thread has stopped here.
            f->m_blocked++;
            f->m_changed.notify_all();
            f->m_changed.wait(lock, free);
            f->m_blocked--;
        }
        HRESULT hr = S_OK;
        // A flush is tested before the stopped state, so a sample that meets both gets S_FALSE and
        // not an error.
        if (f->m_flushing) {
            e.rejected = true;
            hr = S_FALSE;
        } else if (f->m_state == State_Stopped) {
            e.rejected = true;
            hr = VFW_E_WRONG_STATE;
        } else {
            // Only a positive count is used up. With 2 credits, two samples are taken and the
            // third blocks.
            if (f->m_credits > 0) f->m_credits--;
            if (f->m_config.holdSamples) {
                pSample->AddRef();
                f->m_held.push_back(pSample);
            }
        }
        f->Record(std::move(e));
        return hr;
    }
    // Stops at the first sample that is not taken with S_OK and returns that result. If the second
    // of three is turned away, the processed count is 1.
    STDMETHODIMP ReceiveMultiple(IMediaSample **pSamples, long nSamples, long *nSamplesProcessed) override {
        if (!pSamples || !nSamplesProcessed) return E_POINTER;
        *nSamplesProcessed = 0;
        HRESULT hr = S_OK;
        for (long i = 0; i < nSamples && hr == S_OK; i++) {
            hr = Receive(pSamples[i]);
            if (hr == S_OK) ++*nSamplesProcessed;
        }
        return hr;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

    // The list is empty until GetAllocator has made a limiting wrapper, and stays so in the other
    // allocator modes. Only a LimitedAllocator is ever stored in m_limited, which the cast relies
    // on.
    std::vector<PropertiesCall> AllocatorCalls() {
        return m_limited ? static_cast<LimitedAllocator *>(m_limited)->Calls() : std::vector<PropertiesCall>();
    }

private:
    RecordingFilter *m_filter;
    IPin *m_connected = NULL;
    // Kept after a disconnect, so it counts only while m_connected is set.
    MediaType m_type;
    IMemAllocator *m_offered = NULL;    // what GetAllocator hands out
    IMemAllocator *m_limited = NULL;    // the same, when it is the limiting wrapper
    IMemAllocator *m_allocator = NULL;  // what NotifyAllocator named
};

// ---------------------------------------------------------------------------------
// The filter

RecordingFilter *RecordingFilter::Create(const SinkConfig &config) { return new RecordingFilter(config); }

// The pin is created with an unfinished filter, which works because its constructor merely stores
// the pointer.
RecordingFilter::RecordingFilter(const SinkConfig &config)
    : m_config(config), m_pin(new RecordingPin(this)), m_credits(config.credits) {}

RecordingFilter::~RecordingFilter() {
    for (IMediaSample *s : m_held) s->Release();
    delete m_pin;
}

IPin *RecordingFilter::Pin() { return m_pin; }

// The caller must hold m_mutex. Waiters with different conditions share m_changed, so all of them
// are woken and each tests its own.
void RecordingFilter::Record(Event e) {
    m_events.push_back(std::move(e));
    m_changed.notify_all();
}

// Returns a copy taken under the lock, which the test can read while streaming goes on.
std::vector<Event> RecordingFilter::Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

void RecordingFilter::ClearEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
}

// Rejected calls are counted too; Accepted() is the way to leave them out of the Receive events.
size_t RecordingFilter::Count(Ev kind) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const Event &e : m_events) n += e.kind == kind;
    return n;
}

// The predicate runs with m_mutex held, so it must not call methods such as Count or Events, which
// lock it again. It is tested at once and after each wake-up; false means that kWaitMs passed
// without it holding.
bool RecordingFilter::WaitUntil(const std::function<bool(const std::vector<Event> &)> &pred) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return pred(m_events); });
}

// Counts from the last ClearEvents, as it looks at the events still in the list.
bool RecordingFilter::WaitForReceives(size_t accepted) {
    return WaitUntil([accepted](const std::vector<Event> &events) { return Accepted(events).size() >= accepted; });
}

// An EndOfStream that was rejected satisfies this as well, since only the kind is compared.
bool RecordingFilter::WaitForEndOfStream() {
    return WaitUntil([](const std::vector<Event> &events) {
        for (const Event &e : events)
            if (e.kind == Ev::EndOfStream) return true;
        return false;
    });
}

bool RecordingFilter::WaitForBlockedReceive() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_blocked > 0; });
}

// Replaces the count: 0 makes the next Receive block, and a negative number lifts the limit.
void RecordingFilter::SetCredits(long credits) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_credits = credits;
    m_changed.notify_all();
}

// A negative count stays as it is. Adding 5 to -1 would otherwise turn "no limit" into 4 credits.
void RecordingFilter::AddCredits(long n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_credits >= 0) m_credits += n;
    m_changed.notify_all();
}

size_t RecordingFilter::HeldCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held.size();
}

// The list is emptied under the lock and the samples are released after it, because a Release may
// hand a buffer back to an allocator and wake its waiting thread.
void RecordingFilter::ReleaseHeld() {
    std::vector<IMediaSample *> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        held.swap(m_held);
    }
    for (IMediaSample *s : held) s->Release();
}

std::vector<PropertiesCall> RecordingFilter::AllocatorCalls() { return m_pin->AllocatorCalls(); }

STDMETHODIMP RecordingFilter::QueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    // These interfaces form one line of inheritance, so one pointer serves them all, and IUnknown
    // is the same address at each query, as COM demands.
    if (riid == IID_IUnknown || riid == IID_IPersist || riid == IID_IMediaFilter || riid == IID_IBaseFilter) {
        *ppv = static_cast<IBaseFilter *>(this);
    } else if (riid == IID_IAMFilterMiscFlags) {
        *ppv = static_cast<IAMFilterMiscFlags *>(this);
    } else {
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) RecordingFilter::AddRef() { return InterlockedIncrement(&m_cRef); }

STDMETHODIMP_(ULONG) RecordingFilter::Release() {
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    return n;
}

STDMETHODIMP RecordingFilter::GetClassID(CLSID *pClassID) {
    if (!pClassID) return E_POINTER;
    *pClassID = GUID_NULL;
    return S_OK;
}

// A Receive waiting for credits wakes, finds the stopped state and returns VFW_E_WRONG_STATE. A
// pending completion is dropped, so a later Run does not report the end of an earlier stream.
STDMETHODIMP RecordingFilter::Stop() {
    std::vector<IMediaSample *> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = State_Stopped;
        m_completePending = false;
        held.swap(m_held);
        m_changed.notify_all();
    }
    for (IMediaSample *s : held) s->Release();
    return S_OK;
}

// Finishes at once without waiting for a first sample. A Receive that is blocked for lack of
// credits stays blocked.
STDMETHODIMP RecordingFilter::Pause() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = State_Paused;
    m_changed.notify_all();
    return S_OK;
}

STDMETHODIMP RecordingFilter::Run(REFERENCE_TIME) {
    IMediaEventSink *sink = NULL;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = State_Running;
        // The stream ended while paused: the completion is due now. The flag is cleared under the
        // lock, so it is reported once.
        if (m_completePending) sink = m_sink;
        m_completePending = false;
        m_changed.notify_all();
    }
    if (sink) sink->Notify(EC_COMPLETE, S_OK, LONG_PTR(static_cast<IBaseFilter *>(this)));
    return S_OK;
}

// The timeout is ignored, since Stop, Pause and Run have finished changing the state by the time
// they return.
STDMETHODIMP RecordingFilter::GetState(DWORD, FILTER_STATE *State) {
    if (!State) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    *State = m_state;
    return S_OK;
}

// The clock is not kept: samples are never held back until their start time, only by the credits.
STDMETHODIMP RecordingFilter::SetSyncSource(IReferenceClock *) { return S_OK; }

STDMETHODIMP RecordingFilter::GetSyncSource(IReferenceClock **pClock) {
    if (!pClock) return E_POINTER;
    *pClock = NULL;
    return S_OK;
}

STDMETHODIMP RecordingFilter::EnumPins(IEnumPins **ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = NewPinEnum({m_pin});
    return S_OK;
}

STDMETHODIMP RecordingFilter::FindPin(LPCWSTR Id, IPin **ppPin) {
    if (!Id || !ppPin) return E_POINTER;
    if (lstrcmpW(Id, L"In") != 0) {
        *ppPin = NULL;
        return VFW_E_NOT_FOUND;
    }
    *ppPin = m_pin;
    m_pin->AddRef();
    return S_OK;
}

STDMETHODIMP RecordingFilter::QueryFilterInfo(FILTER_INFO *pInfo) {
    if (!pInfo) return E_POINTER;
    lstrcpynW(pInfo->achName, m_name.c_str(), MAX_FILTER_NAME);
    pInfo->pGraph = m_graph;
    // The caller gets a reference to the graph and must release it; outside a graph the pointer is
    // null.
    if (m_graph) m_graph->AddRef();
    return S_OK;
}

STDMETHODIMP RecordingFilter::JoinFilterGraph(IFilterGraph *pGraph, LPCWSTR pName) {
    // Stored without a reference: the graph holds its filters, and a counted pointer back would
    // form a cycle. A null graph means the filter is leaving, and both pointers end up null.
    m_graph = pGraph;
    m_sink = NULL;
    m_name = pName ? pName : L"";
    if (pGraph && SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void **>(&m_sink))))
        m_sink->Release();  // the graph outlives its filters' membership
    return S_OK;
}

STDMETHODIMP RecordingFilter::QueryVendorInfo(LPWSTR *) { return E_NOTIMPL; }

// Declares the filter a renderer, from which the graph expects an EC_COMPLETE before it reports
// the end of playback.
STDMETHODIMP_(ULONG) RecordingFilter::GetMiscFlags() { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

}  // namespace rec
