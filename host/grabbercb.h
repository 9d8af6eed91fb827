// Base of a Sample Grabber callback that lives on its owner's stack, longer than the
// graph that calls it: IUnknown without counting, and no buffer callback.
#ifndef SARVEL_HOST_GRABBERCB_H
#define SARVEL_HOST_GRABBERCB_H

#include <dshow.h>
#include <qedit.h>

class StackGrabberCallback : public ISampleGrabberCB {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB *>(this);
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP BufferCB(double, BYTE *, long) override { return S_OK; }
};

#endif
