// The snap-in's part of a saved console file: its console document as a length (32-bit,
// little-endian) followed by that many single-byte characters. Loading is guarded: a
// negative length, a length beyond kMaxConsoleDocument or a short stream fails with
// E_UNEXPECTED before anything large is allocated, and a text that does not parse raises
// while the document keeps what it held. Callers put these inside the COM boundary.
#pragma once

#include "common/XmlTools.h"
#include "platform/console/com/ComInterfaces.h"

#include <cstddef>

namespace pw::snapin {

// The class id a component data reports for its console file.
extern const com::CLSID kConsoleFileClassID;
// What GetSizeMax reports, whatever the document holds.
constexpr com::ULARGE_INTEGER kConsoleFileSizeMax = 8192;
constexpr std::size_t kMaxConsoleDocument = 16 * 1024 * 1024;
constexpr std::size_t kConsoleFileReadChunk = 64 * 1024;

// S_OK with the document replaced and dirty cleared; E_UNEXPECTED when the stream is short or
// the length is out of range (nothing changed). Raises the parser's error for a text that does
// not parse (nothing changed).
com::HRESULT LoadConsoleDocument(com::IStream* stream, TXmlDocument& document, bool& dirty);
// S_OK when both the length and the text were written in full (dirty cleared when clearDirty
// is non-zero); E_UNEXPECTED otherwise, the stream then holding what was written. A document
// longer than kMaxConsoleDocument, which could not be loaded again, raises before anything
// is written.
com::HRESULT SaveConsoleDocument(com::IStream* stream, const TXmlDocument& document,
                                 com::BOOL clearDirty, bool& dirty);

} // namespace pw::snapin
