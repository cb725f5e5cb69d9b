#include "portdesk/GatewayConfigFile.h"

#include "common/DataFolder.h"
#include "platform/base/Exception.h"
#include "platform/files/FileIO.h"

#include <sys/stat.h>

#include <memory>

namespace pw::portdesk {

using namespace pw::snapin;

TGatewayConfigDocument::TFileId TGatewayConfigDocument::FileIdOf(const std::string& fileName) {
    TFileId id;
    struct stat status {};
    if (::stat(fileName.c_str(), &status) != 0)
        return id;
    id.Exists = true;
    id.Inode = status.st_ino;
    id.Size = static_cast<std::uintmax_t>(status.st_size);
    id.ModifiedNs =
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    return id;
}

// The bytes are those of the file the id names: a save by another program between the look
// and the read (a rename over the file) is looked at again, so that a stamp does not pair
// the file before with the bytes after, which would refuse this console's next save. A file
// still changing at the last look keeps that pair: the next tick sees the file changed and
// reads it again.
TGatewayConfigDocument::TStamp TGatewayConfigDocument::StampOf(const std::string& fileName) {
    constexpr int kLooks = 5;
    TStamp stamp;
    for (int look = 0; look < kLooks; ++look) {
        stamp.File = FileIdOf(fileName);
        if (!stamp.File.Exists)
            return stamp;
        stamp.Bytes = ReadWholeFile(fileName);
        if (FileIdOf(fileName) == stamp.File)
            break;
    }
    return stamp;
}

bool TGatewayConfigDocument::SameBytes(const TStamp& a, const TStamp& b) {
    return a.File.Exists == b.File.Exists && a.Bytes == b.Bytes;
}

void TGatewayConfigDocument::Open(const std::string& fileName) {
    const TStamp stamp = StampOf(fileName);
    LoadFromFile(fileName);
    FStamp = stamp;
    FSeen = stamp.File;
}

void TGatewayConfigDocument::Create(const std::string& fileName) {
    SetValue("<config></config>");
    SaveToFile(fileName);
    FStamp = StampOf(fileName);
    FSeen = FStamp.File;
}

void TGatewayConfigDocument::SaveChecked() {
    try {
        // The bytes decide: a file touched, or saved again with the same bytes, holds no
        // change of another program's to lose.
        if (!FileName().empty() && !SameBytes(StampOf(FileName()), FStamp))
            throw Exception("config.xml was changed by another program; nothing was saved. "
                            "The console shows that change as soon as none of its dialogs is "
                            "open; make yours again then.");
        SaveToFile();
    } catch (...) {
        if (FStamp.File.Exists)
            LoadFromBytes(FStamp.Bytes);
        throw;
    }
    FStamp = StampOf(FileName());
    FSeen = FStamp.File;
}

bool TGatewayConfigDocument::ChangedOnDisk() const {
    return !FileName().empty() && !(FileIdOf(FileName()) == FSeen);
}

bool TGatewayConfigDocument::Reload() {
    const TStamp stamp = StampOf(FileName());
    FSeen = stamp.File;
    if (!stamp.File.Exists)
        throw Exception("config.xml cannot be read: " + FileName() + " is gone");
    if (stamp.Bytes == FStamp.Bytes) {
        FStamp = stamp;
        return false;
    }
    // Parsed aside first: a file that does not parse changes nothing here.
    TXmlDocument parsed;
    parsed.LoadFromBytes(stamp.Bytes);
    LoadFromBytes(stamp.Bytes);
    FStamp = stamp;
    return true;
}

void OpenGatewayConfig(TSnapinManager& manager) {
    auto config = std::make_unique<TGatewayConfigDocument>();
    const std::string fileName = ConfigFileName();
    if (FileExists(fileName))
        config->Open(fileName);
    else
        config->Create(fileName);
    manager.SetConfig(std::move(config));
}

void SaveGatewayConfig(TXmlDocument& config) {
    if (auto* checked = dynamic_cast<TGatewayConfigDocument*>(&config))
        checked->SaveChecked();
    else
        config.SaveToFile();
}

} // namespace pw::portdesk
