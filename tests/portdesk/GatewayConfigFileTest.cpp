#include "portdesk/GatewayConfigFile.h"

#include "common/DataFolder.h"
#include "platform/ServiceTestSupport.h"
#include "platform/files/FileIO.h"
#include "portdesk/GatewayIconLoader.h"
#include "portdesk/PortdeskTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <semaphore>
#include <string>
#include <thread>

namespace pw::portdesk {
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

// Another program's save (a rename over the file) that falls within a reload is either
// taken whole or not at all: a console that holds what the file now holds may save over it.
// The other program is one thread that sleeps until each round's start; the time it takes to
// wake spreads its renames over the reload's span, and neither thread spins, so a busy machine
// slows the rounds but does not starve them.
TEST_F(GatewayConfigFile, AReloadDuringAnotherProgramsSaveLeavesTheNextSaveFree) {
    constexpr int kRounds = 3000;
    const std::string name = ConfigFileName();
    WriteFileAtomic(name, "<config/>");
    TGatewayConfigDocument mine;
    mine.Open(name);
    const std::string next = name + ".next";
    std::binary_semaphore start{0}, saved{0};
    std::atomic<bool> end{false};
    std::thread other([&] {
        for (;;) {
            start.acquire();
            if (end)
                return;
            std::rename(next.c_str(), name.c_str());
            saved.release();
        }
    });
    int taken = 0;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        const std::string child = "n" + std::to_string(round);
        // The staging copy is the other program's business: written plainly, not flushed.
        std::ofstream(next, std::ios::binary | std::ios::trunc)
            << "<config><" << child << "/></config>";
        start.release();
        mine.Reload();
        saved.acquire();
        if (mine.Root()->HasChild(child.c_str())) {
            ++taken;
            EXPECT_NO_THROW(mine.SaveChecked());
        } else {
            mine.Reload(); // as the next tick does
        }
    }
    end = true;
    start.release();
    other.join();
    EXPECT_GT(taken, 0);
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
