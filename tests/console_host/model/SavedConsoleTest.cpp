// The console file's text: what a saved console holds comes back as it was (bytes of every
// value among them), and a file that is no console file, or is damaged, is refused whole.
#include "platform/console/host/model/SavedConsole.h"

#include "platform/console/runtime/Guid.h"

#include <gtest/gtest.h>

namespace pw::host::test {

using namespace pw::com;
namespace {

namespace rt = pw::rt;

TSavedConsole Sample() {
    TSavedConsole file;
    file.library = "/opt/snapins/libportdesk.so";
    EXPECT_EQ(rt::StringToGuid("{8E2A7B10-5C3D-4F61-9A0B-1C2D3E4F5061}", &file.snapin), S_OK);
    file.preload = true;
    for (int b = 0; b < 256; ++b)
        file.stream.push_back(static_cast<char>(b));
    return file;
}

TEST(SavedConsole, ASavedConsoleReadsBackAsItWas) {
    TSavedConsole saved = Sample();
    std::string text = saved.Text();
    EXPECT_EQ(text.substr(0, text.find("stream ")),
              "portdesk-console 1\nlibrary /opt/snapins/libportdesk.so\n"
              "snapin {8E2A7B10-5C3D-4F61-9A0B-1C2D3E4F5061}\npreload 1\n");
    EXPECT_EQ(text.substr(text.find("stream "), 15), "stream 00010203");
    std::optional<TSavedConsole> read = TSavedConsole::Parse(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->library, saved.library);
    EXPECT_TRUE(read->snapin == saved.snapin);
    EXPECT_EQ(read->preload, saved.preload);
    EXPECT_EQ(read->stream, saved.stream);
    // Lines of a newer console are passed over.
    read = TSavedConsole::Parse("comment written later\n" + text + "window 0 0 640 480\n");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->stream, saved.stream);
}

TEST(SavedConsole, ADamagedFileIsRefused) {
    const std::string guid = "{8E2A7B10-5C3D-4F61-9A0B-1C2D3E4F5061}";
    struct Case {
        const char* label;
        std::string text;
    };
    const Case cases[] = {
        {"no header", "library /x.so\nsnapin " + guid + "\nstream 00\n"},
        {"another header", "portdesk-console 2\nsnapin " + guid + "\nstream 00\n"},
        {"no class", "portdesk-console 1\nlibrary /x.so\nstream 00\n"},
        {"a class that is no GUID", "portdesk-console 1\nsnapin portdesk\nstream 00\n"},
        {"an odd number of digits", "portdesk-console 1\nsnapin " + guid + "\nstream 001\n"},
        {"a digit that is not hex", "portdesk-console 1\nsnapin " + guid + "\nstream 0g\n"},
        {"a sign inside the bytes", "portdesk-console 1\nsnapin " + guid + "\nstream +1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(TSavedConsole::Parse(c.text));
    }
    // Digits in upper case read as well.
    std::optional<TSavedConsole> upper =
        TSavedConsole::Parse("portdesk-console 1\nsnapin " + guid + "\nstream 0AfF\n");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->stream, "\x0a\xff");
    // Nothing saved at all is a stream of no bytes.
    std::optional<TSavedConsole> empty = TSavedConsole::Parse("portdesk-console 1\nsnapin " + guid);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->stream, "");
    EXPECT_FALSE(empty->preload);
}

} // namespace
} // namespace pw::host::test
