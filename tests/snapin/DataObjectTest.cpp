// The data objects of the component data: the node types by cookie and type, the other
// clipboard formats byte for byte, refused media, comparison and foreign objects.
#include "snapin/DataObject.h"

#include "platform/console/runtime/Runtime.h"
#include "platform/text/TextCase.h"
#include "platform/text/Utf16.h"
#include "tests/snapin/ComponentDataFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pw::snapin {

using namespace pw::com;
using namespace pw::mmc;
namespace {

using test::TakeUiCalls;

using SnapinDataObject = test::SnapinFramework;

// Each case queries a data object for a cookie and type and reads both node-type formats. Cookie 0
// gives the root node type whatever the type asked for, a scope item's cookie gives the scope type
// and a row's gives the result type. The scope item asked for as CCT_SNAPIN_MANAGER has no node
// type, so the binary read fails with E_POINTER and the text read with E_FAIL.
TEST_F(SnapinDataObject, NodeTypesByCookieAndType) {
    const TClipboardFormats& cf = ClipboardFormats();
    const TNodeTypes& nt = NodeTypes();
    TScopeItem* item = root->ScopeItems()->Add();
    TResultItem* row = item->ResultItems()->Add();
    struct Case {
        const char* label;
        MMC_COOKIE cookie;
        DATA_OBJECT_TYPES type;
        const GUID* want; // null: no node type
    };
    const Case cases[] = {
        {"root as scope", 0, CCT_SCOPE, &nt.RootNodeType},
        {"root of any type", 0, CCT_SNAPIN_MANAGER, &nt.RootNodeType},
        {"scope item", item->Handle(), CCT_SCOPE, &nt.ScopeNodeType},
        {"row", row->Handle(), CCT_RESULT, &nt.ResultNodeType},
        {"snap-in manager", item->Handle(), CCT_SNAPIN_MANAGER, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        ComPtr<IDataObject> d = Query(k.cookie, k.type);
        std::string bytes;
        std::string text;
        // 16 bytes is the size of a GUID.
        HRESULT hr = Read(d.Get(), cf.NodeType, 16, bytes);
        // 78 bytes holds the braced GUID string in UTF-16: 38 characters plus the NUL are 39 code
        // units, and 39 × 2 = 78.
        HRESULT hrText = Read(d.Get(), cf.SzNodeType, 78, text);
        if (k.want == nullptr) {
            EXPECT_EQ(hr, E_POINTER);
            EXPECT_EQ(hrText, E_FAIL);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(bytes, Bytes(k.want, 16));
        ASSERT_EQ(hrText, S_OK);
        // The expected text is the GUID's string form, upper-cased and then widened to UTF-16, so
        // a lower-case hex digit in the served text would fail the comparison.
        std::u16string want = ToUtf16(UpperCaseAnsi(rt::GuidToString(*k.want)));
        EXPECT_EQ(text, Bytes(want.c_str(), 78)) << "38 characters and the NUL";
    }
}

// A row's data object serves the display name, class id, preloads and internal record byte for
// byte. Unserved formats, a wrong medium and a too-small block are then refused, and the direct
// GetData call is checked on its own.
TEST_F(SnapinDataObject, TheOtherFormatsByteForByte) {
    const TClipboardFormats& cf = ClipboardFormats();
    TScopeItem* item = root->ScopeItems()->Add();
    TResultItem* row = item->ResultItems()->Add();
    ComPtr<IDataObject> d = Query(row->Handle(), CCT_RESULT);
    std::string bytes;
    // 10 bytes is "Root" in UTF-16 with its NUL: 5 code units × 2.
    ASSERT_EQ(Read(d.Get(), cf.DisplayName, 10, bytes), S_OK);
    EXPECT_EQ(bytes, Bytes(u"Root", 10)) << "the root's text for any item";
    ASSERT_EQ(Read(d.Get(), cf.SnapinClassId, 16, bytes), S_OK);
    EXPECT_EQ(bytes, Bytes(&GUID_NULL, 16));
    ASSERT_EQ(Read(d.Get(), cf.SnapinPreloads, 4, bytes), S_OK);
    EXPECT_EQ(bytes, std::string("\xFF\xFF\xFF\xFF", 4));
    // The record is copied out with memcpy rather than read through a cast, so the check does not
    // depend on the string buffer's alignment.
    ASSERT_EQ(Read(d.Get(), cf.SnapinInternal, sizeof(SnapinInternalRecord), bytes), S_OK);
    SnapinInternalRecord record{};
    std::memcpy(&record, bytes.data(), sizeof record);
    EXPECT_EQ(record.DataType, CCT_RESULT);
    EXPECT_EQ(record.Cookie, row->Handle());
    EXPECT_EQ(record.ComponentData, data->Handle());
    EXPECT_EQ(record.Component, 0) << "no view";

    // Unserved and wrong requests.
    EXPECT_EQ(Read(d.Get(), cf.MultiSelectSnapins, 16, bytes), DV_E_FORMATETC);
    EXPECT_EQ(TakeUiCalls(), (std::vector<std::string>{"beep 4294967295"}));
    // The same served format is refused as the wrong medium when a stream is asked for.
    EXPECT_EQ(Read(d.Get(), cf.NodeType, 16, bytes, GMEM_FIXED, TYMED_ISTREAM), DV_E_TYMED);
    // A 4-byte block cannot hold the 10 bytes of the name, so this read fails with
    // STG_E_MEDIUMFULL. With GMEM_MOVEABLE, even a 2-byte block is grown and receives all 10
    // bytes.
    EXPECT_EQ(Read(d.Get(), cf.DisplayName, 4, bytes), STG_E_MEDIUMFULL);
    ASSERT_EQ(Read(d.Get(), cf.DisplayName, 2, bytes, GMEM_MOVEABLE), S_OK);
    EXPECT_EQ(bytes, Bytes(u"Root", 10)) << "a moveable block grows";

    // GetData with a fresh medium declines the node type with S_FALSE and allocates nothing. It
    // does serve the multi-select object types in a new block, which the caller then owns and
    // frees.
    FORMATETC format{cf.NodeType, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    EXPECT_EQ(d->GetData(&format, &medium), S_FALSE);
    EXPECT_EQ(medium.hGlobal, nullptr);
    format.cfFormat = cf.ObjectTypesInMultiSelect;
    ASSERT_EQ(d->GetData(&format, &medium), S_OK);
    // 20 bytes is the 4-byte count plus one 16-byte GUID for the single result node type.
    ASSERT_EQ(rt::GlobalSize(medium.hGlobal), 20u);
    auto* types = static_cast<const SMMCObjectTypes*>(rt::GlobalLock(medium.hGlobal));
    EXPECT_EQ(types->count, 1u);
    EXPECT_EQ(types->guid[0], NodeTypes().ResultNodeType);
    rt::GlobalUnlock(medium.hGlobal);
    rt::ReleaseStgMedium(&medium);
    EXPECT_EQ(d->QueryGetData(&format), E_NOTIMPL);
    // formats starts non-null, so the check after the call shows that EnumFormatEtc clears it even
    // though it returns E_NOTIMPL.
    IEnumFORMATETC* formats = reinterpret_cast<IEnumFORMATETC*>(1);
    EXPECT_EQ(d->EnumFormatEtc(1, &formats), E_NOTIMPL);
    EXPECT_EQ(formats, nullptr);
    EXPECT_EQ(d->DUnadvise(1), OLE_E_ADVISENOTSUPPORTED);
}

// The block to write into is the caller's: without one, every served format answers an
// error and no block is made.
TEST_F(SnapinDataObject, AMediumWithoutABlockIsRefused) {
    const TClipboardFormats& cf = ClipboardFormats();
    ComPtr<IDataObject> d = Query(root->ScopeItems()->Add()->Handle(), CCT_SCOPE);
    // The live block count is taken once before the loop, so a block left behind by any of the six
    // refused requests makes a later check fail.
    const size_t blocks = rt::GlobalLiveCount();
    for (CLIPFORMAT format : {cf.NodeType, cf.SnapinClassId, cf.SzNodeType, cf.DisplayName,
                              cf.SnapinInternal, cf.SnapinPreloads}) {
        SCOPED_TRACE(format);
        FORMATETC request{format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        // The medium names TYMED_HGLOBAL but holds no block, which is what the data object refuses
        // with E_INVALIDARG.
        medium.tymed = TYMED_HGLOBAL;
        EXPECT_EQ(d->GetDataHere(&request, &medium), E_INVALIDARG);
        EXPECT_EQ(medium.hGlobal, nullptr);
        EXPECT_EQ(rt::GlobalLiveCount(), blocks) << "nothing allocated";
    }
}

// Two data objects for the same cookie and type compare equal, while one that differs only in type
// does not. A null second object answers S_FALSE rather than an error, and DataObjectToObject maps
// a data object back to its scope item.
TEST_F(SnapinDataObject, CompareAndForeignObjects) {
    TScopeItem* item = root->ScopeItems()->Add();
    ComPtr<IDataObject> a = Query(item->Handle(), CCT_SCOPE);
    ComPtr<IDataObject> b = Query(item->Handle(), CCT_SCOPE);
    ComPtr<IDataObject> c = Query(item->Handle(), CCT_RESULT);
    EXPECT_EQ(data->CompareObjects(a.Get(), b.Get()), S_OK);
    EXPECT_EQ(data->CompareObjects(a.Get(), c.Get()), S_FALSE);
    EXPECT_EQ(data->CompareObjects(a.Get(), nullptr), S_FALSE);
    EXPECT_EQ(FetchInternalRecord(nullptr), nullptr);
    EXPECT_EQ(data->DataObjectToObject(a.Get()), item);
    // Counting blocks around a second lookup shows that the internal record fetched to resolve the
    // object is released within the call.
    size_t blocks = rt::GlobalLiveCount();
    data->DataObjectToObject(a.Get());
    EXPECT_EQ(rt::GlobalLiveCount(), blocks) << "the record's block is freed";
}

} // namespace
} // namespace pw::snapin
