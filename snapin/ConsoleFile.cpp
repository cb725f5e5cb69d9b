#include "snapin/ConsoleFile.h"

#include "platform/base/Exception.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace pw::snapin {

using namespace pw::com;

const CLSID kConsoleFileClassID = {
    0xE2F09B47, 0x3C81, 0x4A5D, {0xB6, 0xE3, 0x8D, 0x47, 0xC1, 0xA9, 0x05, 0xFE}};

namespace {

// Reads exactly size bytes into text in chunks, so that a stream shorter than a large length
// fails before that length is allocated; false when the stream ends first. Only the count the
// stream reports is judged.
bool ReadExactly(IStream* stream, std::size_t size, std::string& text) {
    text.clear();
    while (text.size() < size) {
        const std::size_t chunk = std::min(kConsoleFileReadChunk, size - text.size());
        const std::size_t at = text.size();
        text.resize(at + chunk);
        ULONG read = 0;
        stream->Read(text.data() + at, static_cast<ULONG>(chunk), &read);
        if (read != chunk)
            return false;
    }
    return true;
}

} // namespace

HRESULT LoadConsoleDocument(IStream* stream, TXmlDocument& document, bool& dirty) {
    unsigned char lengthBytes[4] = {};
    ULONG read = 0;
    stream->Read(lengthBytes, sizeof lengthBytes, &read);
    if (read != sizeof lengthBytes)
        return E_UNEXPECTED;
    const std::uint32_t raw = lengthBytes[0] | lengthBytes[1] << 8 | lengthBytes[2] << 16 |
                              static_cast<std::uint32_t>(lengthBytes[3]) << 24;
    const auto length = static_cast<std::int32_t>(raw);
    if (length < 0 || static_cast<std::size_t>(length) > kMaxConsoleDocument)
        return E_UNEXPECTED;
    std::string text;
    if (!ReadExactly(stream, static_cast<std::size_t>(length), text))
        return E_UNEXPECTED;
    text.resize(std::strlen(text.c_str()));
    // Parse aside first: a text that does not parse must leave the document as it was.
    TXmlDocument trial;
    trial.SetValue(text);
    document.SetValue(text);
    dirty = false;
    return S_OK;
}

HRESULT SaveConsoleDocument(IStream* stream, const TXmlDocument& document, BOOL clearDirty,
                            bool& dirty) {
    const std::string text = document.GetValue();
    // What could not be opened again is not saved.
    if (text.size() > kMaxConsoleDocument)
        throw Exception(
            "The console document is too large to be saved: " + std::to_string(text.size()) +
            " bytes, at most " + std::to_string(kMaxConsoleDocument) + ".");
    const auto length = static_cast<std::uint32_t>(text.size());
    const unsigned char lengthBytes[4] = {
        static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    ULONG written = 0;
    stream->Write(lengthBytes, sizeof lengthBytes, &written);
    if (written != sizeof lengthBytes)
        return E_UNEXPECTED;
    written = 0;
    stream->Write(text.data(), length, &written);
    if (written != length)
        return E_UNEXPECTED;
    if (clearDirty != 0)
        dirty = false;
    return S_OK;
}

} // namespace pw::snapin
