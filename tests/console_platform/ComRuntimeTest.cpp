/*
 * Exercises the class-object table and the OLE initialisation counter. A fake factory is
 * registered, used through CoCreateInstance and then revoked. The test checks that the table holds
 * one reference while the factory is registered, passes the outer object and interface id straight
 * to the factory, and returns the factory's own result. A second test nests OleInitialize calls
 * and checks the count they leave behind.
 */
#include "platform/console/runtime/ComRuntime.h"

#include <gtest/gtest.h>

namespace pw::rt {

using namespace pw::com;
namespace {

constexpr CLSID kClass = {0x1C0FFEE0, 0x1234, 0x4321, {0x80, 1, 2, 3, 4, 5, 6, 7}};

// A factory that records what it was asked.
class TFakeFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Only counts, because the object lives on the test's stack and nothing is deleted when the
    // count drops.
    ULONG AddRef() override { return ++Refs; }
    ULONG Release() override { return --Refs; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        LastOuter = outer;
        LastIid = iid;
        *out = this;
        return Answer;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

    // Starts at 1 for the test's own reference, so 2 means the table holds one more.
    ULONG Refs = 1;
    IUnknown* LastOuter = nullptr;
    IID LastIid = GUID_NULL;
    HRESULT Answer = S_OK;
};

TEST(RtClassTable, CreateThroughTheRegisteredFactory) {
    TFakeFactory factory;
    // Preset to non-null so the check below shows that a failed creation clears the output.
    void* out = &factory;
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);

    DWORD cookie = CoRegisterClassObject(kClass, &factory);
    ASSERT_NE(cookie, 0u);
    EXPECT_EQ(factory.Refs, 2u) << "the table keeps a reference";
    EXPECT_EQ(CoCreateInstance(kClass, &factory, 3, IID_IStream, &out), S_OK);
    EXPECT_EQ(out, &factory);
    EXPECT_EQ(factory.LastOuter, &factory);
    EXPECT_EQ(factory.LastIid, IID_IStream);
    factory.Answer = CLASS_E_NOAGGREGATION;
    EXPECT_EQ(CoCreateInstance(kClass, &factory, 3, IID_IStream, &out), CLASS_E_NOAGGREGATION);

    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(factory.Refs, 1u);
    // A cookie works once; after revocation it is unknown.
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    EXPECT_EQ(CoCreateInstance(kClass, nullptr, 3, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoRegisterClassObject(kClass, nullptr), 0u);
}

TEST(RtClassTable, OleInitCounts) {
    int before = OleInitCount();
    HRESULT first = OleInitialize(nullptr);
    EXPECT_EQ(first, before == 0 ? S_OK : S_FALSE);
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
    EXPECT_EQ(OleInitCount(), before + 2);
    OleUninitialize();
    OleUninitialize();
    EXPECT_EQ(OleInitCount(), before);
    EXPECT_EQ(OleInitialize(&before), E_INVALIDARG);
}

} // namespace
} // namespace pw::rt
