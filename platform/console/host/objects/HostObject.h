// The base of the console's objects that a snap-in calls: reference counting, the console's
// list of live objects (whose references the leak check counts) and Serve, which answers an
// injected fault, traces the call and catches everything (nothing raised reaches the
// snap-in). An object that outlives the console is an orphan and answers E_UNEXPECTED.
#pragma once

#include "platform/console/host/ConsoleServices.h"
#include "platform/console/host/HostText.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace pw::host {

class THostObject {
public:
    THostObject(const THostObject&) = delete;
    THostObject& operator=(const THostObject&) = delete;

    com::ULONG RefCount() const { return FRefs; }
    void Orphan() { FHost = nullptr; }
    void DeleteOrphan() { delete this; }

protected:
    explicit THostObject(IObjectHost* host, bool tracked = true);
    virtual ~THostObject();

    com::ULONG DoAddRef() { return ++FRefs; }
    // QueryInterface's answer: object, with a reference for the caller.
    template <class T>
    static com::HRESULT Give(T* object, void** out) {
        object->AddRef();
        *out = object;
        return com::S_OK;
    }
    static bool Is(com::REFIID iid, const com::IID& wanted) { return iid == wanted; }
    // QueryInterface of an object that serves IUnknown and the one interface I.
    template <class I>
    static com::HRESULT QueryOne(I* self, com::REFIID iid, void** out) {
        if (out == nullptr)
            return com::E_POINTER;
        *out = nullptr;
        if (Is(iid, com::IID_IUnknown) || Is(iid, I::kIid))
            return Give(self, out);
        return com::E_NOINTERFACE;
    }
    // One window stands for the console's frame; nothing draws into it.
    static com::HWND MainWindow() {
        return reinterpret_cast<com::HWND>(static_cast<uintptr_t>(0x10));
    }
    com::ULONG DoRelease();
    // Runs body (which fills args for the trace) unless a fault is injected for name.
    template <class Body>
    com::HRESULT Serve(const char* name, Body&& body);

    IObjectHost* FHost; // nothing once the console is gone

private:
    com::ULONG FRefs = 1;
    bool FTracked;
};

template <class Body>
com::HRESULT THostObject::Serve(const char* name, Body&& body) {
    if (FHost == nullptr)
        return com::E_UNEXPECTED;
    try {
        if (std::optional<com::HRESULT> injected = FHost->Injected(name)) {
            FHost->Trace(name, "injected", *injected);
            return *injected;
        }
        std::string args;
        com::HRESULT hr = body(args);
        FHost->Trace(name, args, hr);
        return hr;
    } catch (const std::exception& e) {
        try {
            FHost->Line(std::string("error ") + Quote(std::string(name) + ": " + e.what()));
        } catch (...) {
        }
        return com::E_UNEXPECTED;
    } catch (...) {
        return com::E_UNEXPECTED;
    }
}

} // namespace pw::host
