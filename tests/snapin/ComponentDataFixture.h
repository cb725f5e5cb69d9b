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
    com::ComPtr<com::IDataObject> Query(mmc::MMC_COOKIE cookie, mmc::DATA_OBJECT_TYPES type) {
        com::ComPtr<com::IDataObject> d;
        EXPECT_EQ(data->QueryDataObject(cookie, type, d.Put()), com::S_OK);
        return d;
    }
    // GetDataHere into a new block of size bytes; the block's bytes, or the failure.
    com::HRESULT Read(com::IDataObject* d, com::CLIPFORMAT cf, size_t size, std::string& bytes,
                      com::UINT flags = com::GMEM_FIXED, com::DWORD tymed = com::TYMED_HGLOBAL) {
        com::HGLOBAL block = rt::GlobalAlloc(flags, size);
        com::FORMATETC format{cf, nullptr, com::DVASPECT_CONTENT, -1, tymed};
        com::STGMEDIUM medium{};
        medium.tymed = tymed;
        medium.hGlobal = block;
        com::HRESULT hr = d->GetDataHere(&format, &medium);
        auto* p = static_cast<const char*>(rt::GlobalLock(block));
        bytes.assign(p, rt::GlobalSize(block));
        rt::GlobalUnlock(block);
        rt::GlobalFree(block);
        return hr;
    }
    static std::string Bytes(const void* p, size_t n) {
        return std::string(static_cast<const char*>(p), n);
    }
    com::ComPtr<TRecordingComponentData> data;
    TScopeItem* root = nullptr;
};

} // namespace pw::snapin::test
