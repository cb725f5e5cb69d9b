/*
 * Holds the process's one configuration document behind a pointer that CreateConfig makes and
 * FreeConfig drops, and Config raises outside that span. LoadConfiguration picks a path, then
 * loads the file or writes an empty root to it, so CreateConfig must run first.
 */
#include "service/GatewayConfig.h"

#include "platform/files/FileIO.h"
#include "platform/text/TextCase.h"

#include <charconv>
#include <memory>

namespace pw {
namespace {

std::unique_ptr<TXmlDocument> gConfig;

} // namespace

TXmlDocument& Config() {
    if (!gConfig)
        throw Exception("The configuration document does not exist");
    return *gConfig;
}

void CreateConfig() {
    gConfig = std::make_unique<TXmlDocument>();
}

void FreeConfig() {
    gConfig.reset();
}

void LoadConfiguration(const std::vector<std::string>& args) {
    std::string path = ConfigFileName();
    // The last argument is never taken as a switch; the one after "-config" is
    // itself examined as a switch, so the last "-config" wins.
    for (size_t i = 1; i + 1 < args.size(); ++i) {
        if (SameText(args[i], "-config"))
            path = args[i + 1];
    }
    TXmlDocument& config = Config();
    if (FileExists(path)) {
        config.LoadFromFile(path);
        return;
    }
    config.SetValue("<config></config>");
    config.SaveToFile(path);
}

std::recursive_mutex& ConfigLock() {
    static std::recursive_mutex lock;
    return lock;
}

int ConfigNumber(std::string_view text, int defaultValue) {
    // The plus is dropped because from_chars does not accept one; "+-5" keeps its plus and so
    // fails. For example, "+42" gives 42 and "42x" gives the default.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Empty text, a value out of int range or trailing characters all fall back to the default.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return defaultValue;
    return value;
}

int ReadConfigNumber(TXmlElement* element, std::string_view name, int defaultValue) {
    TConfigLock lock(ConfigLock());
    return ConfigNumber(element->GetChildValue(name), defaultValue);
}

} // namespace pw
