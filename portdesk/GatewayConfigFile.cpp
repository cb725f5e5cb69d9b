#include "portdesk/GatewayConfigFile.h"

#include "common/DataFolder.h"
#include "platform/base/Exception.h"
#include "platform/files/FileIO.h"

#include <filesystem>
#include <memory>
#include <system_error>

namespace pw::snapin {

TGatewayConfigDocument::TStamp TGatewayConfigDocument::StampOf(const std::string& fileName) {
    TStamp stamp;
    std::error_code error;
    const auto size = std::filesystem::file_size(fileName, error);
    if (error)
        return stamp;
    const auto time = std::filesystem::last_write_time(fileName, error);
    if (error)
        return stamp;
    stamp.Exists = true;
    stamp.Size = size;
    stamp.ModifiedNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    stamp.Bytes = ReadWholeFile(fileName);
    return stamp;
}

void TGatewayConfigDocument::Open(const std::string& fileName) {
    const TStamp stamp = StampOf(fileName);
    LoadFromFile(fileName);
    FStamp = stamp;
}

void TGatewayConfigDocument::Create(const std::string& fileName) {
    SetValue("<config></config>");
    SaveToFile(fileName);
    FStamp = StampOf(fileName);
}

void TGatewayConfigDocument::SaveChecked() {
    try {
        if (!FileName().empty() && !(StampOf(FileName()) == FStamp))
            throw Exception("config.xml was changed by another program; nothing was saved. "
                            "Close and reopen the console to see the change.");
        SaveToFile();
    } catch (...) {
        if (FStamp.Exists)
            LoadFromBytes(FStamp.Bytes);
        throw;
    }
    FStamp = StampOf(FileName());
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

} // namespace pw::snapin
