// The fixture of the tests of the component data and its data objects: a recording component
// data, made and initialised, with its root item "Root"; data objects it hands out and the
// bytes they write. The host's default message boxes are taken before and after each test.
#pragma once

#include "platform/console/runtime/Runtime.h"
#include "snapin/SnapinComponentData.h"
#include "tests/snapin/SnapinTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw::snapin::test {

inline std::vector<std::string> TakeUiCalls() {
    return rt::TakeDefaultHostUiCalls();
}

class SnapinFramework : public ::testing::Test {
protected:
    void SetUp() override {
        data = test::MakeRecordingData();
        root = data->SnapinData()->ScopeItem();
        root->SetText("Root");
        TakeUiCalls();
    }
    void TearDown() override {
        data->Destroy();
        data->FreeSnapinData();
        data.Reset();
        TakeUiCalls();
    }
    ComPtr<IDataObject> Query(MMC_COOKIE cookie, DATA_OBJECT_TYPES type) {
        ComPtr<IDataObject> d;
        EXPECT_EQ(data->QueryDataObject(cookie, type, d.Put()), S_OK);
        return d;
    }
    // GetDataHere into a new block of size bytes; the block's bytes, or the failure.
    HRESULT Read(IDataObject* d, CLIPFORMAT cf, size_t size, std::string& bytes,
                 UINT flags = GMEM_FIXED, DWORD tymed = TYMED_HGLOBAL) {
        HGLOBAL block = rt::GlobalAlloc(flags, size);
        FORMATETC format{cf, nullptr, DVASPECT_CONTENT, -1, tymed};
        STGMEDIUM medium{};
        medium.tymed = tymed;
        medium.hGlobal = block;
        HRESULT hr = d->GetDataHere(&format, &medium);
        auto* p = static_cast<const char*>(rt::GlobalLock(block));
        bytes.assign(p, rt::GlobalSize(block));
        rt::GlobalUnlock(block);
        rt::GlobalFree(block);
        return hr;
    }
    static std::string Bytes(const void* p, size_t n) {
        return std::string(static_cast<const char*>(p), n);
    }
    ComPtr<TRecordingComponentData> data;
    TScopeItem* root = nullptr;
};

} // namespace pw::snapin::test
