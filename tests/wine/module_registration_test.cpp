// Self-registration through Wine's regsvr32 and filter mapper, and the class-object
// and unload rules of the module's exports.
#include <initguid.h>

#include <dshow.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IRADUZU3Zuruva.h"
#include "comptr.h"

namespace {

const wchar_t kModule[] = L"" SARVEL_BIN "\\SarvelRA3Verodu.ax";

// Gives the path below HKEY_CLASSES_ROOT. A GUID in text with braces is 38 characters, 39 with the
// null, so it fits the buffer of 40.
std::wstring ClsidKey() {
    wchar_t guid[40];
    StringFromGUID2(CLSID_RA3Verodu, guid, 40);
    return std::wstring(L"CLSID\\") + guid;
}

// Runs regsvr32 on the module and waits for it, so the registry can be read right after the call.
// Returns the exit code, 0 for success, or DWORD(-1) when the process cannot be started.
DWORD Regsvr32(const std::wstring &args) {
    std::wstring cmd = L"regsvr32.exe /s " + args + L" \"" + kModule + L"\"";
    STARTUPINFOW si = {sizeof(si)};
    PROCESS_INFORMATION pi;
    // CreateProcessW may write into its command line, so it gets a buffer of its own with the null
    // added by hand.
    std::vector<wchar_t> line(cmd.begin(), cmd.end());
    line.push_back(0);
    if (!CreateProcessW(NULL, line.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return DWORD(-1);
    // If the wait runs out, the exit code read below is STILL_ACTIVE (259), which fails the tests
    // that expect 0.
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = DWORD(-1);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// Reads a string below HKEY_CLASSES_ROOT; a NULL value name means the key's default value. A value
// of another type, REG_EXPAND_SZ included, counts as a failure, and out then keeps what it had.
bool ReadString(const std::wstring &key, const wchar_t *value, std::wstring *out) {
    wchar_t buf[1024];
    LONG size = sizeof(buf);
    HKEY h;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    DWORD type = 0, cb = sizeof(buf);
    LONG rc = RegQueryValueExW(h, value, NULL, &type, reinterpret_cast<BYTE *>(buf), &cb);
    RegCloseKey(h);
    (void)size;
    if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
    *out = buf;
    return true;
}

bool KeyExists(const std::wstring &key) {
    HKEY h;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

// The numbers stay 0 when the mapper gives no filter data of the expected form, so a test for a
// nonzero merit or pin count fails then.
struct MappedFilter {
    std::wstring name;
    DWORD merit = 0, pins = 0;
};

// Every registration of the filter that the mapper finds for an output pin of audio/PCM.
std::vector<MappedFilter> FindInMapper() {
    // The list also comes back empty when the mapper cannot be created or the enumeration fails.
    std::vector<MappedFilter> found;
    ComPtr<IFilterMapper2> mapper;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper2, NULL, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.OutVoid())))
        return found;
    // One pair of major type and subtype, which is why the call passes a count of 1. The minimum
    // merit of 0 keeps filters of low merit in the result.
    GUID types[2] = {MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
    ComPtr<IEnumMoniker> monikers;
    HRESULT hr = mapper->EnumMatchingFilters(monikers.Out(), 0, FALSE, 0, FALSE, 0, NULL, NULL, NULL, FALSE, TRUE, 1,
                                             types, NULL, NULL);
    // The call can succeed without handing out an enumerator, so both are tested.
    if (FAILED(hr) || !monikers) return found;
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.Out(), NULL) == S_OK) {
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(NULL, NULL, IID_IPropertyBag, bag.OutVoid()))) continue;
        VARIANT v;
        VariantInit(&v);
        if (FAILED(bag->Read(L"CLSID", &v, NULL))) continue;
        CLSID clsid;
        bool ours = v.vt == VT_BSTR && SUCCEEDED(CLSIDFromString(v.bstrVal, &clsid)) && clsid == CLSID_RA3Verodu;
        // Clearing frees the BSTR and leaves the variant empty for the next Read. Filters of other
        // classes leave the loop only after this, so their strings are freed too.
        VariantClear(&v);
        if (!ours) continue;
        MappedFilter f;
        if (SUCCEEDED(bag->Read(L"FriendlyName", &v, NULL)) && v.vt == VT_BSTR) f.name = v.bstrVal;
        VariantClear(&v);
        // The mapper's filter data: version, merit, pin count, ... (little-endian DWORDs).
        if (SUCCEEDED(bag->Read(L"FilterData", &v, NULL)) && v.vt == (VT_ARRAY | VT_UI1)) {
            // The three DWORDs take 12 bytes, with the merit at offset 4 and the pin count at
            // offset 8. Copying them avoids any demand on the alignment of the array.
            BYTE *data = NULL;
            if (SUCCEEDED(SafeArrayAccessData(v.parray, reinterpret_cast<void **>(&data))) &&
                v.parray->rgsabound[0].cElements >= 12) {
                memcpy(&f.merit, data + 4, 4);
                memcpy(&f.pins, data + 8, 4);
            }
            SafeArrayUnaccessData(v.parray);
        }
        VariantClear(&v);
        found.push_back(f);
    }
    return found;
}

class Registration : public ::testing::Test {
protected:
    // COM is needed in this process for the filter mapper; regsvr32 runs in a process of its own.
    void SetUp() override { CoInitialize(NULL); }
    // Later tests create the filter through COM: leave it registered.
    void TearDown() override {
        Regsvr32(L"");
        CoUninitialize();
    }
};

TEST_F(Registration, RegistersComServerAndFilter) {
    // Unregistering first makes sure that what is read below was written by the second call and
    // not left by an earlier test.
    ASSERT_EQ(Regsvr32(L"/u"), 0u);
    ASSERT_EQ(Regsvr32(L""), 0u);

    std::wstring value;
    ASSERT_TRUE(ReadString(ClsidKey(), NULL, &value));
    EXPECT_EQ(value, L"Sarvel MP3 Source");
    ASSERT_TRUE(ReadString(ClsidKey() + L"\\InprocServer32", NULL, &value));
    // Compared without regard to case, since Windows paths do not depend on it.
    EXPECT_EQ(lstrcmpiW(value.c_str(), kModule), 0) << "InprocServer32 holds the module path";
    ASSERT_TRUE(ReadString(ClsidKey() + L"\\InprocServer32", L"ThreadingModel", &value));
    EXPECT_EQ(value, L"Both");

    std::vector<MappedFilter> found = FindInMapper();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, L"Sarvel MP3 Source");
    EXPECT_EQ(found[0].merit, 0x00200000u);
    EXPECT_EQ(found[0].pins, 1u);
}

TEST_F(Registration, RegisteringTwiceLeavesOne) {
    ASSERT_EQ(Regsvr32(L""), 0u);
    ASSERT_EQ(Regsvr32(L""), 0u);
    EXPECT_EQ(FindInMapper().size(), 1u);
    EXPECT_TRUE(KeyExists(ClsidKey() + L"\\InprocServer32"));
}

TEST_F(Registration, UnregisterRemovesKeysAndFilterAndIsHarmlessWhenNotRegistered) {
    ASSERT_EQ(Regsvr32(L""), 0u);
    ASSERT_EQ(Regsvr32(L"/u"), 0u);
    // With the class key gone, its InprocServer32 subkey is gone as well, as no subkey exists
    // without its parent.
    EXPECT_FALSE(KeyExists(ClsidKey()));
    EXPECT_TRUE(FindInMapper().empty());
    EXPECT_EQ(Regsvr32(L"/u"), 0u) << "unregistering an unregistered module succeeds";
}

// The exports, called directly as COM calls them.
class Exports : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitialize(NULL);
        // With this flag the loader looks for the module's own dependencies in the module's
        // directory instead of the test program's.
        module_ = LoadLibraryExW(kModule, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(module_, nullptr);
        getClassObject_ = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module_, "DllGetClassObject"));
        canUnloadNow_ = reinterpret_cast<CanUnloadFn>(GetProcAddress(module_, "DllCanUnloadNow"));
        ASSERT_NE(getClassObject_, nullptr);
        ASSERT_NE(canUnloadNow_, nullptr);
    }
    void TearDown() override {
        // The test body's COM pointers have been released by now, since they are local to it; the
        // code of those objects lies in this module and must not be unloaded before them.
        if (module_) FreeLibrary(module_);
        CoUninitialize();
    }
    typedef HRESULT(STDAPICALLTYPE *GetClassObjectFn)(REFCLSID, REFIID, void **);
    typedef HRESULT(STDAPICALLTYPE *CanUnloadFn)();
    HMODULE module_ = nullptr;
    GetClassObjectFn getClassObject_ = nullptr;
    CanUnloadFn canUnloadNow_ = nullptr;
};

TEST_F(Exports, GetClassObjectAnswersByClassAndInterface) {
    const GUID kOther = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    const struct {
        const CLSID *clsid;
        const IID *iid;
        HRESULT expected;
    } cases[] = {
        {&CLSID_RA3Verodu, &IID_IClassFactory, S_OK},
        {&CLSID_RA3Verodu, &IID_IUnknown, S_OK},
        {&kOther, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_RA3Verodu, &IID_IBaseFilter, E_NOINTERFACE},
        // The interface is checked before the class.
        {&kOther, &IID_IBaseFilter, E_NOINTERFACE},
    };
    for (const auto &c : cases) {
        // A start value other than null shows that the function itself clears the pointer on
        // failure.
        void *p = reinterpret_cast<void *>(1);
        EXPECT_EQ(getClassObject_(*c.clsid, *c.iid, &p), c.expected);
        if (c.expected == S_OK) {
            ASSERT_NE(p, nullptr);
            // A result of 0 also means that this factory is gone before the next case.
            EXPECT_EQ(static_cast<IUnknown *>(p)->Release(), 0u) << "the factory comes with one reference";
        } else {
            EXPECT_EQ(p, nullptr);
        }
    }
}

TEST_F(Exports, CanUnloadOnlyWhenNothingLivesAndNothingIsLocked) {
    EXPECT_EQ(canUnloadNow_(), S_OK);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject_(CLSID_RA3Verodu, IID_IClassFactory, factory.OutVoid()), S_OK);
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "a live class factory keeps the module";

    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(NULL, IID_IBaseFilter, filter.OutVoid()), S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    // From here the filter and the lock hold the module, no longer the factory.
    factory.Reset();
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "a live filter keeps the module";
    filter.Reset();
    EXPECT_EQ(canUnloadNow_(), S_FALSE) << "a lock keeps the module";

    // The lock outlived the factory that took it and is lifted through a new one, which works
    // because the count belongs to the module and not to a factory.
    ASSERT_EQ(getClassObject_(CLSID_RA3Verodu, IID_IClassFactory, factory.OutVoid()), S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(Exports, FactoryCreatesPlainAndAggregatedFilters) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject_(CLSID_RA3Verodu, IID_IClassFactory, factory.OutVoid()), S_OK);
    EXPECT_EQ(factory->CreateInstance(NULL, IID_IBaseFilter, NULL), E_POINTER);

    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(factory->CreateInstance(NULL, IID_IDispatch, &p), E_NOINTERFACE) << "a failed lookup destroys the object";
    EXPECT_EQ(p, nullptr);

    // An outer object may only ask for the inner IUnknown.
    IUnknown *outer = reinterpret_cast<IUnknown *>(factory.Get());
    p = reinterpret_cast<void *>(1);
    EXPECT_EQ(factory->CreateInstance(outer, IID_IBaseFilter, &p), E_NOINTERFACE);
    ComPtr<IUnknown> inner;
    ASSERT_EQ(factory->CreateInstance(outer, IID_IUnknown, inner.OutVoid()), S_OK);
    inner.Reset();
    // The factory is still alive here. After its release S_OK also shows that the two failed
    // creations left no object behind.
    EXPECT_EQ(canUnloadNow_(), S_FALSE);
    factory.Reset();
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

}  // namespace
