// A small owning holder for COM interface pointers.
#ifndef SARVEL_HOST_COMPTR_H
#define SARVEL_HOST_COMPTR_H

#include <unknwn.h>

// Owns one reference to a COM object: the pointer constructor takes over the caller's, copying
// adds one, and Reset or destruction releases it. Out and OutVoid hand the emptied slot to calls
// that return a counted pointer.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T *p) : m_p(p) {}  // adopts a reference
    ComPtr(const ComPtr &o) : m_p(o.m_p) { if (m_p) m_p->AddRef(); }
    ComPtr &operator=(const ComPtr &o) {
        // AddRef comes before Reset, so self-assignment cannot drop the last reference.
        if (o.m_p) o.m_p->AddRef();
        Reset();
        m_p = o.m_p;
        return *this;
    }
    ~ComPtr() { Reset(); }

    void Reset() {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    T *Get() const { return m_p; }
    T *operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // For out-parameters: releases what is held first.
    T **Out() {
        Reset();
        return &m_p;
    }
    void **OutVoid() { return reinterpret_cast<void **>(Out()); }

    template <class U>
    HRESULT As(REFIID riid, ComPtr<U> *out) const {
        // An empty holder leaves *out untouched.
        return m_p ? m_p->QueryInterface(riid, out->OutVoid()) : E_POINTER;
    }

private:
    T *m_p = nullptr;
};

#endif
