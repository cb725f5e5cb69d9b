// The class factory of a snap-in's component data: it makes the component data for the
// console, a plain factory for the snap-in's about class, and writes and removes the
// snap-in's entries under HKLM\SOFTWARE\Microsoft\MMC besides the class's COM keys.
#pragma once

#include "platform/console/comserver/ComObjectFactory.h"

#include <string>

namespace pw::snapin {

class TMMCObjectFactory : public com::TComObjectFactory {
public:
    // Multi-instance, threading model "Both". The about factory is named className + "About"
    // with description + " Description"; the server keeps both.
    TMMCObjectFactory(com::TComServer& server, com::TComClass comClass, const com::CLSID& classId,
                      com::TComClass aboutClass, const com::CLSID& aboutClassId,
                      const std::string& className, const std::string& description,
                      const std::string& provider);

    const com::CLSID& AboutClassID() const { return FAboutClassID; }
    const std::string& Provider() const { return FProvider; }

    // Registering: the COM keys, then the snap-in key with its default value, StandAlone,
    // "Provider", "NameString" and "About". Unregistering: StandAlone, the snap-in key (both
    // ignoring failures), then the COM keys. A key or value that cannot be written raises
    // EOleError "Unable to create snapin key".
    void UpdateRegistry(bool registering) override;

    static void CreateMMCKey(const std::string& subKey, const std::string& valueName,
                             const std::string& value);
    static void DeleteMMCKey(const std::string& subKey);

private:
    std::string FProvider;
    com::CLSID FAboutClassID;
};

} // namespace pw::snapin
