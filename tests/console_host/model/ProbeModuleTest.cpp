// The console model over the probe snap-in module, loaded by path: registration and the
// lookup of the snap-in by its module, its panes, and a close that unloads it clean (beside
// the fixture's own model).
#include "console_host/ConsoleModelFixture.h"
#include "platform/console/runtime/Runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace pw::host::test {
namespace {

namespace rt = pw::rt;

TEST_F(ConsoleModel, TheProbeModuleLoadsByPathAndUnloadsClean) {
    std::string folder = (std::filesystem::temp_directory_path() / "pw-host-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    std::string oldRegistry = rt::RegistryFile();
    rt::SetRegistryFile(folder + "/registry.xml");
    std::vector<std::string> lines;
    {
        TConsoleModel model([&](std::string_view line) { lines.emplace_back(line); });
        model.LoadModule(PW_PROBE_SNAPIN);
        // Not registered yet: no snap-in names this module.
        EXPECT_THROW(model.AddSnapin(std::nullopt), EHostError);
        model.RegisterModule(true);
        model.AddSnapin(std::nullopt);
        model.Select(-1, model.ResolvePath("/"));
        model.Select(-1, model.ResolvePath("/Alpha"));
        lines.clear();
        model.DumpRows(-1); // ids 1 and 2 went to the root's scope rows: never reused
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "v0 rows 3", "v0 row 0 id=3 param=1 image=0 \"row 1\" \"1 KB\"",
                             "v0 row 1 id=4 param=2 image=0 \"row 2\" \"2 KB\"",
                             "v0 row 2 id=5 param=3 image=0 \"row 3\" \"3 KB\""}));
        model.RegisterModule(false);
        TLeakReport report = model.Close(false);
        EXPECT_TRUE(report.Clean()) << report.Text();
        EXPECT_FALSE(model.IsModuleLoaded());
    }
    rt::SetRegistryFile(oldRegistry);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace pw::host::test
