/*
 * Checks the console document's stream format and how it is carried: SaveConsoleDocument writes a
 * four-byte length, lowest byte first, and then the document's text, and LoadConsoleDocument reads
 * it back. Both functions are called directly over memory streams, budget-limited streams and a
 * stream that never reports counts. They are also reached through the component data's
 * IPersistStream. Each test builds a document, saves or loads it, then checks the bytes, the
 * result code and the dirty flag. A failure must leave the target document and its dirty flag as
 * they were. A text longer than kMaxConsoleDocument is refused on save just as on load. Where an
 * error box may appear, a recording host UI is installed and then reset to null.
 */
#include "snapin/ConsoleFile.h"

#include "platform/console/comserver/MemoryStream.h"
#include "platform/console/runtime/HostUi.h"
#include "snapin/SnapinConsoleComponent.h"
#include "support/RecordingHostUi.h"

#include <gtest/gtest.h>

#include <string>

namespace pw::snapin {
namespace {

using namespace pw::com;

// What a document holding "<console/>" saves as: the header, the root element and CRLF line ends,
// 57 bytes in all, so each saved stream is 61 bytes once the four-byte prefix is added.
const std::string kFreshText = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<console/>\r\n";

// Builds a stream image the way Save writes one: the text's size cut to 32 bits as four bytes,
// lowest first, then the text. For "<a/>" that is 04 00 00 00 followed by the four characters.
std::string Record(const std::string& text) {
    const auto n = static_cast<std::uint32_t>(text.size());
    std::string bytes = {static_cast<char>(n), static_cast<char>(n >> 8),
                         static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
    return bytes + text;
}

// A stream that reports success but never fills in its counts.
class TSilentStream : public TMemoryStream {
public:
    using TMemoryStream::TMemoryStream;
    // Both return S_OK without touching the count pointer, so the caller's count never reaches the
    // requested size; the tests below expect Load and Save to treat this as a short transfer
    // rather than trust the status.
    HRESULT Read(void*, ULONG, ULONG*) override { return S_OK; }
    HRESULT Write(const void*, ULONG, ULONG*) override { return S_OK; }
};

// Pairs a document with the dirty flag that Save and Load update. The flag starts true, so a Load,
// or a Save with ClearDirty set, is seen clearing it, and a failed call is seen leaving it set.
struct TConsoleDocument {
    TXmlDocument Document;
    bool Dirty = true;
    TConsoleDocument() { Document.SetValue("<console/>"); }
};

TEST(ConsoleFile, SaveWritesTheLengthAndTheText) {
    TConsoleDocument doc;
    auto* stream = new TMemoryStream;
    ComPtr<IStream> hold(stream);
    // ClearDirty is FALSE here: the text is written, but the flag is left as it was.
    ASSERT_EQ(SaveConsoleDocument(stream, doc.Document, FALSE, doc.Dirty), S_OK);
    EXPECT_TRUE(doc.Dirty) << "kept without ClearDirty";
    const std::string& bytes = stream->Bytes();
    ASSERT_EQ(bytes.size(), 61u);
    // 0x39 is 57, the length of kFreshText, stored lowest byte first, and 4 + 57 gives the 61
    // checked above.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x39\0\0\0", 4));
    EXPECT_EQ(bytes.substr(4), kFreshText);

    auto* again = new TMemoryStream;
    ComPtr<IStream> holdAgain(again);
    // The same document is saved again with ClearDirty TRUE; this second stream is the one read
    // back below.
    ASSERT_EQ(SaveConsoleDocument(again, doc.Document, TRUE, doc.Dirty), S_OK);
    EXPECT_FALSE(doc.Dirty);

    // And back: the same text, not dirty.
    TConsoleDocument loaded;
    // The loaded text must replace this text entirely rather than merge with it.
    loaded.Document.SetValue("<other a=\"1\"/>");
    // Load reads from the current position, so the stream just written is rewound first.
    ASSERT_EQ(again->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(LoadConsoleDocument(again, loaded.Document, loaded.Dirty), S_OK);
    EXPECT_FALSE(loaded.Dirty);
    EXPECT_EQ(loaded.Document.GetValue(), kFreshText);
}

TEST(ConsoleFile, ShortOrDamagedStreamsLeaveTheDocument) {
    const std::string kept = "<kept/>";
    struct TCase {
        const char* Label;
        std::string Bytes;
        ULONG MaxRead;
    };
    // The stream ends too early or carries a length Load refuses. "ends after the length" and
    // "fewer than N" hold 0 and 5 of the 10 promised text bytes. The budget case allows 8 bytes: 4
    // for the length and 4 of the text. ff ff ff ff is negative as a signed 32-bit value, and 01
    // 00 00 01 reads as 0x01000001.
    const TCase cases[] = {
        {"empty stream", "", 100},
        {"three length bytes", std::string("\x05\0\0", 3), 100},
        {"ends after the length", Record("<a/>").substr(0, 4), 100},
        {"fewer than N text bytes", Record("<console/>").substr(0, 9), 100},
        {"read budget ends inside the text", Record("<console/>"), 8},
        {"negative length", std::string("\xff\xff\xff\xff<a/>", 8), 100},
        {"huge length on a short stream", std::string("\xff\xff\xff\x7f<a/>", 8), 0xFFFFFFFF},
        {"length past the limit", std::string("\x01\x00\x00\x01<a/>", 8), 0xFFFFFFFF},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        TConsoleDocument doc;
        doc.Document.SetValue(kept);
        // The last two arguments are the read and write budgets, as ShortWritesFail uses them;
        // only the read budget matters here.
        auto* stream = new TLimitedStream(c.Bytes, c.MaxRead, 0);
        ComPtr<IStream> hold(stream);
        // Every case must fail with E_UNEXPECTED and leave both the text set above and the dirty
        // flag untouched.
        EXPECT_EQ(LoadConsoleDocument(stream, doc.Document, doc.Dirty), E_UNEXPECTED);
        EXPECT_TRUE(doc.Dirty);
        EXPECT_NE(doc.Document.GetValue().find(kept), std::string::npos);
    }

    // Counts the stream never fills in are short counts.
    TConsoleDocument doc;
    // The record's bytes are there, but the stream never reports having read any of them.
    auto* silent = new TSilentStream(Record("<a/>"));
    ComPtr<IStream> holdSilent(silent);
    EXPECT_EQ(LoadConsoleDocument(silent, doc.Document, doc.Dirty), E_UNEXPECTED);
    // Save to the same stream fails too, and Dirty stays set even though ClearDirty is TRUE.
    EXPECT_EQ(SaveConsoleDocument(silent, doc.Document, TRUE, doc.Dirty), E_UNEXPECTED);
    EXPECT_TRUE(doc.Dirty);
}

TEST(ConsoleFile, ShortWritesFail) {
    // Saving the fresh document needs 61 bytes. Budgets of 0 and 3 stop inside the length, 4 stops
    // right after it, and 60 stops one byte before the end; each must fail without clearing Dirty.
    for (ULONG budget : {0u, 3u, 4u, 60u}) {
        SCOPED_TRACE(budget);
        TConsoleDocument doc;
        auto* stream = new TLimitedStream("", 0, budget);
        ComPtr<IStream> hold(stream);
        EXPECT_EQ(SaveConsoleDocument(stream, doc.Document, TRUE, doc.Dirty), E_UNEXPECTED);
        EXPECT_TRUE(doc.Dirty);
    }
}

// One bound for both ways: what Save writes, Load takes back; one byte more is not saved.
TEST(ConsoleFile, SaveRefusesWhatLoadWouldRefuse) {
    TConsoleDocument doc;
    // Sets a document whose text grows by exactly one byte per filler character and returns that
    // text's size. The fixed part can then be measured and the total set to any size.
    auto fill = [&](size_t filler) {
        doc.Document.SetValue("<console><a>" + std::string(filler, 'x') + "</a></console>");
        return doc.Document.GetValue().size();
    };
    // With one filler the size is overhead + 1. If that size were 80, overhead would be 79, and a
    // fill of kMaxConsoleDocument - 79 would land exactly on the limit.
    const size_t overhead = fill(1) - 1;
    ASSERT_EQ(fill(kMaxConsoleDocument - overhead), kMaxConsoleDocument);
    auto* stream = new TMemoryStream;
    ComPtr<IStream> hold(stream);
    ASSERT_EQ(SaveConsoleDocument(stream, doc.Document, TRUE, doc.Dirty), S_OK);
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    TConsoleDocument loaded;
    ASSERT_EQ(LoadConsoleDocument(stream, loaded.Document, loaded.Dirty), S_OK);
    EXPECT_EQ(loaded.Document.GetValue().size(), kMaxConsoleDocument);

    // One more filler character puts the text one byte over the limit.
    ASSERT_EQ(fill(kMaxConsoleDocument - overhead + 1), kMaxConsoleDocument + 1);
    // The save above cleared the flag, so it is set again to show that the refusal leaves it set.
    doc.Dirty = true;
    auto* refused = new TMemoryStream;
    ComPtr<IStream> holdRefused(refused);
    // The refusal is thrown rather than returned, and it comes before any byte reaches the stream.
    EXPECT_THROW(SaveConsoleDocument(refused, doc.Document, TRUE, doc.Dirty), Exception);
    EXPECT_TRUE(refused->Bytes().empty()) << "nothing written";
    EXPECT_TRUE(doc.Dirty);

    // Through the boundary: an error box and an error.
    test::TRecordingHostUi ui;
    // The component data reports a raise through the host UI, so a recording one is installed to
    // count error boxes.
    rt::SetHostUi(&ui);
    ComPtr<TSnapinConsoleComponentData> data(new TSnapinConsoleComponentData());
    data->Initialize();
    data->Document()->SetValue(doc.Document.GetValue());
    // Through the component, the thrown refusal becomes E_UNEXPECTED plus one UI request, and the
    // stream stays empty.
    EXPECT_EQ(data->Save(refused, TRUE), E_UNEXPECTED);
    EXPECT_TRUE(refused->Bytes().empty());
    EXPECT_EQ(ui.Requests.size(), 1u);
    // Reset so that no later test reaches this local object.
    rt::SetHostUi(nullptr);
}

TEST(ConsoleFile, TextUpToTheFirstZeroByteAndMalformedText) {
    TConsoleDocument doc;
    // The record's length covers all 9 bytes, but only the text before the zero byte is taken.
    auto* stream = new TMemoryStream(Record(std::string("<b/>\0junk", 9)));
    ComPtr<IStream> hold(stream);
    ASSERT_EQ(LoadConsoleDocument(stream, doc.Document, doc.Dirty), S_OK);
    EXPECT_NE(doc.Document.GetValue().find("<b/>"), std::string::npos);

    // A text that does not parse raises and leaves the document whole.
    TConsoleDocument bad;
    bad.Document.SetValue("<kept><x/></kept>");
    const std::string before = bad.Document.GetValue();
    // The unclosed <a> keeps the text from parsing; the load must throw before it replaces the
    // document.
    auto* broken = new TMemoryStream(Record("<console><a></console>"));
    ComPtr<IStream> holdBroken(broken);
    EXPECT_ANY_THROW(LoadConsoleDocument(broken, bad.Document, bad.Dirty));
    EXPECT_EQ(bad.Document.GetValue(), before);
    EXPECT_TRUE(bad.Dirty);
}

TEST(ConsoleFile, ClassIdAndSizeMax) {
    const CLSID want = {
        0xE2F09B47, 0x3C81, 0x4A5D, {0xB6, 0xE3, 0x8D, 0x47, 0xC1, 0xA9, 0x05, 0xFE}};
    EXPECT_EQ(kConsoleFileClassID, want);
    EXPECT_EQ(kConsoleFileSizeMax, 8192u);
}

// --- Through the component data's IPersistStream ---

TEST(ConsoleFile, TheComponentDataCarriesItsDocumentThroughTheStream) {
    test::TRecordingHostUi ui;
    rt::SetHostUi(&ui);
    ComPtr<TSnapinConsoleComponentData> data(new TSnapinConsoleComponentData());
    data->Initialize();
    ComPtr<IPersistStream> persist;
    // Both IPersistStream and its base IPersist must be reachable through QueryInterface.
    ASSERT_EQ(data->QueryInterface(IID_IPersistStream, persist.PutVoid()), S_OK);
    ComPtr<IPersist> plain;
    EXPECT_EQ(data->QueryInterface(IID_IPersist, plain.PutVoid()), S_OK);

    CLSID classId = GUID_NULL;
    ASSERT_EQ(persist->GetClassID(&classId), S_OK);
    const CLSID want = {
        0xE2F09B47, 0x3C81, 0x4A5D, {0xB6, 0xE3, 0x8D, 0x47, 0xC1, 0xA9, 0x05, 0xFE}};
    EXPECT_EQ(classId, want);
    ULARGE_INTEGER size = 0;
    ASSERT_EQ(persist->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size, 8192u);

    // A freshly initialized component has nothing unsaved.
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    auto* saved = new TMemoryStream;
    ComPtr<IStream> holdSaved(saved);
    ASSERT_EQ(persist->Save(saved, TRUE), S_OK);
    // The fresh document saves through the component as exactly kFreshText in a record, the same
    // bytes as the direct save test.
    EXPECT_EQ(saved->Bytes(), Record(kFreshText));
    EXPECT_EQ(saved->Bytes().size(), 61u);
    EXPECT_EQ(saved->Bytes().substr(0, 4), std::string("\x39\0\0\0", 4));
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    auto* again = new TMemoryStream;
    ComPtr<IStream> holdAgain(again);
    // A save without ClearDirty succeeds too.
    EXPECT_EQ(persist->Save(again, FALSE), S_OK);
    EXPECT_EQ(persist->GetSizeMax(&size), S_OK);
    // GetSizeMax reports the same fixed value however much the document holds.
    EXPECT_EQ(size, 8192u) << "whatever the document holds";

    auto* other = new TMemoryStream(Record("<console><view a=\"1\"/></console>"));
    ComPtr<IStream> holdOther(other);
    // A good load replaces the document and leaves it not dirty; the text kept in loaded is the
    // state every failing case below must preserve.
    ASSERT_EQ(persist->Load(other), S_OK);
    const std::string loaded = data->Document()->GetValue();
    EXPECT_NE(loaded.find("<view a=\"1\"/>"), std::string::npos) << loaded;
    EXPECT_EQ(persist->IsDirty(), S_FALSE);

    struct TCase {
        const char* Label;
        std::string Bytes;
        bool ErrorBox;
    };
    // Short streams and refused lengths fail quietly with E_UNEXPECTED. Only malformed text, which
    // raises, is turned into an error box by the component.
    const TCase cases[] = {
        {"ends after the length", Record("<a/>").substr(0, 4), false},
        {"fewer than N text bytes", Record("<console/>").substr(0, 9), false},
        {"negative length", std::string("\xff\xff\xff\xff<a/>", 8), false},
        {"huge length on a short stream", std::string("\xff\xff\xff\x7f<a/>", 8), false},
        {"malformed text", Record("<console><a></console>"), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // Cleared so that each case counts only its own requests.
        ui.Requests.clear();
        auto* stream = new TMemoryStream(c.Bytes);
        ComPtr<IStream> hold(stream);
        EXPECT_EQ(persist->Load(stream), E_UNEXPECTED);
        EXPECT_EQ(data->Document()->GetValue(), loaded) << "the document as it was";
        EXPECT_EQ(ui.Requests.size(), c.ErrorBox ? 1u : 0u) << "the boundary reports a raise";
    }
    rt::SetHostUi(nullptr);
}

} // namespace
} // namespace pw::snapin
