/*
 * Checks the whole-file reader, the replace-by-temporary-file writer, the two-piece descriptor
 * writer and the existence test, each test in a fresh temporary folder. Listing shows which names
 * the folder holds, so each test can check that no temporary file is left behind after success or
 * failure. TFileSizeLimit makes a write fail part-way. Symbolic-link cases check that writes land
 * on the final target while the links stay.
 */
#include "platform/files/FileIO.h"

#include "platform/base/Exception.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pw {
namespace {

namespace fs = std::filesystem;

class FileIOTest : public ::testing::Test {
protected:
    std::string PathOf(std::string_view name) const { return FFolder + "/" + std::string(name); }
    // Sorted, so that comparisons with expected vectors do not depend on the order the directory
    // is read in.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(FFolder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TTempFolder FTemp;
    // Members start in declaration order, so FTemp is made before its Path() is read here;
    // swapping the two lines would read an unconstructed folder.
    const std::string FFolder = FTemp.Path();
};

// Lowers the file-size limit so that the next large write fails half-way, as a full
// disk would; works for root too.
class TFileSizeLimit {
public:
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the process,
    // and only the soft limit is lowered, so the destructor may raise it again without privilege.
    explicit TFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = FOld;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~TFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }

private:
    rlimit FOld{};
    void (*FOldHandler)(int);
};

TEST_F(FileIOTest, WriteReplacesAndReadsBackEveryByte) {
    const std::string path = PathOf("config.xml");
    // The length argument keeps the embedded NUL; built from a plain C string the value would stop
    // after "a".
    std::string bytes("a\0b\r\n\xe9\xff", 7);
    // Longer old content shows that the replacement does not leave trailing bytes behind, and mode
    // 0640 is set to check that it carries over.
    WriteFileAtomic(path, "old content that is longer");
    ::chmod(path.c_str(), 0640);

    WriteFileAtomic(path, bytes);

    EXPECT_EQ(ReadWholeFile(path), bytes);
    EXPECT_EQ(Listing(), std::vector<std::string>{"config.xml"}) << "no temporary file left";
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "permissions of the replaced file kept";

    // Empty content still makes a file, which reads back as empty.
    WriteFileAtomic(PathOf("empty"), "");
    EXPECT_EQ(ReadWholeFile(PathOf("empty")), "");
}

TEST_F(FileIOTest, Errors) {
    fs::create_directory(PathOf("folder"));
    WriteFileAtomic(PathOf("file"), "x");
    // Only the first wantPrefix.size() characters of each message are compared, so any text after
    // the prefix may vary.
    struct Case {
        const char* label;
        bool write;
        std::string path, wantPrefix;
    } cases[] = {
        {"read empty name", false, "", "Cannot open file \"\": the file name is empty"},
        {"read missing", false, PathOf("missing"), "Cannot open file \"" + PathOf("missing")},
        {"read a folder", false, PathOf("folder"), "Cannot read file"},
        {"write empty name", true, "", "Cannot create file \"\": the file name is empty"},
        {"write into a missing folder", true, PathOf("none/config.xml"), "Cannot create file"},
        {"write below a file", true, PathOf("file/config.xml"), "Cannot create file"},
        {"write over a folder", true, PathOf("folder"), "Cannot replace file"},
    };
    // The listing taken once before the loop must match after every failed call, so no failure may
    // leave a partial or temporary file.
    const auto before = Listing();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            if (c.write)
                WriteFileAtomic(c.path, "new");
            else
                ReadWholeFile(c.path);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.wantPrefix.size()), c.wantPrefix)
                << "got " << e.what();
        }
        EXPECT_EQ(Listing(), before) << "nothing created or left behind";
    }
    // The writes aimed below "file" failed without touching it.
    EXPECT_EQ(ReadWholeFile(PathOf("file")), "x");
}

TEST_F(FileIOTest, FailedWriteLeavesTheOldFileAsItWas) {
    const std::string path = PathOf("config.xml");
    const std::string old = "<config>\r\n  <gateways/>\r\n</config>\r\n";
    WriteFileAtomic(path, old);
    try {
        // The limit lives inside the try block, so it is lifted before the catch runs and before
        // the old file is read back; 64 KiB against 1024 bytes makes the write fail part-way.
        TFileSizeLimit limit(1024);
        WriteFileAtomic(path, std::string(64 * 1024, 'x'));
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        // rfind with position 0 only matches at the start, which makes this a starts-with check.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot write file \"" + path + "\"", 0), 0u)
            << "got " << e.what();
    }
    EXPECT_EQ(ReadWholeFile(path), old);
    // Only the old file remains, so the partly written temporary file was removed.
    EXPECT_EQ(Listing(), std::vector<std::string>{"config.xml"});
}

// A file reached through symbolic links (config.xml linked to where a service installed with
// -config reads it) is written where the links lead: the links stay, the target gets the
// bytes and keeps its mode, and no temporary file is left in either folder.
TEST_F(FileIOTest, WriteThroughSymbolicLinksReplacesTheirTarget) {
    struct Case {
        const char* label;
        // A leading '@' marks an absolute link inside the test folder; "@/etc/config.xml" becomes
        // FFolder followed by "/etc/config.xml".
        std::vector<std::pair<std::string, std::string>> links; // name -> what it holds
        const char* target;                                     // relative to the folder
        bool targetExists;
    } const cases[] = {
        {"a link to a file in another folder, absolute",
         {{"config.xml", "@/etc/config.xml"}},
         "etc/config.xml",
         true},
        {"a relative link", {{"config.xml", "etc/config.xml"}}, "etc/config.xml", true},
        {"a link to a link",
         {{"config.xml", "via.xml"}, {"via.xml", "etc/config.xml"}},
         "etc/config.xml",
         true},
        {"a relative link in a linked folder",
         {{"config.xml", "etc/config.xml"}, {"etc/config.xml", "../srv/config.xml"}},
         "srv/config.xml",
         true},
        {"a link to a file not yet made", {{"config.xml", "etc/new.xml"}}, "etc/new.xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one folder, so the links and folders left by the previous case are
        // removed first.
        fs::remove_all(PathOf("etc"));
        fs::remove_all(PathOf("srv"));
        for (const char* name : {"config.xml", "via.xml"})
            fs::remove(PathOf(name));
        fs::create_directory(PathOf("etc"));
        fs::create_directory(PathOf("srv"));
        const std::string target = PathOf(c.target);
        if (c.targetExists) {
            WriteFileAtomic(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        }
        for (const auto& [name, holds] : c.links) {
            const std::string to = holds[0] == '@' ? FFolder + holds.substr(1) : holds;
            fs::create_symlink(to, PathOf(name));
        }
        const std::string path = PathOf("config.xml");
        WriteFileAtomic(path, "<config/>");
        EXPECT_TRUE(fs::is_symlink(path)) << "the link stays a link";
        EXPECT_EQ(ReadWholeFile(target), "<config/>");
        EXPECT_EQ(ReadWholeFile(path), "<config/>");
        struct stat info {};
        // lstat, unlike stat, does not follow a link, so this shows the target itself is a regular
        // file and not another link.
        ASSERT_EQ(::lstat(target.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        if (c.targetExists) {
            // 07777 also takes in the setuid, setgid and sticky bits, so any of them set would
            // fail the check.
            EXPECT_EQ(info.st_mode & 07777, 0640u) << "its mode kept";
        }
        // PathOf("") names the test folder itself, so the top folder and both subfolders are
        // searched for names containing ".tmp".
        for (const char* folder : {"", "etc", "srv"})
            for (const auto& entry : fs::directory_iterator(PathOf(folder)))
                EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
                    << entry.path();
    }

    // Links that lead round in a loop are refused, and nothing is made.
    fs::remove(PathOf("config.xml"));
    fs::remove(PathOf("via.xml"));
    // config.xml leads to via.xml and back, a loop that can never reach a file.
    fs::create_symlink("via.xml", PathOf("config.xml"));
    fs::create_symlink("config.xml", PathOf("via.xml"));
    EXPECT_THROW(WriteFileAtomic(PathOf("config.xml"), "x"), Exception);
    EXPECT_TRUE(fs::is_symlink(PathOf("config.xml")));
    EXPECT_TRUE(fs::is_symlink(PathOf("via.xml")));
}

TEST_F(FileIOTest, WriteAllOfTwoPiecesWritesThemInOrder) {
    // The reader thread drains the pipe while WriteAll runs; without it a write larger than the
    // pipe holds would block forever.
    const std::string big(300000, 'a'); // many times what a pipe takes in one write
    const std::string other = std::string(200000, 'b') + "end";
    struct Case {
        const char* label;
        std::string first;
        std::string second;
    } cases[] = {
        {"both", "one\r\n", "two\r\n"}, {"first only", "one", ""},
        {"second only", "", "two"},     {"neither", "", ""},
        {"partial writes", big, other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        std::string got;
        // read returns 0 only after the write end is closed, so the close must come before join or
        // the join would never return.
        std::thread reader([&] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
                got.append(buffer, static_cast<std::size_t>(n));
        });
        // A result of 0 means success; the last check shows that failure returns the error number,
        // EBADF for descriptor -1.
        EXPECT_EQ(WriteAll(fds[1], c.first, c.second), 0);
        ::close(fds[1]);
        reader.join();
        ::close(fds[0]);
        EXPECT_TRUE(got == c.first + c.second) << got.size() << " bytes";
    }
    EXPECT_EQ(WriteAll(-1, "x", "y"), EBADF);
}

TEST_F(FileIOTest, FileExists) {
    WriteFileAtomic(PathOf("file"), "");
    EXPECT_TRUE(FileExists(PathOf("file")));
    EXPECT_FALSE(FileExists(PathOf("missing")));
    // A folder does not count as an existing file, and neither does an empty name.
    EXPECT_FALSE(FileExists(FFolder));
    EXPECT_FALSE(FileExists(""));
}

} // namespace
} // namespace pw
