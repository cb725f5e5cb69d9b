/*
 * Loads the probe snap-in with dlopen and drives its four exported COM entry points: registration,
 * DllCanUnloadNow counts, class factories and the objects they make. SetUp points the runtime
 * registry at a writable file in the test's temporary folder before the module is opened, resolves
 * all four symbols and stops the test if any is missing. TearDown closes the module and expects
 * dlclose to succeed. The tests check the registry values the module writes and removes, that live
 * objects, data objects and LockServer each keep the module loaded, and the about object and the
 * IPersistStream record.
 */
#include "platform/console/comserver/ComExports.h"
#include "platform/console/comserver/MemoryStream.h"
#include "platform/console/runtime/Runtime.h"
#include "support/TestEnvironment.h"
#include "tests/console_host/probe_snapin/ProbeSnapin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <string>

namespace pw::com::tests {
namespace {

using probe::kProbeAboutClass;
using probe::kProbeClass;

// The probe snap-in loaded as a console loads a module: a COM server of its own, with its
// own factories and counts, registered under its own file.
class ComServerModule : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry must be writable and redirected before the module loads, so registration
        // writes only into this test's file.
        rt::SetRegistryReadOnly(false);
        rt::SetRegistryFile(FFolder.Path() + "/registry.xml");
        // RTLD_LOCAL keeps the module's symbols out of the global namespace, so its factories and
        // counts are its own. RTLD_NOW resolves them all at load.
        FModule = dlopen(PW_PROBE_SNAPIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(FModule, nullptr) << dlerror();
        FGetClassObject = reinterpret_cast<TDllGetClassObject>(dlsym(FModule, "DllGetClassObject"));
        FCanUnloadNow = reinterpret_cast<TDllCanUnloadNow>(dlsym(FModule, "DllCanUnloadNow"));
        FRegister = reinterpret_cast<TDllRegisterServer>(dlsym(FModule, "DllRegisterServer"));
        FUnregister = reinterpret_cast<TDllUnregisterServer>(dlsym(FModule, "DllUnregisterServer"));
        ASSERT_TRUE(FGetClassObject && FCanUnloadNow && FRegister && FUnregister);
    }
    void TearDown() override {
        if (FModule) {
            EXPECT_EQ(dlclose(FModule), 0);
        }
    }

    // A failed lookup is recorded by the EXPECT and returns an empty pointer, which callers check
    // before use.
    ComPtr<IClassFactory> Factory(const CLSID& classId) {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(FGetClassObject(classId, IID_IClassFactory, factory.PutVoid()), S_OK);
        return factory;
    }
    // Returns the string value or "error" plus the return code. The stored size counts the
    // terminating zero, which is dropped, and a size of 0 gives an empty string.
    static std::string RegistryText(HKEY root, const std::string& path, const char* name) {
        HKEY key = nullptr;
        if (LONG rc = rt::RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key))
            return "error " + std::to_string(rc);
        char data[512];
        DWORD size = sizeof data;
        LONG rc =
            rt::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
        rt::RegCloseKey(key);
        return rc ? "error " + std::to_string(rc) : std::string(data, size ? size - 1 : 0);
    }

    test::TTempFolder FFolder;
    void* FModule = nullptr;
    TDllGetClassObject FGetClassObject = nullptr;
    TDllCanUnloadNow FCanUnloadNow = nullptr;
    TDllRegisterServer FRegister = nullptr;
    TDllUnregisterServer FUnregister = nullptr;
};

TEST_F(ComServerModule, RegistersUnderItsOwnFile) {
    const std::string clsid = rt::GuidToString(kProbeClass);
    const std::string snapinKey = "SOFTWARE\\Microsoft\\MMC\\Snapins\\" + clsid;
    ASSERT_EQ(FRegister(), S_OK);
    // InprocServer32 must hold the canonical path of the file that was loaded.
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32", ""),
              std::filesystem::canonical(PW_PROBE_SNAPIN).string());
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\ProgID", ""),
              "pw_probe_snapin.Probe");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, snapinKey, "NameString"), "Probe");
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, snapinKey, "About"),
              rt::GuidToString(kProbeAboutClass));
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, "CLSID\\" + rt::GuidToString(kProbeAboutClass), ""),
              "Probe snap-in about information");

    ASSERT_EQ(FUnregister(), S_OK);
    // Both the snap-in key and the CLSID key are gone after unregistering, and reading either
    // returns the same code.
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, snapinKey, "NameString"), "error 2");
    EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, "CLSID\\" + clsid, ""), "error 2");
}

TEST_F(ComServerModule, LiveObjectsAndLocksKeepItLoaded) {
    // A freshly loaded module has nothing alive, so it can unload. Each live object turns the
    // answer to S_FALSE.
    EXPECT_EQ(FCanUnloadNow(), S_OK);
    ComPtr<IClassFactory> factory = Factory(kProbeClass);
    ASSERT_TRUE(factory);
    ComPtr<mmc::IComponentData> data;
    ASSERT_EQ(factory->CreateInstance(nullptr, mmc::IID_IComponentData, data.PutVoid()), S_OK);
    EXPECT_EQ(FCanUnloadNow(), S_FALSE);

    // A data object of the module counts as well, and serves the console's formats.
    ComPtr<IDataObject> manager;
    // The data object keeps the module loaded after the component data is released.
    ASSERT_EQ(data->QueryDataObject(0, mmc::CCT_SNAPIN_MANAGER, manager.Put()), S_OK);
    data = nullptr;
    EXPECT_EQ(FCanUnloadNow(), S_FALSE);
    // GetDataHere writes the display name into the caller's 64-byte HGLOBAL as a zero-terminated
    // UTF-16 string, and ReleaseStgMedium frees it afterwards.
    FORMATETC format{rt::RegisterClipboardFormatA(mmc::CCF_DISPLAY_NAME), nullptr, DVASPECT_CONTENT,
                     -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    medium.tymed = TYMED_HGLOBAL;
    medium.hGlobal = rt::GlobalAlloc(GMEM_MOVEABLE, 64);
    ASSERT_EQ(manager->GetDataHere(&format, &medium), S_OK);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(rt::GlobalLock(medium.hGlobal))),
              u"Probe");
    rt::GlobalUnlock(medium.hGlobal);
    rt::ReleaseStgMedium(&medium);
    manager = nullptr;
    EXPECT_EQ(FCanUnloadNow(), S_OK);

    // LockServer counts like a live object until it is released with FALSE.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(FCanUnloadNow(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(FCanUnloadNow(), S_OK);
}

TEST_F(ComServerModule, AboutAndConsoleFileRecord) {
    ComPtr<IClassFactory> aboutFactory = Factory(kProbeAboutClass);
    ASSERT_TRUE(aboutFactory);
    ComPtr<mmc::ISnapinAbout> about;
    ASSERT_EQ(aboutFactory->CreateInstance(nullptr, mmc::IID_ISnapinAbout, about.PutVoid()), S_OK);
    LPOLESTR provider = nullptr;
    ASSERT_EQ(about->GetProvider(&provider), S_OK);
    EXPECT_EQ(std::u16string(provider), u"Portwarden tests");
    rt::CoTaskMemFree(provider);
    // The icon comes from the module's own resources.
    HICON icon = nullptr;
    ASSERT_EQ(about->GetSnapinImage(&icon), S_OK);
    // The icon is turned into a bitmap to measure it, and both handles are freed afterwards.
    HBITMAP picture = rt::IconToBitmap(icon);
    int width = 0, height = 0;
    EXPECT_TRUE(rt::BitmapSize(picture, &width, &height));
    EXPECT_EQ(width, 32);
    rt::DeleteObject(picture);
    rt::DestroyIcon(icon);
    about = nullptr;

    ComPtr<mmc::IComponentData> data;
    ASSERT_EQ(
        Factory(kProbeClass)->CreateInstance(nullptr, mmc::IID_IComponentData, data.PutVoid()),
        S_OK);
    ComPtr<IPersistStream> persist;
    // The component data answers for IPersistStream and for its base IPersist.
    ASSERT_EQ(data.As(&persist), S_OK);
    ComPtr<IPersist> persistBase;
    EXPECT_EQ(data.As(&persistBase), S_OK);
    // The ComPtr holds the stream's reference, while the raw pointer is kept to read Bytes. The
    // saved record is four zero bytes.
    auto* record = new TMemoryStream();
    ComPtr<IStream> holdRecord(record);
    ASSERT_EQ(persist->Save(record, TRUE), S_OK);
    EXPECT_EQ(record->Bytes(), std::string(4, '\0'));
    // Four bytes there, but the stream hands out only two.
    auto* shortRecord = new TLimitedStream(std::string("\x07\0\0\0", 4), 2, 0);
    ComPtr<IStream> holdShort(shortRecord);
    EXPECT_EQ(persist->Load(shortRecord), E_UNEXPECTED);
}

} // namespace
} // namespace pw::com::tests
