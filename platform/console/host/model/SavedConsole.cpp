/*
 * Writes a saved console as a header line followed by library, snapin, preload and stream lines,
 * and reads that text back. Text and Parse mirror each other: the snap-in class travels in the
 * runtime's GUID string form and the stream bytes as lower-case hex. Read and Write add the file
 * access, Write replacing the file atomically.
 */
#include "platform/console/host/model/SavedConsole.h"

#include "platform/console/host/HostError.h"
#include "platform/console/runtime/Runtime.h"
#include "platform/files/FileIO.h"
#include "platform/text/HexDigits.h"

#include <sstream>

namespace pw::host {

using namespace pw::com;

namespace rt = pw::rt;

namespace {

constexpr const char* kConsoleFileHeader = "portdesk-console 1";

// Two digits per byte, high nibble first, e.g. byte 0xA5 gives "a5"; an empty input gives an empty
// string.
std::string HexBytes(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::optional<std::string> BytesFromHex(std::string_view hex) {
    // An odd digit count cannot form whole bytes, so it fails up front, which also keeps hex[i +
    // 1] within range in the loop.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = HexDigitValue(static_cast<unsigned char>(hex[i]));
        int low = HexDigitValue(static_cast<unsigned char>(hex[i + 1]));
        if (high < 0 || low < 0)
            return std::nullopt;
        // Each pair makes one byte, e.g. "7f" gives 7 * 16 + 15 = 127.
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
}

} // namespace

std::string TSavedConsole::Text() const {
    return std::string(kConsoleFileHeader) + "\nlibrary " + library + "\nsnapin " +
           rt::GuidToString(snapin) + "\npreload " + std::to_string(preload) + "\nstream " +
           HexBytes(stream) + "\n";
}

std::optional<TSavedConsole> TSavedConsole::Parse(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string line, library, snapin, stream;
    bool preload = false, headerSeen = false;
    // The header may stand on any line, a key that comes again overwrites its earlier value, and
    // lines with unknown keys are passed over.
    while (std::getline(in, line)) {
        if (line == kConsoleFileHeader) {
            headerSeen = true;
            continue;
        }
        size_t space = line.find(' ');
        std::string key = line.substr(0, space);
        // A line without a space becomes a key with an empty value.
        std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        // preload is true only for the exact value "1"; anything else reads as false.
        if (key == "library")
            library = value;
        else if (key == "snapin")
            snapin = value;
        else if (key == "preload")
            preload = value == "1";
        else if (key == "stream")
            stream = value;
    }
    CLSID clsid;
    // A missing stream line leaves stream empty, which decodes to zero bytes, so the file still
    // parses.
    std::optional<std::string> bytes = BytesFromHex(stream);
    // Fails when no header line was seen, the snapin value is no GUID, or the stream hex is
    // malformed.
    if (!headerSeen || rt::StringToGuid(snapin, &clsid) != S_OK || !bytes)
        return std::nullopt;
    return TSavedConsole{library, clsid, preload, *bytes};
}

TSavedConsole TSavedConsole::Read(const std::string& file) {
    std::optional<TSavedConsole> parsed = Parse(ReadWholeFile(file));
    if (!parsed)
        throw EHostError(file + " is no console file");
    return *parsed;
}

void TSavedConsole::Write(const std::string& file) const {
    WriteFileAtomic(file, Text());
}

} // namespace pw::host
