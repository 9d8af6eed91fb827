// COM identity of the base classes: interfaces that answer and that do not, reference
// counts, aggregation, the class factory and the module entry points over a factory
// table of this test program.
#include "base_support.h"

namespace {

// {9F0C4A31-27D2-4E7B-A1C6-5B3E8D2F7C40}: a class no table entry serves.
const CLSID CLSID_Unserved = {0x9f0c4a31, 0x27d2, 0x4e7b, {0xa1, 0xc6, 0x5b, 0x3e, 0x8d, 0x2f, 0x7c, 0x40}};

// RecordInit adds to these counters on load and unload. They outlive each test, so a test that
// compares them has to zero them first.
int g_initLoads = 0, g_initUnloads = 0;
// The init routine of the first g_Templates entry. It also checks that the class id passed is that
// entry's own, so a call made for another entry fails the running test.
void CALLBACK RecordInit(BOOL bLoading, const CLSID *rclsid) {
    EXPECT_TRUE(IsEqualCLSID(*rclsid, CLSID_BaseTestSource));
    (bLoading ? g_initLoads : g_initUnloads)++;
}

// A creation function that reports a failure together with an object.
CUnknown *CALLBACK CreateFailing(LPUNKNOWN pUnk, HRESULT *phr) {
    // A real, counted test source is built first and only then is the result overwritten, so the
    // caller receives a non-null pointer and E_ACCESSDENIED together and has to dispose of the
    // object itself.
    CUnknown *p = CTestSource::CreateInstance(pUnk, phr);
    *phr = E_ACCESSDENIED;
    return p;
}

// A creation function that returns nothing and reports nothing.
CUnknown *CALLBACK CreateNothing(LPUNKNOWN, HRESULT *) { return NULL; }

const AMOVIESETUP_MEDIATYPE g_regType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
// One output pin, neither rendered nor optional nor multiple, with a single media type. The mapper
// search in the registration test asks for this same audio/PCM pair, so the two have to change
// together.
const AMOVIESETUP_PIN g_regPin = {const_cast<LPWSTR>(L"Output"), FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, NULL, 1,
                                  &g_regType};
// Reached through the last field of the first g_Templates entry. MERIT_UNLIKELY ranks above the
// MERIT_DO_NOT_USE threshold that the mapper search passes, so the search can find the filter.
const AMOVIESETUP_FILTER g_regFilter = {&CLSID_BaseTestSource, L"Base Test Source", MERIT_UNLIKELY, 1, &g_regPin};

}  // namespace

// {2B7D9E14-6A3C-4F85-8E21-C94B07A1D653} and {2B7D9E14-6A3C-4F85-8E21-C94B07A1D654}
const CLSID CLSID_FailingClass = {0x2b7d9e14, 0x6a3c, 0x4f85, {0x8e, 0x21, 0xc9, 0x4b, 0x07, 0xa1, 0xd6, 0x53}};
const CLSID CLSID_EmptyClass = {0x2b7d9e14, 0x6a3c, 0x4f85, {0x8e, 0x21, 0xc9, 0x4b, 0x07, 0xa1, 0xd6, 0x54}};

// The class table behind the module entry points. It stands outside the unnamed namespace, as does
// g_cTemplates, because the code that reads both by name is not in this source. The first entry
// alone has an init routine and setup data; the other two exist to drive the factory's failure
// paths.
CFactoryTemplate g_Templates[] = {
    {L"Base Test Source", &CLSID_BaseTestSource, CTestSource::CreateInstance, RecordInit, &g_regFilter},
    {L"Failing class", &CLSID_FailingClass, CreateFailing, NULL, NULL},
    {L"Empty class", &CLSID_EmptyClass, CreateNothing, NULL, NULL},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

class ComIdentity : public BaseTest {};

// Asks for each interface in turn and requires the reference count to return to its start after
// every row, so neither a success nor a refusal may leak a reference.
TEST_F(ComIdentity, FilterAnswersItsInterfacesAndNoOthers) {
    Ref<IBaseFilter> filter(NewTestSource());
    ULONG start = RefCount(filter.get());
    EXPECT_EQ(1u, start);

    struct Row {
        const IID *iid;
        bool answers;
    } rows[] = {
        {&IID_IUnknown, true},       {&IID_IBaseFilter, true},  {&IID_IMediaFilter, true},
        {&IID_IPersist, true},       {&IID_IAMovieSetup, true}, {&IID_IPin, false},
        {&IID_IMediaSeeking, false}, {&IID_IFileSourceFilter, false}, {&IID_IQualityControl, false},
        {&IID_IMediaPosition, false},
    };
    for (const Row &row : rows) {
        // The out pointer starts as a non-null dummy, so the null check after a refusal proves
        // that QueryInterface cleared it. The other tests use the same device.
        void *pv = reinterpret_cast<void *>(1);
        HRESULT hr = filter->QueryInterface(*row.iid, &pv);
        if (row.answers) {
            ASSERT_EQ(S_OK, hr);
            ASSERT_NE(nullptr, pv);
            // The returned pointer holds one reference: the count goes from 1 to 2 here and falls
            // back to 1 after the Release below.
            EXPECT_EQ(start + 1, RefCount(filter.get()));
            // The same object: its IUnknown is the filter's IUnknown.
            Ref<IUnknown> a, b;
            // COM identity is decided by comparing IUnknown pointers; pointers to two other
            // interfaces of one object may differ. The cast from void is valid because every COM
            // interface begins with the IUnknown methods.
            static_cast<IUnknown *>(pv)->QueryInterface(IID_IUnknown, a.put_void());
            filter->QueryInterface(IID_IUnknown, b.put_void());
            EXPECT_EQ(a.get(), b.get());
            static_cast<IUnknown *>(pv)->Release();
        } else {
            EXPECT_EQ(E_NOINTERFACE, hr);
            EXPECT_EQ(nullptr, pv);
        }
        EXPECT_EQ(start, RefCount(filter.get()));
    }
    EXPECT_EQ(E_POINTER, filter->QueryInterface(IID_IBaseFilter, NULL));
}

// The pin keeps no count of its own that clients see: each reference taken on any of its
// interfaces raises the filter's count, which keeps the filter alive while a pin pointer is held.
TEST_F(ComIdentity, PinAnswersThroughBothBasesAndCountsOnTheFilter) {
    CTestSource *src = NULL;
    Ref<IBaseFilter> filter(NewTestSource(&src));
    Ref<IPin> pin(FirstPin(filter.get()));
    ASSERT_TRUE(pin);
    ULONG filterRefs = RefCount(filter.get());
    EXPECT_EQ(2u, filterRefs);  // ours and the pin reference

    Ref<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, pin->QueryInterface(IID_IMediaSeeking, seeking.put_void()));
    EXPECT_EQ(filterRefs + 1, RefCount(filter.get()));
    Ref<IPin> back;
    ASSERT_EQ(S_OK, seeking->QueryInterface(IID_IPin, back.put_void()));
    EXPECT_EQ(pin.get(), back.get());
    Ref<IQualityControl> qc;
    EXPECT_EQ(S_OK, seeking->QueryInterface(IID_IQualityControl, qc.put_void()));
    Ref<IUnknown> u1, u2;
    pin->QueryInterface(IID_IUnknown, u1.put_void());
    seeking->QueryInterface(IID_IUnknown, u2.put_void());
    EXPECT_EQ(u1.get(), u2.get());

    void *pv = reinterpret_cast<void *>(1);
    // Sharing the reference count does not make pin and filter one COM object, so the pin has to
    // refuse the filter's interface.
    EXPECT_EQ(E_NOINTERFACE, seeking->QueryInterface(IID_IBaseFilter, &pv));
    EXPECT_EQ(nullptr, pv);
    pv = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, pin->QueryInterface(IID_IMemInputPin, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(E_POINTER, pin->QueryInterface(IID_IPin, NULL));

    // Everything taken since filterRefs was read is given back, leaving the filter and pin
    // references, so the count has to be 2 again.
    back.reset();
    qc.reset();
    u1.reset();
    u2.reset();
    seeking.reset();
    EXPECT_EQ(filterRefs, RefCount(filter.get()));
}

// An outer object that aggregates the filter: the filter's interfaces answer for the
// outer object and count on it, and only the inner IUnknown counts on the filter.
class COuter : public IUnknown {
public:
    // IUnknown is answered here and never forwarded, which makes this object the identity of the
    // whole. Any other interface comes from the inner object, or is refused while there is none.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return m_pInner ? m_pInner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_cRef); }
    // Only counts and never deletes, because the test keeps the object on the stack.
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--m_cRef); }
    LONG m_cRef = 1;
    // The inner object's own IUnknown, filled in by the factory. It is a plain pointer, so the
    // test has to release it by hand.
    IUnknown *m_pInner = NULL;
};

TEST_F(ComIdentity, AggregatedFilterDelegatesToItsOuterObject) {
    COuter outer;
    Ref<IClassFactory> factory;
    ASSERT_EQ(S_OK, DllGetClassObject(CLSID_BaseTestSource, IID_IClassFactory, factory.put_void()));

    // Aggregation hands out the inner IUnknown only.
    void *pv = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(&outer, IID_IBaseFilter, &pv));
    EXPECT_EQ(nullptr, pv);

    // The new object's reference arrives in m_pInner and counts on the inner object, so the outer
    // count stays at 1.
    ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void **>(&outer.m_pInner)));
    ASSERT_NE(nullptr, outer.m_pInner);
    EXPECT_EQ(1, outer.m_cRef);

    IBaseFilter *pFilter = NULL;
    ASSERT_EQ(S_OK, outer.QueryInterface(IID_IBaseFilter, reinterpret_cast<void **>(&pFilter)));
    EXPECT_EQ(2, outer.m_cRef);  // the reference is the outer object's
    IUnknown *pUnk = NULL;
    // The query on the filter's interface goes back to the outer object, which returns itself and
    // raises its count from 2 to 3. The two releases below bring it back to 1.
    ASSERT_EQ(S_OK, pFilter->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&pUnk)));
    EXPECT_EQ(static_cast<IUnknown *>(&outer), pUnk);  // the outer identity
    pUnk->Release();
    pFilter->Release();
    EXPECT_EQ(1, outer.m_cRef);

    EXPECT_EQ(1u, RefCount(outer.m_pInner));
    outer.m_pInner->Release();  // destroys the filter
    outer.m_pInner = NULL;
}

// Each row pairs a class with an interface asked of its factory, not of the filter. That is why
// IID_IBaseFilter is refused even for a class the table serves.
TEST_F(ComIdentity, DllGetClassObjectRules) {
    struct Row {
        const CLSID *clsid;
        const IID *iid;
        HRESULT expected;
    } rows[] = {
        {&CLSID_BaseTestSource, &IID_IClassFactory, S_OK},
        {&CLSID_BaseTestSource, &IID_IUnknown, S_OK},
        {&CLSID_BaseTestSource, &IID_IBaseFilter, E_NOINTERFACE},
        {&CLSID_Unserved, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        // The interface test comes first.
        {&CLSID_Unserved, &IID_IBaseFilter, E_NOINTERFACE},
    };
    for (const Row &row : rows) {
        void *pv = reinterpret_cast<void *>(1);
        EXPECT_EQ(row.expected, DllGetClassObject(*row.clsid, *row.iid, &pv));
        if (row.expected == S_OK) {
            ASSERT_NE(nullptr, pv);
            IUnknown *p = static_cast<IUnknown *>(pv);
            // The only reference is the caller's; the factory lookup keeps none behind.
            EXPECT_EQ(1u, RefCount(p));
            Ref<IClassFactory> f;
            EXPECT_EQ(S_OK, p->QueryInterface(IID_IClassFactory, f.put_void()));
            f.reset();
            p->Release();
        } else {
            EXPECT_EQ(nullptr, pv);
        }
    }
}

TEST_F(ComIdentity, ClassFactoryCreatesAndRefusesAsItShould) {
    Ref<IClassFactory> factory;
    ASSERT_EQ(S_OK, DllGetClassObject(CLSID_BaseTestSource, IID_IClassFactory, factory.put_void()));
    EXPECT_EQ(E_POINTER, factory->CreateInstance(NULL, IID_IBaseFilter, NULL));

    // A good lookup leaves the caller's reference only.
    Ref<IBaseFilter> filter;
    ASSERT_EQ(S_OK, factory->CreateInstance(NULL, IID_IBaseFilter, filter.put_void()));
    EXPECT_EQ(1u, RefCount(filter.get()));
    filter.reset();

    // A failed lookup destroys the new object.
    LONG before = CBaseObject::ObjectsActive();
    void *pv = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(NULL, IID_IMediaSeeking, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(before, CBaseObject::ObjectsActive());

    // An object that comes back with a failure is deleted and the failure returned;
    // no object and no failure is a lack of memory.
    Ref<IClassFactory> failing, empty;
    ASSERT_EQ(S_OK, DllGetClassObject(CLSID_FailingClass, IID_IClassFactory, failing.put_void()));
    ASSERT_EQ(S_OK, DllGetClassObject(CLSID_EmptyClass, IID_IClassFactory, empty.put_void()));
    // The baseline is read again because two more factories are now alive and would otherwise
    // upset the comparison.
    before = CBaseObject::ObjectsActive();
    EXPECT_EQ(E_ACCESSDENIED, failing->CreateInstance(NULL, IID_IUnknown, &pv));
    EXPECT_EQ(before, CBaseObject::ObjectsActive());
    EXPECT_EQ(E_OUTOFMEMORY, empty->CreateInstance(NULL, IID_IUnknown, &pv));
}

TEST_F(ComIdentity, DllCanUnloadNowFollowsObjectsAndLocks) {
    // The S_OK checks below hold only from a count of zero, so the test stops here if something
    // else is still alive.
    ASSERT_EQ(0, CBaseObject::ObjectsActive()) << "an earlier test left objects alive";
    EXPECT_EQ(S_OK, DllCanUnloadNow());
    {
        Ref<IClassFactory> factory;
        ASSERT_EQ(S_OK, DllGetClassObject(CLSID_BaseTestSource, IID_IClassFactory, factory.put_void()));
        EXPECT_EQ(S_FALSE, DllCanUnloadNow());  // a factory alone keeps the module
        EXPECT_EQ(S_OK, factory->LockServer(TRUE));
        factory.reset();
        EXPECT_EQ(S_FALSE, DllCanUnloadNow());  // the lock keeps it
        // Unlocking needs a factory to call, and the first one is gone. A new one will do because
        // the lock belongs to the module, not to the factory that set it.
        ASSERT_EQ(S_OK, DllGetClassObject(CLSID_BaseTestSource, IID_IClassFactory, factory.put_void()));
        EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    }
    EXPECT_EQ(S_OK, DllCanUnloadNow());
    {
        // Every kind of base-class object counts: filter, pin, enumerators.
        Ref<IBaseFilter> filter(NewTestSource());
        LONG withFilter = CBaseObject::ObjectsActive();
        EXPECT_GE(withFilter, 3);  // the filter's CUnknown, the pin's two
        Ref<IEnumPins> pins;
        ASSERT_EQ(S_OK, filter->EnumPins(pins.put()));
        EXPECT_EQ(withFilter + 1, CBaseObject::ObjectsActive());
        Ref<IPin> pin(FirstPin(filter.get()));
        Ref<IEnumMediaTypes> types;
        ASSERT_EQ(S_OK, pin->EnumMediaTypes(types.put()));
        // Two enumerators make up the difference. The pin reference adds nothing, since the pin
        // was already counted as part of the filter.
        EXPECT_EQ(withFilter + 2, CBaseObject::ObjectsActive());
        EXPECT_EQ(S_FALSE, DllCanUnloadNow());
    }
    EXPECT_EQ(S_OK, DllCanUnloadNow());
}

TEST_F(ComIdentity, DllEntryPointStoresTheModuleAndRunsInitRoutines) {
    HINSTANCE self = GetModuleHandleW(NULL);
    // Other tests also call DllEntryPoint and so run RecordInit; without this reset the exact
    // counts below would depend on test order.
    g_initLoads = g_initUnloads = 0;
    EXPECT_TRUE(DllEntryPoint(self, DLL_PROCESS_ATTACH, NULL));
    EXPECT_EQ(self, g_hInst);
    EXPECT_EQ(1, g_initLoads);  // the one entry with a routine
    EXPECT_TRUE(DllEntryPoint(self, DLL_THREAD_ATTACH, NULL));
    // A thread attach must not run the init routines again, so the count stays at 1.
    EXPECT_EQ(1, g_initLoads);
    EXPECT_TRUE(DllEntryPoint(self, DLL_PROCESS_DETACH, NULL));
    EXPECT_EQ(1, g_initUnloads);
}

// Self-registration writes the COM keys and the filter mapper entry and removes both.
TEST_F(ComIdentity, RegistrationWritesAndRemovesKeysAndMapperEntry) {
    HINSTANCE self = GetModuleHandleW(NULL);
    DllEntryPoint(self, DLL_PROCESS_ATTACH, NULL);
    const WCHAR *key = L"CLSID\\{6C1F7A0E-58E4-4C5B-9B0B-2E8E0B7D4A11}";
    const WCHAR *server = L"CLSID\\{6C1F7A0E-58E4-4C5B-9B0B-2E8E0B7D4A11}\\InprocServer32";

    // Reads a string value below HKEY_CLASSES_ROOT; a NULL name reads the key's default value. The
    // two marker strings tell an absent key from an absent or unreadable value. The size is in
    // bytes, 520 for 260 characters, and a longer value ends as "<no value>".
    auto readString = [](const WCHAR *path, const WCHAR *name) -> std::wstring {
        WCHAR buf[MAX_PATH] = {0};
        DWORD cb = sizeof(buf);
        HKEY h;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &h) != ERROR_SUCCESS) return L"<missing>";
        LONG err = RegQueryValueExW(h, name, NULL, NULL, reinterpret_cast<BYTE *>(buf), &cb);
        RegCloseKey(h);
        return err == ERROR_SUCCESS ? buf : L"<no value>";
    };
    // Counts the mapper's entries that carry the test source's class id. It returns -1 if the
    // mapper cannot be used, so that a broken mapper is not mistaken for the 0 expected after
    // removal.
    auto mapperFinds = []() -> int {
        Ref<IFilterMapper2> mapper;
        HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, NULL, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                      mapper.put_void());
        EXPECT_EQ(S_OK, hr);
        if (FAILED(hr)) return -1;
        Ref<IEnumMoniker> e;
        GUID types[2] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
        // No input is required, an output is, and inexact matches are allowed. The 1 counts pairs
        // of major type and subtype, which is why the array holds two GUIDs.
        hr = mapper->EnumMatchingFilters(e.put(), 0, FALSE, MERIT_DO_NOT_USE, FALSE, 0, NULL, NULL, NULL, FALSE,
                                         TRUE, 1, types, NULL, NULL);
        EXPECT_EQ(S_OK, hr);
        if (FAILED(hr)) return -1;
        int found = 0;
        IMoniker *m = NULL;
        while (e->Next(1, &m, NULL) == S_OK) {
            Ref<IPropertyBag> bag;
            if (SUCCEEDED(m->BindToStorage(NULL, NULL, IID_IPropertyBag, bag.put_void()))) {
                VARIANT v;
                VariantInit(&v);
                if (SUCCEEDED(bag->Read(L"CLSID", &v, NULL)) && v.vt == VT_BSTR &&
                    lstrcmpiW(v.bstrVal, L"{6C1F7A0E-58E4-4C5B-9B0B-2E8E0B7D4A11}") == 0)
                    found++;
                VariantClear(&v);
            }
            m->Release();
        }
        return found;
    };

    ASSERT_EQ(S_OK, AMovieDllRegisterServer2(TRUE));
    ASSERT_EQ(S_OK, AMovieDllRegisterServer2(TRUE));  // twice leaves one
    EXPECT_EQ(L"Base Test Source", readString(key, NULL));
    WCHAR path[MAX_PATH];
    GetModuleFileNameW(NULL, path, MAX_PATH);
    // The server is this test program itself, so its own path is expected. The comparison ignores
    // case, as Windows paths do.
    EXPECT_EQ(0, lstrcmpiW(path, readString(server, NULL).c_str()));
    EXPECT_EQ(L"Both", readString(server, L"ThreadingModel"));
    EXPECT_EQ(1, mapperFinds());

    ASSERT_EQ(S_OK, AMovieDllRegisterServer2(FALSE));
    EXPECT_EQ(L"<missing>", readString(key, NULL));
    EXPECT_EQ(0, mapperFinds());
    // Removing what is not there is no failure.
    EXPECT_EQ(S_OK, AMovieDllRegisterServer2(FALSE));
    DllEntryPoint(self, DLL_PROCESS_DETACH, NULL);
}

TEST_F(ComIdentity, FilterWithoutSetupDataDoesNotRegister) {
    Ref<IBaseFilter> filter(NewTestSource());
    Ref<IAMovieSetup> setup;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IAMovieSetup, setup.put_void()));
    // The setup data in g_Templates serves the module's registration, not this interface. S_FALSE
    // still passes a SUCCEEDED test, so a caller has to compare with S_OK to know that something
    // was registered.
    EXPECT_EQ(S_FALSE, setup->Register());
    EXPECT_EQ(S_FALSE, setup->Unregister());
}

}  // namespace
