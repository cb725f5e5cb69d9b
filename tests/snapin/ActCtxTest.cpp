/*
 * Tests TEasyContextActivation against a recording table of entry points, which is loaded through
 * LoadActivationFunctions and restored to the default table after each test, and then against the
 * system's own entry points. The recording entries append to gCalls, and the create entry also
 * checks the record it receives. The tests cover creation, a single activation, ending in order on
 * destruction, inert objects when an entry point is missing, contexts created from the manifest,
 * nested activations, and the allocation of child window handles.
 */
#include "snapin/EasyActivationContext.h"

#include "platform/console/runtime/System.h"
#include "platform/console/ui/ExtCtrls.h"
#include "platform/console/ui/Forms.h"
#include "platform/console/ui/StdCtrls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace pw::snapin {
namespace {

using namespace pw::com;
using vcl::ACTCTXA;
using vcl::ActCtxApi;
using vcl::HANDLE;
using vcl::ULONG_PTR;

// A recording stand-in for the system's entry points.
std::vector<std::string> gCalls;
// The value the recording create entry returns; a test sets INVALID_HANDLE_VALUE here to make
// creation fail.
HANDLE gCreateResult;
// Only its address matters: ModuleFileName turns it into this module's path, which the create
// entry compares with lpSource.
const char kTestAnchor = 0;
HANDLE const kFakeContext = reinterpret_cast<HANDLE>(0x5150);

// Writes a handle as a decimal number so that recorded calls can be compared as plain strings.
std::string HandleText(HANDLE handle) {
    return std::to_string(reinterpret_cast<uintptr_t>(handle));
}

// Entries are positional and must follow ActCtxApi's field order; index 1 is the addref entry,
// which the missing-entry test relies on. The activate entry always hands back cookie 77.
const ActCtxApi kRecordingApi = {
    [](HANDLE context, ULONG_PTR* cookie) -> BOOL {
        *cookie = 77;
        gCalls.push_back("activate " + HandleText(context));
        return TRUE;
    },
    [](HANDLE) { gCalls.push_back("addref"); },
    [](const ACTCTXA* record) -> HANDLE {
        gCalls.push_back("create size=" + std::to_string(record->cbSize) +
                         " flags=" + std::to_string(record->dwFlags) +
                         " resource=" + HandleText(const_cast<char*>(record->lpResourceName)));
        EXPECT_EQ(std::string(record->lpSource), rt::ModuleFileName(&kTestAnchor));
        EXPECT_EQ(record->lpAssemblyDirectory, nullptr);
        EXPECT_EQ(record->lpApplicationName, nullptr);
        EXPECT_EQ(record->hModule, nullptr);
        return gCreateResult;
    },
    [](const vcl::ACTCTXW*) -> HANDLE { return vcl::INVALID_HANDLE_VALUE; },
    [](DWORD flags, ULONG_PTR cookie) -> BOOL {
        gCalls.push_back("deactivate " + std::to_string(flags) + " " + std::to_string(cookie));
        return TRUE;
    },
    [](HANDLE*) -> BOOL { return FALSE; },
    [](HANDLE context) { gCalls.push_back("release " + HandleText(context)); },
    [](HANDLE) -> BOOL { return FALSE; },
    [](HWND, const char16_t*) -> vcl::HTHEME { return nullptr; },
    [](vcl::HTHEME) -> HRESULT { return S_OK; },
    [](vcl::HTHEME, vcl::HDC, int, int, const RECT*, const RECT*) -> HRESULT { return S_OK; },
    [](HWND, vcl::HDC, const RECT*) -> HRESULT { return S_OK; },
    [](vcl::HTHEME, int, int) -> BOOL { return FALSE; },
    []() -> BOOL { return FALSE; },
    []() -> BOOL { return FALSE; },
};

class ActCtxTest : public ::testing::Test {
protected:
    void SetUp() override {
        gCalls.clear();
        gCreateResult = kFakeContext;
        LoadActivationFunctions(kRecordingApi);
    }
    // Reloading with no argument restores the default table, so a later test never sees the
    // recording entries.
    void TearDown() override { LoadActivationFunctions(); }
};

TEST_F(ActCtxTest, CreateFillsTheRecordFromThisModule) {
    TEasyContextActivation activation;
    EXPECT_TRUE(activation.Created());
    EXPECT_EQ(activation.Handle(), kFakeContext);
    EXPECT_FALSE(activation.Active());
    ASSERT_EQ(gCalls.size(), 1u);
    // Construction makes exactly one call, the create, and never activates; the expected record
    // has the size of ACTCTXA, flags 8 and resource 1.
    EXPECT_EQ(gCalls[0], "create size=" + std::to_string(sizeof(ACTCTXA)) + " flags=8 resource=1");
}

TEST_F(ActCtxTest, ActivatesOnceAndEndsInOrder) {
    {
        TEasyContextActivation activation;
        // No call is made for the false, and the second true does not activate again; destruction
        // then deactivates with flags 0 and cookie 77 and releases the context.
        activation.SetActive(false); // never active: nothing to end
        activation.SetActive(true);
        activation.SetActive(true);
        EXPECT_TRUE(activation.Active());
        EXPECT_EQ(activation.Cookie(), 77u);
    }
    std::vector<std::string> want = {"activate " + HandleText(kFakeContext), "deactivate 0 77",
                                     "release " + HandleText(kFakeContext)};
    // The create is dropped so that only the calls from activation onward are compared.
    gCalls.erase(gCalls.begin()); // the create
    EXPECT_EQ(gCalls, want);
}

TEST_F(ActCtxTest, FailedCreateDoesNothingAfterwards) {
    gCreateResult = vcl::INVALID_HANDLE_VALUE;
    {
        TEasyContextActivation activation;
        EXPECT_FALSE(activation.Created());
        // A create that returns INVALID_HANDLE_VALUE leaves a null handle, and no later activate
        // or release call is made.
        EXPECT_EQ(activation.Handle(), nullptr);
        activation.SetActive(true);
        EXPECT_FALSE(activation.Active());
    }
    EXPECT_EQ(gCalls.size(), 1u) << "only the create";
}

TEST_F(ActCtxTest, AMissingEntryPointMakesEveryObjectInert) {
    // Each entry point in turn left out; only AddRefActCtx is not required.
    constexpr size_t kEntries = sizeof(ActCtxApi) / sizeof(void (*)());
    static_assert(kEntries == 15);
    for (size_t i = 0; i < kEntries; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        ActCtxApi api = kRecordingApi;
        // Treats the table as an array of function pointers and clears slot i.
        reinterpret_cast<void (**)()>(&api)[i] = nullptr;
        LoadActivationFunctions(api);
        bool addRefMissing = (i == 1);
        EXPECT_EQ(ActivationFunctionsAvailable(), addRefMissing);
        gCalls.clear();
        {
            TEasyContextActivation activation;
            activation.SetActive(true);
            EXPECT_EQ(activation.Active(), addRefMissing);
        }
        // Without addref the four calls are create, activate, deactivate and release; any other
        // missing entry makes the object call nothing, not even create.
        EXPECT_EQ(gCalls.size(), addRefMissing ? 4u : 0u);
    }
}

// The real entry points: contexts from this test program's manifest.
class ActCtxSystemTest : public ::testing::Test {
protected:
    void SetUp() override { LoadActivationFunctions(); }
    // Every context created by a test must have been released by its end.
    void TearDown() override { EXPECT_EQ(vcl::LiveActCtxCount(), 0u); }
};

TEST_F(ActCtxSystemTest, ContextFromTheModuleManifest) {
    ASSERT_TRUE(ActivationFunctionsAvailable());
    TEasyContextActivation activation;
    EXPECT_TRUE(activation.Created());
    // The record kept after creation does not hold the module path.
    EXPECT_EQ(activation.ActCtx().lpSource, nullptr) << "the path is not kept";
    activation.SetActive(true);
    EXPECT_TRUE(activation.Active());
}

TEST_F(ActCtxSystemTest, NoContextWithoutTheManifestOrForAnotherFile) {
    const ActCtxApi& api = vcl::SystemActCtxApi();
    std::string self = rt::ModuleFileName(&kTestAnchor);
    struct {
        const char* label;
        std::string source;
        uint16_t resource;
        DWORD flags;
    } kCases[] = {
        {"no such manifest", self, 2, vcl::ACTCTX_FLAG_RESOURCE_NAME_VALID},
        {"another file", "/bin/sh", 1, vcl::ACTCTX_FLAG_RESOURCE_NAME_VALID},
        {"no such file", self + ".missing", 1, vcl::ACTCTX_FLAG_RESOURCE_NAME_VALID},
        {"resource name not valid", self, 1, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ACTCTXA record{};
        record.cbSize = sizeof record;
        record.dwFlags = c.flags;
        record.lpSource = c.source.c_str();
        record.lpResourceName = vcl::MakeIntResourceA(c.resource);
        EXPECT_EQ(api.CreateActCtxA(&record), vcl::INVALID_HANDLE_VALUE);
    }
}

TEST_F(ActCtxSystemTest, NestedActivationsEndInReverseOrder) {
    const ActCtxApi& api = vcl::SystemActCtxApi();
    auto outer = std::make_unique<TEasyContextActivation>();
    auto inner = std::make_unique<TEasyContextActivation>();
    ASSERT_TRUE(outer->Created() && inner->Created());
    outer->SetActive(true);
    inner->SetActive(true);
    EXPECT_NE(outer->Cookie(), inner->Cookie());

    HANDLE current = nullptr;
    // GetCurrentActCtx hands out a reference, which ReleaseActCtx gives back so that the live
    // count in TearDown returns to 0.
    ASSERT_TRUE(api.GetCurrentActCtx(&current));
    EXPECT_EQ(current, inner->Handle());
    api.ReleaseActCtx(current);

    // Ending the outer activation while the inner one is active fails, and debug builds die with a
    // message about reverse order.
    EXPECT_DEBUG_DEATH(EXPECT_FALSE(api.DeactivateActCtx(0, outer->Cookie())), "reverse order");
    inner.reset();
    ASSERT_TRUE(api.GetCurrentActCtx(&current));
    EXPECT_EQ(current, outer->Handle());
    api.ReleaseActCtx(current);
    outer.reset();
    ASSERT_TRUE(api.GetCurrentActCtx(&current));
    EXPECT_EQ(current, nullptr);
}

} // namespace
} // namespace pw::snapin

namespace pw::snapin {
namespace {

// Handles are made for windowed controls at any depth, such as the edit inside the panel, but not
// for the form passed in.
TEST(ActCtxChildHandles, EveryWindowBelowTheControlButNotItsOwn) {
    vcl::TForm form(nullptr);
    auto* panel = new vcl::TPanel(&form);
    panel->SetParent(&form);
    auto* edit = new vcl::TEdit(&form);
    edit->SetParent(panel);
    auto* button = new vcl::TButton(&form);
    button->SetParent(&form);
    auto* label = new vcl::TLabel(&form);
    label->SetParent(panel);
    TEasyContextActivation::AllocateChildHandles(form);
    EXPECT_FALSE(form.HandleAllocated());
    EXPECT_TRUE(panel->HandleAllocated());
    EXPECT_TRUE(edit->HandleAllocated());
    EXPECT_TRUE(button->HandleAllocated());
}

} // namespace
} // namespace pw::snapin
