// The snap-in's class factory: its registry keys.
#include "snapin/MMCFactory.h"

#include "platform/console/comserver/OleErrors.h"
#include "platform/console/runtime/Registry.h"

#include <gtest/gtest.h>

namespace pw::snapin {
namespace {

// Points the registry at a file in the test's temporary directory and makes it read-only, so
// creating a snap-in key must raise EOleError with this text.
TEST(SnapinRegistration, ReadOnlyRegistryRaises) {
    rt::SetRegistryFile(::testing::TempDir() + "/snapin-registration.xml");
    rt::SetRegistryReadOnly(true);
    try {
        TMMCObjectFactory::CreateMMCKey("Snapins\\{X}", "", "v");
        ADD_FAILURE() << "no exception";
    } catch (const com::EOleError& e) {
        EXPECT_STREQ(e.what(), "Unable to create snapin key");
    }
    // The read-only flag is process state and would otherwise carry into later tests.
    rt::SetRegistryReadOnly(false);
}

} // namespace
} // namespace pw::snapin
