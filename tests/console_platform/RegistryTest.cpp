/*
 * Tests for the console runtime's file-backed registry through the Win32-style Reg* calls. Each
 * test gets a fresh temporary folder, points SetRegistryFile at registry.xml inside it and turns
 * read-only mode off. TearDown then uses RegistryOpenKeyCount to check that every key opened was
 * closed, so each open or create must be paired with RegCloseKey. The helpers wrap create, set and
 * query: they return an error code or text on failure and close the key on every path. The tests
 * cover path parsing, case-insensitive names that keep their first spelling, HKEY_CLASSES_ROOT as
 * a view of HKLM\SOFTWARE\Classes, value sizes, deletion, reloading, damaged files, read-only mode
 * and two processes writing concurrently.
 */
#include "platform/console/runtime/Registry.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace pw::rt {

using namespace pw::com;
namespace {

// A fresh registry file for each test.
class RtRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegistryReadOnly(false);
        // The file need not exist yet; the first write creates it in this test's own folder.
        SetRegistryFile(FilePath());
    }
    void TearDown() override {
        // Turned off here as well, so a test that fails while read-only still leaves writes
        // allowed.
        SetRegistryReadOnly(false);
        EXPECT_EQ(RegistryOpenKeyCount(), 0u) << "a test left a key open";
    }

    std::string FilePath() const { return FFolder.Path() + "/registry.xml"; }

    static LONG SetString(HKEY key, const char* name, const std::string& value) {
        // The size counts the terminating NUL, so "abcd" is stored as 5 bytes, as QuerySizes
        // checks.
        return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>(value.size() + 1));
    }
    // The value's text, or the error code as text.
    static std::string QueryString(HKEY root, const char* path, const char* name) {
        HKEY key = nullptr;
        // Any nonzero code is a failure and comes back as its number, for example "error 2" for a
        // missing key or value.
        if (LONG rc = RegOpenKeyExA(root, path, 0, KEY_READ, &key))
            return "error " + std::to_string(rc);
        // A value longer than 256 bytes fails with ERROR_MORE_DATA and shows up as an error code.
        char buffer[256];
        DWORD size = sizeof buffer;
        DWORD type = 0;
        LONG rc =
            RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
        if (rc)
            return "error " + std::to_string(rc);
        // The value must be REG_SZ and end in its stored NUL. For example, "abcd" comes back with
        // size 5 and buffer[4] set to NUL, giving "abcd", and an empty string comes back with size
        // 1.
        if (type != REG_SZ || size == 0 || buffer[size - 1] != '\0')
            return "malformed";
        return std::string(buffer, size - 1);
    }
    static LONG Create(HKEY root, const char* path, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        // The key is closed at once on success, so callers see only the code; disposition may be
        // nullptr.
        LONG rc = RegCreateKeyExA(root, path, 0, "", REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                                  nullptr, &key, disposition);
        if (rc == ERROR_SUCCESS)
            RegCloseKey(key);
        return rc;
    }
    static LONG CreateWithValue(HKEY root, const char* path, const char* name,
                                const std::string& value) {
        HKEY key = nullptr;
        LONG rc = RegCreateKeyExA(root, path, 0, "", REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                                  nullptr, &key, nullptr);
        // When the create fails there is no key to close.
        if (rc)
            return rc;
        rc = SetString(key, name, value);
        // Closed whether or not the set succeeded, so a failed set still leaves no key open.
        RegCloseKey(key);
        return rc;
    }

    test::TTempFolder FFolder;
};

TEST_F(RtRegistry, NestedCreateMakesMissingParents) {
    DWORD disposition = 0;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\MMC\\Snapins\\{X}", &disposition),
              ERROR_SUCCESS);
    // The first create makes the key, along with all of its missing parents.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\MMC\\Snapins\\{X}", &disposition),
              ERROR_SUCCESS);
    // The same path again opens the key that is already there.
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    HKEY key = nullptr;
    // An intermediate parent now exists and opens on its own.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\MMC", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RtRegistry, ValuesAndTheDefaultValue) {
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\StandAlone"), ERROR_SUCCESS);
    // The key exists but its default value, named "", was never set, so the query gives 2
    // (ERROR_FILE_NOT_FOUND).
    EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\StandAlone", ""), "error 2")
        << "never set";
    ASSERT_EQ(CreateWithValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\StandAlone", "", ""),
              ERROR_SUCCESS);
    EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\StandAlone", ""), "")
        << "present but empty";
    // A null name also means the default value.
    EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\StandAlone", nullptr), "");

    ASSERT_EQ(CreateWithValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", "Provider", "Orbelund"),
              ERROR_SUCCESS);
    EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", "Provider"), "Orbelund");
    // "PROVIDER" matches "Provider" and replaces its data instead of adding a second value.
    ASSERT_EQ(CreateWithValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", "PROVIDER", "Other"),
              ERROR_SUCCESS);
    EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", "provider"), "Other")
        << "one value, any case";
    EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\A", "Missing"), "error 2");
}

TEST_F(RtRegistry, QuerySizes) {
    ASSERT_EQ(CreateWithValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", "Name", "abcd"), ERROR_SUCCESS);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD size = 0;
    // Null data with a size pointer asks only for the size.
    EXPECT_EQ(RegQueryValueExA(key, "Name", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 5u) << "the NUL is stored";
    char small[3];
    size = sizeof small;
    // A 3-byte buffer for 5 bytes fails, and size still reports the 5 bytes needed.
    EXPECT_EQ(
        RegQueryValueExA(key, "Name", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
        ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);
    RegCloseKey(key);
}

TEST_F(RtRegistry, NamesWithoutCaseKeepTheFirstSpelling) {
    ASSERT_EQ(CreateWithValue(HKEY_CLASSES_ROOT, "CLSID\\{AbC}", "", "first"), ERROR_SUCCESS);
    // The differently cased HKLM path walks the keys that already exist (Classes, CLSID and {AbC})
    // and adds only InprocServer32 under them.
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "software\\classes\\clsid\\{ABC}\\InprocServer32"),
              ERROR_SUCCESS);
    EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\CLASSES\\CLSID\\{abc}", ""), "first")
        << "HKCR is HKLM\\SOFTWARE\\Classes";
    // The dump gives each key under the path by its HKLM path in the spelling first used, each
    // followed by its values indented, with @ standing for the default value.
    std::vector<std::string> dump = RegistryDump(HKEY_CLASSES_ROOT, "clsid");
    std::vector<std::string> want = {
        "HKLM\\SOFTWARE\\Classes\\CLSID",
        "HKLM\\SOFTWARE\\Classes\\CLSID\\{AbC}",
        "  @ = \"first\"",
        "HKLM\\SOFTWARE\\Classes\\CLSID\\{AbC}\\InprocServer32",
    };
    EXPECT_EQ(dump, want);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &key), ERROR_SUCCESS);
    char name[64];
    DWORD size = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "{AbC}");
    // The returned size is the name's length without the NUL: 5 for {AbC}.
    EXPECT_EQ(size, 5u);
    size = sizeof name;
    // CLSID has only one subkey, so index 1 is past the end.
    EXPECT_EQ(RegEnumKeyExA(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(RtRegistry, DeleteKeys) {
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\D\\Child"), ERROR_SUCCESS);
    struct Case {
        const char* label;
        const char* path;
        LONG want;
    };
    // The cases run in order and depend on one another. D fails while Child exists, Child is
    // removed through a path in other case, deleting it again finds nothing, and D can then go as
    // a leaf.
    const Case cases[] = {
        {"has a subkey", "SOFTWARE\\D", ERROR_ACCESS_DENIED},
        {"leaf", "SOFTWARE\\d\\CHILD", ERROR_SUCCESS},
        {"already gone", "SOFTWARE\\D\\Child", ERROR_FILE_NOT_FOUND},
        {"parent now a leaf", "SOFTWARE\\D", ERROR_SUCCESS},
        {"missing parent", "SOFTWARE\\Nothing\\Here", ERROR_FILE_NOT_FOUND},
        {"empty component", "SOFTWARE\\\\D", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, c.path), c.want);
    }
    // D is gone altogether, so even its default value reports a missing key.
    EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\D", ""), "error 2");
}

TEST_F(RtRegistry, BadPathsAndHandles) {
    // A trailing backslash leaves an empty last component, and a leading one leaves an empty first
    // component.
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\"), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, "\\SOFTWARE"), ERROR_INVALID_PARAMETER);
    int onStack = 0;
    // An address the registry never handed out as a key.
    HKEY bogus = reinterpret_cast<HKEY>(&onStack);
    EXPECT_EQ(SetString(bogus, "x", "y"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
}

TEST_F(RtRegistry, PersistsAcrossReload) {
    // A high byte plus XML-special characters and quotes, to check they survive being written to
    // and read back from the file.
    ASSERT_EQ(CreateWithValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\P", "Text", "caf\xE9 <&> \"q\""),
              ERROR_SUCCESS);
    // Another file and back: the cache is dropped and the file read again.
    SetRegistryFile(FFolder.Path() + "/other.xml");
    // The other file has no such key, which shows the earlier tree was dropped.
    EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\P", "Text"), "error 2");
    SetRegistryFile(FilePath());
    EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\P", "Text"), "caf\xE9 <&> \"q\"");
}

TEST_F(RtRegistry, DamagedFileReported) {
    std::ofstream(FilePath()) << "<registry><key name=";
    // The truncated XML fails to parse; 1009 is ERROR_BADDB.
    EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, "SOFTWARE", ""), "error 1009");
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\X"), ERROR_BADDB)
        << "a write never replaces a damaged file";
    EXPECT_EQ(test::ReadFile(FilePath()), "<registry><key name=");
}

TEST_F(RtRegistry, DamagedHexDataIsADamagedFile) {
    HKEY key = nullptr;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bin"), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bin", 0, KEY_WRITE, &key),
              ERROR_SUCCESS);
    // Written as REG_BINARY, this lands in the file as the lowercase hex text ff0f0f with type
    // attribute "3", as the next two checks show.
    const BYTE bytes[] = {0xFF, 0x0F, 0x0F};
    const DWORD kBinary = 3; // REG_BINARY: kept as hexadecimal digits
    ASSERT_EQ(RegSetValueExA(key, "Data", 0, kBinary, bytes, sizeof bytes), ERROR_SUCCESS);
    RegCloseKey(key);
    const std::string written = test::ReadFile(FilePath());
    ASSERT_NE(written.find(">ff0f0f<"), std::string::npos) << written;

    ASSERT_NE(written.find("type=\"3\""), std::string::npos) << written;
    struct Case {
        const char* hex;
        const char* type;
        LONG want;
    };
    // Each case edits either the hex text or the type in the written file. Only hex digits in
    // pairs, in any case, and a plain decimal type that fits are read. Spaces, signs, a 0x prefix,
    // a non-hex digit, an odd digit count or a type above 4294967295 make the file damaged, so the
    // open gives ERROR_BADDB.
    const Case cases[] = {
        {"FF0f0F", "3", ERROR_SUCCESS}, {"-1+f f", "3", ERROR_BADDB},
        {" fff0f", "3", ERROR_BADDB},   {"0xff0f", "3", ERROR_BADDB},
        {"ff0f0g", "3", ERROR_BADDB},   {"ff0f0", "3", ERROR_BADDB},
        {"ff0f0f", "+3", ERROR_BADDB},  {"ff0f0f", " 3", ERROR_BADDB},
        {"ff0f0f", "-3", ERROR_BADDB},  {"ff0f0f", "4294967299", ERROR_BADDB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hex) + " type " + c.type);
        std::string text = written;
        // The +1 skips the '>' and the 6 replaces the six digits ff0f0f.
        text.replace(text.find(">ff0f0f<") + 1, 6, c.hex);
        // The +6 skips past type=" so only the digit 3 is replaced.
        text.replace(text.find("type=\"3\"") + 6, 1, c.type);
        std::ofstream(FilePath(), std::ios::trunc) << text;
        // Setting the same path again drops what is held and reads the edited file.
        SetRegistryFile(FilePath()); // read the file again
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Bin", 0, KEY_READ, &key), c.want);
        // A failed open left no key to close.
        if (c.want != ERROR_SUCCESS)
            continue;
        BYTE got[8] = {};
        DWORD size = sizeof got, type = 0;
        EXPECT_EQ(RegQueryValueExA(key, "Data", nullptr, &type, got, &size), ERROR_SUCCESS);
        RegCloseKey(key);
        // Even the mixed-case "FF0f0F" reads back as the same three bytes.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(got), size), "\xFF\x0F\x0F");
    }
}

TEST_F(RtRegistry, ReadOnlyRefusesEveryWrite) {
    ASSERT_EQ(CreateWithValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\R", "V", "1"), ERROR_SUCCESS);
    HKEY key = nullptr;
    // This key was opened before read-only mode began; writes through it are refused only while
    // the mode is on.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\R", 0, KEY_READ, &key), ERROR_SUCCESS);
    SetRegistryReadOnly(true);
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\R\\New"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetString(key, "V", "2"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\R"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(QueryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\R", "V"), "1") << "reads still work";
    SetRegistryReadOnly(false);
    EXPECT_EQ(SetString(key, "V", "2"), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(RtRegistry, WriteToAnUnwritableFolderFails) {
    // The parent folder does not exist, so the file cannot be written and the create reports
    // ERROR_ACCESS_DENIED.
    SetRegistryFile(FFolder.Path() + "/missing-folder/registry.xml");
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\W"), ERROR_ACCESS_DENIED);
}

// Two processes writing at once lose nothing: each write re-reads the file under its lock.
TEST_F(RtRegistry, TwoProcessesLoseNoValue) {
    constexpr int kWriters = 2;
    constexpr int kValuesEach = 100;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race"), ERROR_SUCCESS);
    pid_t children[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        // Each child writes 100 values named w<writer>_<index>, using the name as the value, and
        // counts any failing open or set.
        children[w] = fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) {
            HKEY key = nullptr;
            int failures =
                RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", 0, KEY_WRITE, &key) ? 1 : 0;
            for (int i = 0; i < kValuesEach; ++i) {
                std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
                failures += SetString(key, name.c_str(), name) ? 1 : 0;
            }
            // _exit ends the child without running its exit handlers, so only its status reaches
            // the parent, 1 on any failure.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // After both children finish, every one of the 200 values must read back as its own name.
    int missing = 0;
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kValuesEach; ++i) {
            std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
            missing +=
                QueryString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Race", name.c_str()) == name ? 0 : 1;
        }
    EXPECT_EQ(missing, 0);
}

} // namespace
} // namespace pw::rt
