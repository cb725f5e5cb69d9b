#include "service/DayLog.h"

#include "platform/base/Exception.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <poll.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pw {
namespace {

using test::ReadFile;

using namespace std::chrono_literals;

void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
}

void SetModified(const std::string& name, TWallTime t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
    times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
}

// A data folder of its own, a fixed time zone and a clock standing at 3 March 2024,
// 09:05:07 local time.
class DayLogTest : public ::testing::Test {
protected:
    DayLogTest()
        : FZone("CET-1CEST,M3.5.0,M10.5.0/3"), FClock(FromLocalTime(2024, 3, 3, 9, 5, 7)),
          FUseClock(FClock) {}

    std::string LogFolder() const { return FData.Path() + "/VeltraneGateway"; }
    std::string LogOfDay(int day) const {
        return LogFolder() + "/log-day-" + std::to_string(day) + ".txt";
    }

    test::TTempDataFolder FData;
    test::TScopedTimeZone FZone;
    TFakeClock FClock;
    TScopedClock FUseClock;
};

TEST_F(DayLogTest, FileNamedByDayOfMonthInServiceFolder) {
    struct Case {
        int day;
        std::string wantFile;
    } cases[] = {{3, "log-day-3.txt"}, {10, "log-day-10.txt"}, {31, "log-day-31.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wantFile);
        FClock.Set(FromLocalTime(2024, 1, c.day, 23, 59, 59));
        EXPECT_EQ(DayLogFileName(), LogFolder() + "/" + c.wantFile);
        EXPECT_TRUE(std::filesystem::is_directory(LogFolder()));
    }
    EXPECT_EQ(ServiceDataFolder(), LogFolder());
}

TEST_F(DayLogTest, LinesAreStampedAndEndInCrLf) {
    TLogFile log;
    log.Write(0, "Accepting connection");
    FClock.Advance(3s);
    log.Write(1, "SmtpGateway: 127.0.0.1 - 550 no");
    EXPECT_EQ(ReadFile(LogOfDay(3)), "2024-03-03 09:05:07 Accepting connection\r\n"
                                     "2024-03-03 09:05:10 SmtpGateway: 127.0.0.1 - 550 no\r\n");

    // A file moved away between two lines is started anew.
    std::filesystem::rename(LogOfDay(3), LogFolder() + "/moved.txt");
    log.Write(0, "");
    EXPECT_EQ(ReadFile(LogOfDay(3)), "2024-03-03 09:05:10 \r\n");

    // Several entries at once: each its own stamped line, in their order.
    std::filesystem::rename(LogOfDay(3), LogFolder() + "/moved.txt");
    log.WriteLines(0, {"Routing (host) RCPT TO:<a@b> --> 250", "", "third"});
    log.WriteLines(0, {});
    EXPECT_EQ(ReadFile(LogOfDay(3)), "2024-03-03 09:05:10 Routing (host) RCPT TO:<a@b> --> 250\r\n"
                                     "2024-03-03 09:05:10 \r\n"
                                     "2024-03-03 09:05:10 third\r\n");
}

// A data folder named relative to the working folder: the lines go to the file the name
// names, also after the file was moved away.
TEST_F(DayLogTest, RelativeDataFolderIsFollowedLineByLine) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(FData.Path());
    {
        test::TScopedEnv relative("PROGRAMDATA", std::string("data"));
        const std::string file = "data/VeltraneGateway/log-day-3.txt";
        TLogFile log;
        log.Write(0, "one");
        std::filesystem::rename(file, "moved.txt");
        log.Write(0, "two");
        EXPECT_EQ(ReadFile(file), "2024-03-03 09:05:07 two\r\n");
        EXPECT_EQ(ReadFile("moved.txt"), "2024-03-03 09:05:07 one\r\n");
    }
    std::filesystem::current_path(before);
}

// One log object writes on while the file it holds open, or a folder above it, is changed
// under it: each line goes where a line that opened the file on its own would have gone.
TEST_F(DayLogTest, EachLineGoesToTheFileItsNameNamesNow) {
    const std::string data = FData.Path();
    const std::string otherData = data + "/other";
    auto logIn = [](const std::string& folder) {
        return folder + "/VeltraneGateway/log-day-3.txt";
    };
    struct Case {
        const char* label;
        std::string dataFolder;            // PROGRAMDATA while the lines are written
        std::function<void()> between;     // done between the first and the second line
        std::string wantFirstFile;         // where the first line is then
        std::string wantSecondFile;        // where the second line is
        std::function<void()> before = {}; // done before the first line
    } cases[] = {
        {"deleted", data, [&] { std::filesystem::remove(LogOfDay(3)); }, "", LogOfDay(3)},
        {"moved away", data,
         [&] { std::filesystem::rename(LogOfDay(3), LogFolder() + "/moved.txt"); },
         LogFolder() + "/moved.txt", LogOfDay(3)},
        {"moved away and made anew by another program", data,
         [&] {
             std::filesystem::rename(LogOfDay(3), LogFolder() + "/moved.txt");
             WriteFile(LogOfDay(3), "");
         },
         LogFolder() + "/moved.txt", LogOfDay(3)},
        {"replaced by a file renamed over it", data,
         [&] {
             WriteFile(LogFolder() + "/new.txt", "");
             std::filesystem::rename(LogFolder() + "/new.txt", LogOfDay(3));
         },
         "", LogOfDay(3)},
        {"outdated", data, [&] { SetModified(LogOfDay(3), FromLocalTime(2024, 2, 3, 9, 5, 7)); },
         "", LogOfDay(3)},
        {"the next day", data, [&] { FClock.Set(FromLocalTime(2024, 3, 4, 9, 5, 7)); }, LogOfDay(3),
         LogOfDay(4)},
        {"another data folder", data, [&] { ::setenv("PROGRAMDATA", otherData.c_str(), 1); },
         LogOfDay(3), logIn(otherData)},
        {"its folder moved away", data,
         [&] { std::filesystem::rename(LogFolder(), data + "/moved"); },
         data + "/moved/log-day-3.txt", LogOfDay(3)},
        {"a folder further up moved away", data + "/up/data",
         [&] { std::filesystem::rename(data + "/up", data + "/moved"); },
         logIn(data + "/moved/data"), logIn(data + "/up/data")},
        {"moved away, the data folder reached through a link", data + "/link",
         [&] { std::filesystem::rename(logIn(data + "/link"), data + "/linked/moved.txt"); },
         data + "/linked/moved.txt", logIn(data + "/link")},
        {"the folder a link leads to moved away and made anew", data + "/link",
         [&] {
             std::filesystem::rename(data + "/linked", data + "/moved");
             std::filesystem::create_directory(data + "/linked");
         },
         logIn(data + "/moved"), logIn(data + "/link")},
        {"the link to the data folder led elsewhere", data + "/link",
         [&] {
             std::filesystem::create_directories(data + "/other/VeltraneGateway");
             std::filesystem::create_directory_symlink(data + "/other", data + "/new-link");
             std::filesystem::rename(data + "/new-link", data + "/link");
         },
         logIn(data + "/linked"), logIn(otherData)},
        {"the day's file a link that led elsewhere", data,
         [&] {
             WriteFile(data + "/linked/second.txt", "");
             std::filesystem::create_symlink(data + "/linked/second.txt", LogFolder() + "/new");
             std::filesystem::rename(LogFolder() + "/new", LogOfDay(3));
         },
         data + "/linked/first.txt", data + "/linked/second.txt",
         [&] {
             std::filesystem::create_directories(LogFolder());
             WriteFile(data + "/linked/first.txt", "");
             std::filesystem::create_symlink(data + "/linked/first.txt", LogOfDay(3));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FClock.Set(FromLocalTime(2024, 3, 3, 9, 5, 7));
        for (const char* made : {"/VeltraneGateway", "/other", "/moved", "/up", "/link", "/linked"})
            std::filesystem::remove_all(data + made);
        std::filesystem::create_directories(data + "/linked");
        std::filesystem::create_directory_symlink(data + "/linked", data + "/link");
        test::TScopedEnv env("PROGRAMDATA", c.dataFolder);
        if (c.before)
            c.before();
        TLogFile log;
        log.Write(0, "first");
        c.between();
        log.Write(0, "second");
        // Each file holds its one line after the time stamp ("yyyy-mm-dd hh:nn:ss ").
        if (!c.wantFirstFile.empty()) {
            EXPECT_EQ(ReadFile(c.wantFirstFile).substr(20), "first\r\n");
        }
        EXPECT_EQ(ReadFile(c.wantSecondFile).substr(20), "second\r\n");
    }
}

// The file held open and left alone while the clock moves on to the same day of the next
// month: the line then finds it outdated, as it would find a file of that month.
TEST_F(DayLogTest, FileHeldOpenWhileAMonthPassesIsReplaced) {
    // The file's times are the system's, so the clock starts at the system's day.
    const TLocalTime today = ToLocalTime(std::chrono::system_clock::now());
    const int day = std::min(today.Day, 28);
    FClock.Set(FromLocalTime(today.Year, today.Month, day, 12, 0, 0));
    TLogFile log;
    log.Write(0, "a month ago");
    log.Write(0, "the same day");
    FClock.Set(FromLocalTime(today.Year, today.Month + 1, day, 12, 0, 0));
    log.Write(0, "today");
    EXPECT_EQ(ReadFile(LogOfDay(day)).substr(20), "today\r\n");
}

TEST_F(DayLogTest, OutdatedFileOfTheSameDayIsReplaced) {
    const TWallTime now = FClock.Now();
    struct Case {
        const char* label;
        TWallTime modified;
        bool wantKept;
    } cases[] = {
        {"same day of the previous month", FromLocalTime(2024, 2, 3, 9, 5, 7), false},
        {"two days ago (clock set back)", FromLocalTime(2024, 3, 1, 9, 5, 7), true},
        {"exactly five days ago", now - 5 * 24h, true},
        {"five days and a second ago", now - 5 * 24h - 1s, false},
        {"in the future", FromLocalTime(2024, 3, 10, 0, 0, 0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::create_directories(LogFolder());
        WriteFile(LogOfDay(3), "old line\r\n");
        SetModified(LogOfDay(3), c.modified);
        TLogFile().Write(0, "new line");
        const std::string newLine = "2024-03-03 09:05:07 new line\r\n";
        EXPECT_EQ(ReadFile(LogOfDay(3)), c.wantKept ? "old line\r\n" + newLine : newLine);
    }
}

TEST_F(DayLogTest, UnwritableLogRaisesAndReleasesTheLock) {
    const std::string blocker = FData.Path() + "/blocker";
    WriteFile(blocker, "");
    TLogFile log;
    {
        // The data folder would have to lie below a plain file.
        test::TScopedEnv env("PROGRAMDATA", blocker);
        EXPECT_EQ(DayLogFileName(), blocker + "/VeltraneGateway/log-day-3.txt");
        EXPECT_THROW(log.Write(0, "lost"), Exception);
    }
    // Another thread can still log: the failed write left the lock free.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([&log, done] {
        log.Write(0, "after");
        done->set_value();
    }).detach();
    ASSERT_EQ(finished.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(ReadFile(LogOfDay(3)), "2024-03-03 09:05:07 after\r\n");
}

// Every line of text that the concurrent writers left, checked to be whole; the ids of
// the lines ("T<thread>-<line>") are returned.
std::multiset<std::string> WholeLineIds(const std::string& text, size_t paddingSize) {
    const std::regex wellFormed("2024-03-03 09:05:07 (T[0-9]+-[0-9]+) x{" +
                                std::to_string(paddingSize) + "}");
    std::multiset<std::string> ids;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << "last line without CR LF";
            break;
        }
        std::string line = text.substr(start, end - start);
        std::smatch match;
        if (std::regex_match(line, match, wellFormed))
            ids.insert(match[1]);
        else
            ADD_FAILURE() << "broken line: " << line;
        start = end + 2;
    }
    return ids;
}

// The first write to a file of a folder, watched from before it comes: Wait wakes with the
// system's event for it, at most a minute later (a bound that only ends a stuck test).
class TFirstWrite {
public:
    TFirstWrite(const std::string& folder, std::string name)
        : FFd(inotify_init1(IN_CLOEXEC)), FName(std::move(name)) {
        if (FFd < 0 || inotify_add_watch(FFd, folder.c_str(), IN_MODIFY) < 0)
            ADD_FAILURE() << "cannot watch " << folder;
    }
    ~TFirstWrite() {
        if (FFd >= 0)
            close(FFd);
    }
    TFirstWrite(const TFirstWrite&) = delete;
    TFirstWrite& operator=(const TFirstWrite&) = delete;

    bool Wait() {
        const auto until = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd ready{FFd, POLLIN, 0};
            if (FFd < 0 || left.count() <= 0 ||
                poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return false;
            alignas(inotify_event) char events[4096];
            const ssize_t got = read(FFd, events, sizeof events);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && FName == event->name)
                    return true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int FFd;
    std::string FName;
};

TEST_F(DayLogTest, ConcurrentWritesKeepWholeLines) {
    constexpr int kRounds = 200;
    constexpr int kThreads = 8;
    constexpr int kLinesPerThread = 3;
    const std::string padding(300, 'x');
    const std::string movedAway = LogFolder() + "/moved.txt";
    // Left in place, each round starts on an outdated file of the day: only one writer may
    // delete it, or the lines of the first writers vanish with it. Moved away, the file the
    // first line starts is renamed while the threads write: the lines written to it before
    // stay there, the others go to a new file, and none may go to a file already let go.
    for (const bool moveAway : {false, true}) {
        SCOPED_TRACE(moveAway ? "moved away meanwhile" : "left in place");
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            std::filesystem::create_directories(LogFolder());
            std::remove(movedAway.c_str());
            std::remove(LogOfDay(3).c_str());
            if (!moveAway) {
                WriteFile(LogOfDay(3), "old line\r\n");
                SetModified(LogOfDay(3), FromLocalTime(2024, 2, 3, 9, 5, 7));
            }

            TFirstWrite firstWrite(LogFolder(), std::filesystem::path(LogOfDay(3)).filename());
            std::latch allReady(kThreads + 1);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([t, &padding, &allReady] {
                    allReady.arrive_and_wait();
                    for (int i = 0; i < kLinesPerThread; ++i)
                        LogFile().Write(0, "T" + std::to_string(t) + "-" + std::to_string(i) + " " +
                                               padding);
                });
            }
            allReady.arrive_and_wait();
            if (moveAway) {
                EXPECT_TRUE(firstWrite.Wait());
                std::filesystem::rename(LogOfDay(3), movedAway);
            }
            for (auto& thread : threads)
                thread.join();

            std::string text = ReadFile(LogOfDay(3));
            if (moveAway)
                text = ReadFile(movedAway) + text;
            std::multiset<std::string> ids = WholeLineIds(text, padding.size());
            std::set<std::string> distinct(ids.begin(), ids.end());
            EXPECT_EQ(distinct.size(), ids.size()) << "a line written twice";
            ASSERT_EQ(ids.size(), size_t{kThreads * kLinesPerThread}) << "lines lost";
        }
    }
}

} // namespace
} // namespace pw
