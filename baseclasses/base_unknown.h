// COM identity: the non-delegating IUnknown, the count of live base-class objects and
// the IUnknown forwarding used by every interface a base-class object implements.
#ifndef SARVEL_BASECLASSES_UNKNOWN_H
#define SARVEL_BASECLASSES_UNKNOWN_H

#include <windows.h>
#include <ole2.h>

// The object's own IUnknown. Its three methods have the layout of IUnknown's, so a
// pointer to it serves as the object's IUnknown when the object is not aggregated.
#ifndef INONDELEGATINGUNKNOWN_DEFINED
#define INONDELEGATINGUNKNOWN_DEFINED
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void **ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;
};
#endif
typedef INonDelegatingUnknown *PNDUNKNOWN;

// Every base-class object counts in ObjectsActive() from its construction to its
// destruction; DllCanUnloadNow refuses while any is alive.
class CBaseObject {
public:
    CBaseObject(LPCTSTR pName);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject &) = delete;
    CBaseObject &operator=(const CBaseObject &) = delete;

    static LONG ObjectsActive() { return m_cObjects; }

protected:
    LPCTSTR m_pName;  // for a reader in a debugger; not owned

private:
    static volatile LONG m_cObjects;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    // pUnk: the aggregating object's IUnknown, or NULL for an object of its own.
    CUnknown(LPCTSTR pName, LPUNKNOWN pUnk);
    CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT *phr);
    virtual ~CUnknown();

    // The IUnknown that QueryInterface, AddRef and Release of every interface of the
    // object forward to: the outer object's, or the object's own non-delegating one.
    LPUNKNOWN GetOwner() const { return m_pUnk; }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void **ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

protected:
    volatile LONG m_cRef;  // starts at 0: the creator takes the first reference

private:
    const LPUNKNOWN m_pUnk;
};

// Hands out pUnk through ppv with one reference added.
STDAPI GetInterface(LPUNKNOWN pUnk, void **ppv);

// Returns a CoTaskMemAlloc copy of a wide string (the caller frees it).
STDAPI AMGetWideString(LPCWSTR psz, LPWSTR *ppszReturn);

// The IUnknown methods of a class's COM interfaces, forwarded to GetOwner().
#define DECLARE_IUNKNOWN                                                   \
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) {                 \
        return GetOwner()->QueryInterface(riid, ppv);                      \
    }                                                                      \
    STDMETHODIMP_(ULONG) AddRef() { return GetOwner()->AddRef(); }         \
    STDMETHODIMP_(ULONG) Release() { return GetOwner()->Release(); }

#endif
