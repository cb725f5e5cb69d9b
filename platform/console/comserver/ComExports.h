// The four functions a COM server module exports, as a loader finds them (dlsym by name),
// and the macro that defines them in the module's one export file:
//     PW_COM_SERVER_EXPORTS(InitializeModule)
// where InitializeModule(TComServer&) makes the module's factories and other globals in
// order. The module links with the version script of pw_add_com_module, so that nothing
// else leaves it.
#pragma once

#include "platform/console/comserver/ComServer.h"

namespace pw::com {

using TDllGetClassObject = HRESULT (*)(REFCLSID classId, REFIID iid, void** out);
using TDllCanUnloadNow = HRESULT (*)();
using TDllRegisterServer = HRESULT (*)();
using TDllUnregisterServer = HRESULT (*)();

} // namespace pw::com

#define PW_COM_EXPORT extern "C" [[gnu::visibility("default")]]

#define PW_COM_SERVER_EXPORTS(init)                                                                \
    PW_COM_EXPORT ::pw::com::HRESULT DllGetClassObject(::pw::com::REFCLSID classId,                \
                                                       ::pw::com::REFIID iid, void** out) {        \
        ::pw::com::ComServer().Initialize(init);                                                   \
        return ::pw::com::ComServer().GetClassObject(classId, iid, out);                           \
    }                                                                                              \
    PW_COM_EXPORT ::pw::com::HRESULT DllCanUnloadNow() {                                           \
        return ::pw::com::ComServer().CanUnloadNow();                                              \
    }                                                                                              \
    PW_COM_EXPORT ::pw::com::HRESULT DllRegisterServer() {                                         \
        ::pw::com::ComServer().Initialize(init);                                                   \
        return ::pw::com::ComServer().RegisterServer();                                            \
    }                                                                                              \
    PW_COM_EXPORT ::pw::com::HRESULT DllUnregisterServer() {                                       \
        ::pw::com::ComServer().Initialize(init);                                                   \
        return ::pw::com::ComServer().UnregisterServer();                                          \
    }
