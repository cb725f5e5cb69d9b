#include "portdesk/GatewayConfigFile.h"

#include "common/DataFolder.h"
#include "platform/ServiceTestSupport.h"
#include "platform/files/FileIO.h"
#include "portdesk/GatewayIconLoader.h"
#include "portdesk/PortdeskTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace pw::portdesk {

using namespace pw::snapin;
namespace {

class GatewayConfigFile : public ::testing::Test {
protected:
    testing::TTempFolder FData;
    testing::TScopedEnv FDataEnv{"PROGRAMDATA", FData.Path()};
};

TEST_F(GatewayConfigFile, FirstRunCreatesAnEmptyConfiguration) {
    auto manager = NewSnapinManager();
    OpenGatewayConfig(*manager);
    EXPECT_EQ(ConfigFileName(), FData.Path() + "/VeltraneGateway/config.xml");
    EXPECT_EQ(ReadWholeFile(ConfigFileName()),
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<config/>\r\n");
    EXPECT_EQ(manager->GetConfig()->Root()->ChildCount(), 0);

    // Later runs load what is there, and save where they loaded from.
    WriteFileAtomic(ConfigFileName(), "<config><gateways/></config>");
    auto next = NewSnapinManager();
    OpenGatewayConfig(*next);
    EXPECT_TRUE(next->GetConfig()->Root()->HasChild("gateways"));
    next->GetConfig()->Root()->ChildNamed("rules");
    SaveGatewayConfig(*next->GetConfig());
    EXPECT_NE(ReadWholeFile(ConfigFileName()).find("<rules/>"), std::string::npos);

    // A malformed file fails the opening.
    WriteFileAtomic(ConfigFileName(), "<config><gateways></config>");
    auto broken = NewSnapinManager();
    EXPECT_ANY_THROW(OpenGatewayConfig(*broken));
}

TEST_F(GatewayConfigFile, AChangeByAnotherProgramIsNotOverwritten) {
    WriteFileAtomic(ConfigFileName(), "<config/>");
    TGatewayConfigDocument mine;
    mine.Open(ConfigFileName());
    mine.Root()->ChildNamed("gateways");
    mine.SaveChecked();
    mine.SaveChecked(); // its own save is no outside change

    // Same size, other bytes: still a change.
    const std::string saved = ReadWholeFile(ConfigFileName());
    std::string edited = saved;
    edited[edited.find("gateways")] = 'G';
    WriteFileAtomic(ConfigFileName(), edited);
    mine.Root()->ChildNamed("rules");
    EXPECT_THROW(mine.SaveChecked(), Exception);
    EXPECT_EQ(ReadWholeFile(ConfigFileName()), edited);
    EXPECT_EQ(mine.GetValue(), saved) << "the refused change is gone; the other program's "
                                         "is not taken in";

    // A file removed meanwhile is a change too.
    TGatewayConfigDocument other;
    other.Open(ConfigFileName());
    std::remove(ConfigFileName().c_str());
    EXPECT_THROW(other.SaveChecked(), Exception);
}

// What decides is what the file holds: a file only touched, or written again with the same
// bytes by another program, is saved over; any other bytes are not.
TEST_F(GatewayConfigFile, AFileOfTheSameBytesIsSavedOver) {
    struct TCase {
        const char* label;
        std::function<void(const std::string& name, const std::string& bytes)> other;
        bool saved;
    } const cases[] = {
        {"touched",
         [](const std::string& name, const std::string&) {
             const timespec later[2] = {{1, 0}, {1, 0}}; // another time than any save's
             ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), later, 0), 0);
         },
         true},
        {"written again with the same bytes",
         [](const std::string& name, const std::string& bytes) { WriteFileAtomic(name, bytes); },
         true},
        {"written with other bytes",
         [](const std::string& name, const std::string& bytes) {
             WriteFileAtomic(name, bytes + " ");
         },
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        WriteFileAtomic(ConfigFileName(), "<config/>");
        TGatewayConfigDocument mine;
        mine.Open(ConfigFileName());
        const std::string bytes = ReadWholeFile(ConfigFileName());
        c.other(ConfigFileName(), bytes);
        mine.Root()->ChildNamed("gateways");
        if (c.saved) {
            EXPECT_NO_THROW(mine.SaveChecked());
            EXPECT_NE(ReadWholeFile(ConfigFileName()).find("<gateways/>"), std::string::npos);
        } else {
            EXPECT_THROW(mine.SaveChecked(), Exception);
        }
    }
}

// config.xml as a symbolic link to the file the service reads: the console's saves go to
// that file, the link stays, and the console's next save is its own again.
TEST_F(GatewayConfigFile, SavesGoThroughASymbolicLink) {
    const std::filesystem::path target = FData.Path() + "/etc/config.xml";
    std::filesystem::create_directories(target.parent_path());
    WriteFileAtomic(target, "<config/>");
    std::filesystem::create_directories(std::filesystem::path(ConfigFileName()).parent_path());
    std::filesystem::create_symlink(target, ConfigFileName());
    auto manager = NewSnapinManager();
    OpenGatewayConfig(*manager);
    manager->GetConfig()->Root()->ChildNamed("gateways");
    SaveGatewayConfig(*manager->GetConfig());
    manager->GetConfig()->Root()->ChildNamed("rules");
    SaveGatewayConfig(*manager->GetConfig());
    EXPECT_TRUE(std::filesystem::is_symlink(ConfigFileName()));
    EXPECT_EQ(ReadWholeFile(target),
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<config>\r\n  <gateways/>\r\n"
              "  <rules/>\r\n</config>\r\n");
}

// Another program's save (a rename over the file) that falls within a reload is either
// taken whole or not at all: a console that holds what the file now holds may save over it.
// The console reloads again and again; the other program saves again and again, once for
// each reload begun, so that its renames fall within reloads wherever the system runs the two
// at once. When one save came within a reload and the console took it, the other program is
// held before its next rename while the console saves.
TEST_F(GatewayConfigFile, AReloadDuringAnotherProgramsSaveLeavesTheNextSaveFree) {
    constexpr int kSaves = 3000; // the other program's
    constexpr int kChecks = 200; // saves of the console's after a reload that overlapped one
    // The console's saves flush the file: in memory, where the system has it, they cost no disk.
    const char* tmp = std::getenv("TMPDIR");
    testing::TScopedEnv inMemory(
        "TMPDIR", std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : (tmp ? tmp : "/tmp"));
    testing::TTempFolder data;
    testing::TScopedEnv dataEnv("PROGRAMDATA", data.Path());
    const std::string name = ConfigFileName();
    WriteFileAtomic(name, "<config/>");
    TGatewayConfigDocument mine;
    mine.Open(name);
    const std::string next = name + ".next";
    std::atomic<int> saved{0}; // the other program's saves renamed over the file so far
    std::mutex lock;
    std::condition_variable changed;
    int reloads = 0; // begun
    bool hold = false, held = false, finished = false, end = false;
    std::thread other([&] {
        int reloadSeen = 0;
        for (int save = 1; save <= kSaves; ++save) {
            // The staging copy is the other program's business: written plainly, not flushed.
            std::ofstream(next, std::ios::binary | std::ios::trunc)
                << "<config><n" << save << "/></config>";
            {
                std::unique_lock<std::mutex> guard(lock);
                for (;;) {
                    if (end)
                        return;
                    if (hold) {
                        held = true;
                        changed.notify_all();
                        changed.wait(guard, [&] { return !hold || end; });
                        held = false;
                    } else if (reloads > reloadSeen) {
                        break;
                    } else {
                        changed.wait(guard);
                    }
                }
                reloadSeen = reloads;
            }
            std::rename(next.c_str(), name.c_str());
            saved = save;
        }
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
        changed.notify_all();
    });
    int checked = 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (finished || checked == kChecks || HasFailure())
                break;
            ++reloads;
            changed.notify_all();
        }
        const int before = saved;
        mine.Reload();
        const int after = saved;
        // One save within the reload, which it took. (Saves one after another through all of a
        // reload's looks may leave it a stamp that the next tick's reload mends.)
        if (after != before + 1 || !mine.Root()->HasChild(("n" + std::to_string(after)).c_str()))
            continue;
        std::unique_lock<std::mutex> guard(lock);
        hold = true;
        changed.notify_all();
        changed.wait(guard, [&] { return held || finished; });
        if (saved == after) { // the file still holds what the console took
            ++checked;
            EXPECT_NO_THROW(mine.SaveChecked()) << "after save " << after;
        }
        hold = false;
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        end = true;
        changed.notify_all();
    }
    other.join();
    EXPECT_GT(checked, 0) << "no reload overlapped a save";
}

TEST(GatewayIcons, PositionsAreTheImageIndexes) {
    TIconResourceLibrary icons(nullptr);
    LoadGatewayIcons(icons);
    EXPECT_EQ(icons.IndexOf("environment"), 7);
    EXPECT_EQ(icons.IndexOf("SERVER"), 0);
    EXPECT_EQ(icons.IndexOf("ENVIRONMENT_NETWORK"), 8);
    EXPECT_EQ(icons.IndexOf("nosuch"), 0);
    EXPECT_EQ(icons.SmallImages().Count(), 9);
    EXPECT_EQ(icons.LargeImages().Count(), 9);
}

} // namespace
} // namespace pw::portdesk
