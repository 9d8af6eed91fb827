// The class factory, the module entry points and self-registration over the module's
// factory table g_Templates.
#include "streams.h"

#include <new>
#include <stdio.h>

// Set on process attach, before the templates' init routines run; AMovieDllRegisterServer2 later
// passes it on to find the module's own path.
HINSTANCE g_hInst = NULL;

// Static, so one count serves all factories of the module. It is changed only by interlocked
// calls, as no lock guards it.
volatile LONG CClassFactory::m_cLocked = 0;

// The count starts at 0, so whoever creates a factory must call AddRef before handing it out, as
// DllGetClassObject does. The template is kept by pointer, not copied, and must outlive the
// factory.
CClassFactory::CClassFactory(const CFactoryTemplate *pTemplate)
    : CBaseObject(TEXT("Class factory")), m_pTemplate(pTemplate), m_cRef(0) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void **ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() {
    return ULONG(InterlockedIncrement(&m_cRef));
}

STDMETHODIMP_(ULONG) CClassFactory::Release() {
    // The new count is kept in a local because m_cRef is gone once delete has run.
    LONG n = InterlockedDecrement(&m_cRef);
    if (n == 0) delete this;
    return ULONG(n);
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void **pv) {
    if (!pv) return E_POINTER;
    *pv = NULL;
    // COM aggregation: the outer object may only ask for the inner IUnknown. Checked
    // before anything is created.
    if (pUnkOuter && !IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;

    HRESULT hr = S_OK;
    // The template's routine reports through both the pointer and hr. No object together with a
    // success code is taken as lack of memory. An object with a failure code is deleted directly,
    // since nobody holds a reference on it yet.
    CUnknown *pObj = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    if (!pObj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete pObj;
        return hr;
    }
    // The new object starts with no reference: holding one across the lookup makes a
    // failed lookup destroy it, a good one leave it with the caller's reference only.
    pObj->NonDelegatingAddRef();
    // The non-delegating methods matter under aggregation: the ordinary ones would go to
    // pUnkOuter, while the outer object needs the inner object's own IUnknown.
    hr = pObj->NonDelegatingQueryInterface(riid, pv);
    pObj->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
    if (fLock)
        InterlockedIncrement(&m_cLocked);
    else
        InterlockedDecrement(&m_cLocked);
    return S_OK;
}

extern "C" BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv) {
    (void)pv;
    switch (ulReason) {
    case DLL_PROCESS_ATTACH:
        // The switch has no case for thread attach or detach, so those notifications are turned
        // off.
        DisableThreadLibraryCalls(hInstance);
        g_hInst = hInstance;
        // Runs in table order; a template with no init routine is skipped. The same routines get
        // FALSE on detach.
        for (int i = 0; i < g_cTemplates; i++)
            if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
        break;
    case DLL_PROCESS_DETACH:
        for (int i = 0; i < g_cTemplates; i++)
            if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
        break;
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void **pv) {
    if (!pv) return E_POINTER;
    *pv = NULL;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
    // The first entry whose IsClassID accepts the identifier wins, so table order decides between
    // duplicates.
    for (int i = 0; i < g_cTemplates; i++) {
        if (!g_Templates[i].IsClassID(rClsID)) continue;
        CClassFactory *pFactory = new (std::nothrow) CClassFactory(&g_Templates[i]);
        if (!pFactory) return E_OUTOFMEMORY;
        // This reference belongs to the caller, whose final Release deletes the factory.
        pFactory->AddRef();
        *pv = static_cast<IClassFactory *>(pFactory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
    return CClassFactory::IsLocked() || CBaseObject::ObjectsActive() > 0 ? S_FALSE : S_OK;
}

// Registry helpers. Every value is REG_SZ; the length given includes the terminator.
static LONG SetString(HKEY hkey, LPCWSTR name, LPCWSTR value) {
    // A three-letter value gives (3 + 1) * 2 = 8 bytes; an empty string is still written, as 2
    // bytes.
    DWORD cb = DWORD((lstrlenW(value) + 1) * sizeof(WCHAR));
    return RegSetValueExW(hkey, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value), cb);
}

// Deletes a key and everything below it, deepest first; errors are ignored.
static void DeleteKeyTree(HKEY hParent, LPCWSTR name) {
    HKEY hkey;
    if (RegOpenKeyExW(hParent, name, 0, KEY_READ | KEY_WRITE, &hkey) == ERROR_SUCCESS) {
        WCHAR sub[256];
        for (;;) {
            DWORD cch = 256;
            // Always the first child: each pass deletes it.
            if (RegEnumKeyExW(hkey, 0, sub, &cch, NULL, NULL, NULL, NULL) != ERROR_SUCCESS) break;
            HKEY probe;
            // RegDeleteKeyW refuses a key that still has subkeys, so the child's subtree goes
            // first. The probe afterwards tells whether the child is really gone; if not, index 0
            // would return the same name for ever.
            DeleteKeyTree(hkey, sub);
            if (RegOpenKeyExW(hkey, sub, 0, KEY_READ, &probe) == ERROR_SUCCESS) {
                RegCloseKey(probe);
                break;  // it would not go: stop rather than loop
            }
        }
        RegCloseKey(hkey);
    }
    // The handle on this key is closed by now, so it cannot hold up the deletion.
    RegDeleteKeyW(hParent, name);
}

// "CLSID\{...}" for a class identifier.
static void ClsidKeyName(const CLSID &clsid, WCHAR (&name)[64]) {
    // A GUID in braces takes 38 characters; with the six of the prefix and the terminator the name
    // needs 45 of its 64 places.
    WCHAR guid[40];
    StringFromGUID2(clsid, guid, 40);
    swprintf(name, 64, L"CLSID\\%ls", guid);
}

// Writes the class name as the key's default value, then the path and threading model below
// InprocServer32. The first error skips the remaining writes but both handles are still closed;
// what was already written stays.
static HRESULT RegisterServerKeys(const CFactoryTemplate &t, LPCWSTR path) {
    WCHAR name[64];
    ClsidKeyName(*t.m_ClsID, name);
    HKEY hkey, hserver;
    LONG err = RegCreateKeyW(HKEY_CLASSES_ROOT, name, &hkey);
    if (err != ERROR_SUCCESS) return HRESULT_FROM_WIN32(err);
    err = SetString(hkey, NULL, t.m_Name ? t.m_Name : L"");
    if (err == ERROR_SUCCESS) {
        err = RegCreateKeyW(hkey, L"InprocServer32", &hserver);
        if (err == ERROR_SUCCESS) {
            err = SetString(hserver, NULL, path);
            if (err == ERROR_SUCCESS) err = SetString(hserver, L"ThreadingModel", L"Both");
            RegCloseKey(hserver);
        }
    }
    RegCloseKey(hkey);
    return err == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(err);
}

// Registering writes the class keys first and the filter records second. Unregistering goes the
// other way and removes the keys only after the filter mapper part has succeeded, so a failure
// there leaves the class keys in place.
STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
    char narrow[MAX_PATH];
    DWORD n = GetModuleFileNameA(g_hInst, narrow, MAX_PATH);
    if (n == 0) return HRESULT_FROM_WIN32(GetLastError());
    WCHAR path[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, narrow, -1, path, MAX_PATH);
    path[MAX_PATH - 1] = 0;

    HRESULT hr = S_OK;
    if (bRegister) {
        for (int i = 0; i < g_cTemplates; i++) {
            hr = RegisterServerKeys(g_Templates[i], path);
            if (FAILED(hr)) return hr;
        }
    }

    // Balanced: a thread already in the multithreaded apartment refuses CoInitialize,
    // and must not lose its apartment to our CoUninitialize.
    HRESULT hrCo = CoInitialize(NULL);
    IFilterMapper2 *pFM2 = NULL;
    IFilterMapper *pFM = NULL;
    // The older mapper is asked for only when this one fails, so RegisterFilterRecord gets one
    // usable pointer and one NULL.
    hr = CoCreateInstance(CLSID_FilterMapper2, NULL, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void **>(&pFM2));
    if (FAILED(hr))
        hr = CoCreateInstance(CLSID_FilterMapper, NULL, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                              reinterpret_cast<void **>(&pFM));
    if (SUCCEEDED(hr)) {
        hr = S_OK;
        for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); i++) {
            // A class without filter setup data has class keys but no filter record. The first
            // failure ends the loop and becomes the result.
            if (g_Templates[i].m_pAMovieSetup_Filter)
                hr = RegisterFilterRecord(pFM2, pFM, g_Templates[i].m_pAMovieSetup_Filter, bRegister);
        }
    }
    if (pFM2) pFM2->Release();
    if (pFM) pFM->Release();
    CoFreeUnusedLibraries();
    if (SUCCEEDED(hrCo)) CoUninitialize();

    if (!bRegister && SUCCEEDED(hr)) {
        for (int i = 0; i < g_cTemplates; i++) {
            WCHAR name[64];
            ClsidKeyName(*g_Templates[i].m_ClsID, name);
            DeleteKeyTree(HKEY_CLASSES_ROOT, name);
        }
        hr = S_OK;
    }
    return hr;
}
