// The probe module's export file: its about information, its two class factories (the
// snap-in's also registers it with the console) and the four exports.
#include "tests/console_host/probe_snapin/ProbeSnapin.h"

#include "platform/console/comserver/ComExports.h"
#include "platform/console/comserver/ComRegistry.h"
#include "platform/console/runtime/Runtime.h"

namespace pw::probe {

using namespace pw::com;

namespace {

// The console's registry key for the snap-in, built from the snap-in's class id as a string.
// Registering and unregistering both build it here, so both name the same key.
std::string SnapinKey() {
    return "SOFTWARE\\Microsoft\\MMC\\Snapins\\" + rt::GuidToString(kProbeClass);
}

// The snap-in's factory: the COM keys, then the console's entry with the name and the
// about class.
class TProbeFactory : public TComObjectFactory {
public:
    using TComObjectFactory::TComObjectFactory;

    // When unregistering, the console's key is deleted before the base factory removes the COM
    // keys. When registering, the COM keys are written first, then the NameString and About values
    // under the console's key.
    void UpdateRegistry(bool registering) override {
        if (!registering) {
            DeleteRegKey(HKEY_LOCAL_MACHINE, SnapinKey());
            TComObjectFactory::UpdateRegistry(false);
            return;
        }
        TComObjectFactory::UpdateRegistry(true);
        CreateRegKey(HKEY_LOCAL_MACHINE, SnapinKey(), "NameString", ClassName());
        CreateRegKey(HKEY_LOCAL_MACHINE, SnapinKey(), "About", rt::GuidToString(kProbeAboutClass));
    }
};

// Registers two classes with the server: the component data under the snap-in class, and the about
// object under its own class. Only the snap-in's factory adds the console's key.
void InitializeProbeModule(TComServer& server) {
    new TProbeFactory(server, ComClass<TProbeComponentData>(), kProbeClass, "Probe",
                      "Probe snap-in of the console host tests");
    new TComObjectFactory(server, ComClass<TProbeAbout>(), kProbeAboutClass, "ProbeAbout",
                          "Probe snap-in about information");
}

// Shared by the three text getters. A null out-pointer gives E_POINTER. A failed task-memory copy
// leaves *text null and gives E_OUTOFMEMORY.
HRESULT GiveText(LPOLESTR* text, const std::u16string& value) {
    if (!text)
        return E_POINTER;
    *text = TaskString(value);
    return *text ? S_OK : E_OUTOFMEMORY;
}

} // namespace

HRESULT TProbeAbout::GetSnapinDescription(LPOLESTR* text) {
    return GiveText(text, u"Probe snap-in of the console host tests");
}

HRESULT TProbeAbout::GetProvider(LPOLESTR* text) {
    return GiveText(text, u"Portwarden tests");
}

HRESULT TProbeAbout::GetSnapinVersion(LPOLESTR* text) {
    return GiveText(text, u"1.2.3.4");
}

// The icon is loaded from this module's resource named SNAPINICON. A failed load leaves *icon null
// and returns E_FAIL.
HRESULT TProbeAbout::GetSnapinImage(HICON* icon) {
    if (!icon)
        return E_POINTER;
    *icon = rt::LoadIcon(res::ThisModule(), "SNAPINICON");
    return *icon ? S_OK : E_FAIL;
}

// Any null out-pointer fails the call before any bitmap is made. Otherwise each image is a
// one-cell strip: 16 pixels for both small states, 32 for the large one, with magenta as the mask
// colour.
HRESULT TProbeAbout::GetStaticFolderImage(HBITMAP* small, HBITMAP* smallOpen, HBITMAP* large,
                                          COLORREF* mask) {
    if (!small || !smallOpen || !large || !mask)
        return E_POINTER;
    *small = MakeStrip(1, 16);
    *smallOpen = MakeStrip(1, 16);
    *large = MakeStrip(1, 32);
    *mask = RGB(0xFF, 0, 0xFF);
    return S_OK;
}

} // namespace pw::probe

PW_COM_SERVER_EXPORTS(pw::probe::InitializeProbeModule)
