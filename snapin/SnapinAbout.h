// The about information the console asks for when a snap-in is added: description,
// provider and version from the module's version resource, the snap-in's icon and the root's
// images. Abstract: a deriving class makes the snap-in data it reads them from.
#pragma once

#include "snapin/DataObject.h"
#include "snapin/SnapinData.h"

#include <string>

namespace pw::snapin {

class TSnapinAbout : public com::TComImplements<com::TComObject, mmc::ISnapinAbout>,
                     public TObject {
public:
    com::HRESULT GetSnapinDescription(com::LPOLESTR* text) override;
    com::HRESULT GetProvider(com::LPOLESTR* text) override;
    com::HRESULT GetSnapinVersion(com::LPOLESTR* text) override;
    com::HRESULT GetSnapinImage(com::HICON* icon) override;
    com::HRESULT GetStaticFolderImage(com::HBITMAP* small, com::HBITMAP* smallOpen,
                                      com::HBITMAP* large, com::COLORREF* mask) override;

    TSnapinData* SnapinData() const { return FSnapinData; }

protected:
    TSnapinAbout() = default;
    ~TSnapinAbout() override = default;
    // The about object's own snap-in data (not owned here: the derived class keeps it).
    virtual TSnapinData* CreateSnapinData() = 0;
    TSnapinData* EnsureSnapinData();

private:
    // One of the version texts as task memory for the console.
    com::HRESULT VersionText(com::LPOLESTR* text, std::string (TSnapinData::*getter)() const);

    TSnapinData* FSnapinData = nullptr;
};

} // namespace pw::snapin
