/*
 * Exercises the COM server runtime through a server per test, the factories made against it and
 * the objects those factories create. Each test drives a TComObjectFactory or TComServer through
 * its COM entry points and checks the HRESULTs, the out pointers, the object and lock counts, the
 * registry values and the error reports recorded by the host UI. The fixture points the registry
 * at a file in a temporary folder and empties the recorded host calls before each test, so one
 * test's registry writes and reports are not seen by another. The last test goes through the
 * module exports, which run the initializer passed to the export macro just once.
 */
#include "platform/console/comserver/ComServer.h"

#include "platform/console/comserver/ComExports.h"
#include "platform/console/comserver/OleErrors.h"
#include "platform/console/runtime/Guid.h"
#include "platform/console/runtime/HostUi.h"
#include "platform/console/runtime/Registry.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pw::com::tests {
namespace {

// The interface of the test objects (ours, for these tests only).
class ITestThing : public IUnknown {
public:
    // The interface id the tests ask for; asking a factory for any other id, such as IID_IStream,
    // gives E_NOINTERFACE.
    static constexpr IID kIid = {
        0xEEB3F76E, 0xFD00, 0x4F4B, {0x99, 0x8D, 0x0D, 0x84, 0xFC, 0x68, 0x9E, 0x69}};

    // Lets a test check that Initialize ran exactly once before the object was handed out.
    virtual int InitializeCalls() = 0;
    // Reports the factory that TComObject's Factory() holds for this object, so a test can match
    // it with the one that created it.
    virtual TComObjectFactory* MadeBy() = 0;

protected:
    // Protected so that no caller deletes the object through this interface; its lifetime follows
    // its reference count.
    ~ITestThing() = default;
};

// The class that every factory in these tests is made for.
constexpr CLSID kThingClass = {
    0xB063CAD2, 0xC950, 0x4A8E, {0xB6, 0x4E, 0x2F, 0xBD, 0x01, 0x09, 0xBB, 0x6D}};
// No factory is ever made for this class, so looking it up fails with CLASS_E_CLASSNOTAVAILABLE.
constexpr CLSID kUnknownClass = {
    0x85718DEE, 0xD97C, 0x4CA2, {0xBE, 0x22, 0x47, 0xCD, 0x94, 0x49, 0x5E, 0x2D}};

// Runs onInitialize (when given) from Initialize.
class TThing : public TComImplements<TComObject, ITestThing> {
public:
    // With no hook, Initialize only counts.
    explicit TThing(std::function<void()> onInitialize = {})
        : FOnInitialize(std::move(onInitialize)) {}

    // The count is raised before the hook runs, so a hook that throws still leaves one call
    // counted.
    void Initialize() override {
        ++FInitializeCalls;
        if (FOnInitialize)
            FOnInitialize();
    }
    int InitializeCalls() override { return FInitializeCalls; }
    TComObjectFactory* MadeBy() override { return Factory(); }

private:
    std::function<void()> FOnInitialize;
    int FInitializeCalls = 0;
};

// A server of its own per test, with a fresh registry file and no recorded host calls.
class ComServer : public ::testing::Test {
protected:
    // Makes the registry writable, gives it a fresh file in the temporary folder and drains the
    // host calls left by earlier code, so TakeDefaultHostUiCalls later returns only this test's
    // reports.
    void SetUp() override {
        rt::SetRegistryReadOnly(false);
        rt::SetRegistryFile(FFolder.Path() + "/registry.xml");
        rt::TakeDefaultHostUiCalls();
    }
    // Read-only mode is undone here as well, because a test that sets it may stop at a failed
    // ASSERT before it clears it.
    void TearDown() override { rt::SetRegistryReadOnly(false); }

    // Making the factory against FServer is enough for GetClassObject to find it and for
    // RegisterServer to write its keys.
    TComObjectFactory* MakeFactory(TComClass comClass = ComClass<TThing>()) {
        return new TComObjectFactory(FServer, std::move(comClass), kThingClass, "Test Thing",
                                     "A thing for tests");
    }
    // EXPECT rather than ASSERT, so a failure is recorded but a null pointer is still returned to
    // the caller's own check.
    ComPtr<ITestThing> Create(TComObjectFactory* factory) {
        ComPtr<ITestThing> thing;
        EXPECT_EQ(factory->CreateInstance(nullptr, ITestThing::kIid, thing.PutVoid()), S_OK);
        return thing;
    }

    // The string value, or "error N" with the registry's code.
    static std::string RegistryText(HKEY root, const std::string& path, const char* name) {
        // The key is opened read-only; a missing key returns early with the open call's code.
        HKEY key = nullptr;
        if (LONG rc = rt::RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key))
            return "error " + std::to_string(rc);
        // A fixed 512-byte buffer; size passes its capacity in and comes back holding the number
        // of bytes stored.
        std::string data(512, '\0');
        DWORD size = static_cast<DWORD>(data.size());
        LONG rc = rt::RegQueryValueExA(key, name, nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(data.data()), &size);
        // Closed before rc is checked, so the key is closed on the failing path too.
        rt::RegCloseKey(key);
        if (rc)
            return "error " + std::to_string(rc);
        // The stored size counts the terminating null, so one byte is dropped: "Both" comes back
        // with size 5 and is cut to 4 characters.
        data.resize(size > 0 ? size - 1 : 0);
        return data;
    }

    test::TTempFolder FFolder;
    TComServer FServer;
};

TEST_F(ComServer, CreateInstanceInitializesBeforeHandingOut) {
    TComObjectFactory* factory = MakeFactory();
    ComPtr<ITestThing> thing = Create(factory);
    ASSERT_TRUE(thing);
    EXPECT_EQ(thing->InitializeCalls(), 1);
    EXPECT_EQ(thing->MadeBy(), factory);
    // One live object; the count falls back only when every reference to it is gone.
    EXPECT_EQ(FServer.ObjectCount(), 1u);

    // One identity for every interface; an interface it lacks is refused and out is null.
    ComPtr<IUnknown> viaThing, viaUnknown;
    EXPECT_EQ(thing.As(&viaThing), S_OK);
    ComPtr<IClassFactory> notServed;
    // IClassFactory is served by factories, not by the objects they make.
    EXPECT_EQ(thing.As(&notServed), E_NOINTERFACE);
    EXPECT_FALSE(notServed);
    ASSERT_EQ(viaThing->QueryInterface(IID_IUnknown, viaUnknown.PutVoid()), S_OK);
    // Equal pointers from two interfaces show the object has a single identity.
    EXPECT_EQ(viaThing.Get(), viaUnknown.Get());

    // All three references must go before the count is zero; any one left keeps it at 1.
    thing = nullptr;
    viaThing = nullptr;
    viaUnknown = nullptr;
    EXPECT_EQ(FServer.ObjectCount(), 0u);
}

TEST_F(ComServer, CreateInstanceRefusals) {
    TComObjectFactory* factory = MakeFactory();
    TThing outer;
    // Preset to a non-null value, so the test sees the factory clear it on refusal.
    void* out = &outer;
    // Any outer unknown is refused, whatever interface it is.
    EXPECT_EQ(factory->CreateInstance(static_cast<ITestThing*>(&outer), ITestThing::kIid, &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    // An interface the class does not serve: nothing handed out, the new object freed.
    out = &outer;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IStream, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(FServer.ObjectCount(), 0u);
    // A null out pointer is refused with E_POINTER before anything is made.
    EXPECT_EQ(factory->CreateInstance(nullptr, ITestThing::kIid, nullptr), E_POINTER);
}

TEST_F(ComServer, FailedConstructionGivesItsCodeAndReportsIt) {
    struct Case {
        const char* label;
        TComClass comClass;
        HRESULT want;
        std::vector<std::string> reports;
    };
    // A thrown success code maps to E_UNEXPECTED, as does an EOleError with no code; a thrown
    // non-exception also gives E_UNEXPECTED but is not reported.
    const Case cases[] = {
        {"constructor raises a failing code",
         []() -> TComObject* { throw EOleSysError(E_FAIL, "no thing today"); },
         E_FAIL,
         {"error \"no thing today\""}},
        {"constructor raises a success code",
         []() -> TComObject* { throw EOleSysError(S_FALSE, "odd"); },
         E_UNEXPECTED,
         {"error \"odd\""}},
        {"Initialize raises a failing code",
         [] { return new TThing([] { throw EOleSysError(E_OUTOFMEMORY, "full"); }); },
         E_OUTOFMEMORY,
         {"error \"full\""}},
        {"Initialize raises a plain error",
         [] { return new TThing([] { throw EOleError("config.xml is damaged"); }); },
         E_UNEXPECTED,
         {"error \"config.xml is damaged\""}},
        {"something that is no exception", []() -> TComObject* { throw 42; }, E_UNEXPECTED, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TComObjectFactory* factory = MakeFactory(c.comClass);
        // Preset to the factory so a failure visibly resets it to null.
        void* out = factory;
        EXPECT_EQ(factory->CreateInstance(nullptr, ITestThing::kIid, &out), c.want);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(FServer.ObjectCount(), 0u) << "the failed object is freed";
        // Each case's reports are drained, so the next case starts with none.
        EXPECT_EQ(rt::TakeDefaultHostUiCalls(), c.reports);
        // Deleted at the end of each round so the factories of earlier cases do not pile up.
        delete factory;
    }
}

TEST_F(ComServer, GetClassObject) {
    TComObjectFactory* factory = MakeFactory();
    ComPtr<IClassFactory> found;
    // For a class it knows, the server hands out the very factory made for it.
    ASSERT_EQ(FServer.GetClassObject(kThingClass, IID_IClassFactory, found.PutVoid()), S_OK);
    EXPECT_EQ(found.Get(), factory);

    void* out = factory;
    EXPECT_EQ(FServer.GetClassObject(kUnknownClass, IID_IClassFactory, &out),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
    // The class is known but its factory lacks the interface, so the failure comes from the
    // factory's QueryInterface.
    EXPECT_EQ(FServer.GetClassObject(kThingClass, IID_IStream, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ComServer, CanUnloadNowWhileNoObjectAndNoLockLives) {
    TComObjectFactory* factory = MakeFactory();
    EXPECT_EQ(FServer.CanUnloadNow(), S_OK);

    ComPtr<ITestThing> thing = Create(factory);
    EXPECT_EQ(FServer.CanUnloadNow(), S_FALSE);
    thing = nullptr;
    EXPECT_EQ(FServer.CanUnloadNow(), S_OK);

    // Any non-zero BOOL locks, and each call adds one lock, so two locks need two unlocks.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(1), S_OK);
    EXPECT_EQ(FServer.CanUnloadNow(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(FServer.CanUnloadNow(), S_FALSE) << "one lock is left";
    factory->LockServer(FALSE);
    EXPECT_EQ(FServer.CanUnloadNow(), S_OK);
    // The lock count does not drop below zero.
    factory->LockServer(FALSE); // one unlock too many is not a lock owed
    EXPECT_EQ(FServer.LockCount(), 0u);
}

TEST_F(ComServer, InitializationRunsOnceAndItsFailureStays) {
    // Static so the lambda can reach it without a capture.
    static int runs;
    runs = 0;
    TComServer::TInitializer failing = [](TComServer&) {
        ++runs;
        throw EOleSysError(E_OUTOFMEMORY, "no memory for the factories");
    };
    EXPECT_EQ(FServer.Initialize(failing), E_OUTOFMEMORY);
    // The second call does not run the initializer again; it returns the stored failure.
    EXPECT_EQ(FServer.Initialize(failing), E_OUTOFMEMORY);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(rt::TakeDefaultHostUiCalls(),
              std::vector<std::string>{"error \"no memory for the factories\""});
    void* out = nullptr;
    // After a failed initialization, later server calls return the same stored code.
    EXPECT_EQ(FServer.GetClassObject(kThingClass, IID_IClassFactory, &out), E_OUTOFMEMORY);
    EXPECT_EQ(FServer.RegisterServer(), E_OUTOFMEMORY);
    // Nothing is alive and nothing is locked, so the server may still be unloaded.
    EXPECT_EQ(FServer.CanUnloadNow(), S_OK);
}

TEST_F(ComServer, ModuleNameOfTheServer) {
    // The module file name is the canonical path of the running test executable.
    EXPECT_EQ(FServer.ModuleFileName(), std::filesystem::canonical("/proc/self/exe").string());
    EXPECT_EQ(FServer.ServerName(), "console_comserver_tests");
    // The ProgID is the server name, a dot and the description "Test Thing" without its space.
    EXPECT_EQ(MakeFactory()->ProgID(), "console_comserver_tests.TestThing");
}

TEST_F(ComServer, RegistrationWritesAndRemovesTheComKeys) {
    TComObjectFactory* factory = MakeFactory();
    const std::string clsid = rt::GuidToString(kThingClass);
    const std::string classKey = "CLSID\\" + clsid;
    const std::string progId = factory->ProgID();
    struct Value {
        std::string path;
        const char* name;
        std::string want;
    };
    const std::vector<Value> values = {
        {classKey, "", "A thing for tests"},
        {classKey + "\\InprocServer32", "", FServer.ModuleFileName()},
        {classKey + "\\InprocServer32", "ThreadingModel", "Both"},
        {classKey + "\\ProgID", "", progId},
        {progId + "\\CLSID", "", clsid},
    };

    // Twice: the second run opens the keys and rewrites the same values.
    for (int round = 0; round < 2; ++round) {
        // Both rounds must succeed; the values must still read back the same after the second.
        ASSERT_EQ(FServer.RegisterServer(), S_OK);
        for (const Value& v : values)
            EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, v.path, v.name), v.want) << v.path;
    }
    // The same class key is seen under HKLM\SOFTWARE\Classes, so HKCR writes reach it.
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + classKey, ""),
              "A thing for tests");

    // Removed whole, twice: keys already gone are no failure.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(FServer.UnregisterServer(), S_OK);
        for (const Value& v : values)
            EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, v.path, v.name), "error 2") << v.path;
        EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, progId, ""), "error 2");
    }
    // A successful registration and removal report nothing to the host UI.
    EXPECT_TRUE(rt::TakeDefaultHostUiCalls().empty());
}

// After one successful registration, read-only mode makes both calls fail with E_FAIL; each
// reports the first key it could not write or delete.
TEST_F(ComServer, RegistrationFailureIsReportedAsFailure) {
    MakeFactory();
    ASSERT_EQ(FServer.RegisterServer(), S_OK);
    rt::SetRegistryReadOnly(true);
    const std::string classKey = "HKCR\\CLSID\\" + rt::GuidToString(kThingClass);
    EXPECT_EQ(FServer.RegisterServer(), E_FAIL);
    EXPECT_EQ(FServer.UnregisterServer(), E_FAIL);
    EXPECT_EQ(rt::TakeDefaultHostUiCalls(),
              (std::vector<std::string>{"error \"Unable to write registry key " + classKey + "\"",
                                        "error \"Unable to delete registry key " + classKey +
                                            "\\InprocServer32\""}));
    rt::SetRegistryReadOnly(false);
    // The failed removal left the earlier registration in place.
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, "CLSID\\" + rt::GuidToString(kThingClass), ""),
              "A thing for tests");
}

// The exports of a module, here compiled into the test program: the module's globals are
// made by the first export that is called, once.
int gModuleInitializations = 0;

// Counts its runs and makes one factory for kThingClass against the module's server.
void InitializeTestModule(TComServer& server) {
    ++gModuleInitializations;
    new TComObjectFactory(server, ComClass<TThing>(), kThingClass, "Exported Thing",
                          "An exported thing");
}

} // namespace
} // namespace pw::com::tests

// Generates the module exports used below, such as DllGetClassObject and DllCanUnloadNow, around
// InitializeTestModule.
PW_COM_SERVER_EXPORTS(pw::com::tests::InitializeTestModule)

namespace pw::com::tests {
namespace {

// Not a fixture test: it uses the module's own server, reached through pw::com::ComServer().
TEST(ComServerExports, FirstExportInitializesTheModuleOnce) {
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    // DllCanUnloadNow alone does not initialize the module.
    EXPECT_EQ(gModuleInitializations, 0);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(kThingClass, IID_IClassFactory, factory.PutVoid()), S_OK);
    void* out = nullptr;
    EXPECT_EQ(DllGetClassObject(kUnknownClass, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    // Two lookups, one of them failing, still initialized the module only once.
    EXPECT_EQ(gModuleInitializations, 1);

    ComPtr<ITestThing> thing;
    ASSERT_EQ(factory->CreateInstance(nullptr, ITestThing::kIid, thing.PutVoid()), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    thing = nullptr;
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    // The module's server holds the single factory made by the initializer.
    EXPECT_EQ(pw::com::ComServer().Factories().size(), 1u);
}

} // namespace
} // namespace pw::com::tests
