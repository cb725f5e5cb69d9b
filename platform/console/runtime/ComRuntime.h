// The process-wide component-object services: the OLE init count and the class table
// behind CoCreateInstance (the console registers its own objects here).
#pragma once

#include "platform/console/com/ComInterfaces.h"
#include "platform/console/runtime/RtApi.h"

#include <cstddef>

namespace pw::rt {

// S_OK the first time, S_FALSE when already initialised; reserved must be null (else E_INVALIDARG).
PW_RT_API com::HRESULT OleInitialize(void* reserved);
// Counts down; nothing below 0.
PW_RT_API void OleUninitialize();
PW_RT_API int OleInitCount();

// Registers factory (a reference is kept) for clsid: a cookie from 1, 0 for a null factory.
// A later registration of the same class hides the earlier one until it is revoked.
PW_RT_API com::DWORD CoRegisterClassObject(com::REFCLSID clsid, com::IClassFactory* factory);
// Releases the registration; E_INVALIDARG for an unknown cookie.
PW_RT_API com::HRESULT CoRevokeClassObject(com::DWORD cookie);
// *out := null first; REGDB_E_CLASSNOTREG for an unknown class, else the factory's
// CreateInstance(outer, iid, out).
PW_RT_API com::HRESULT CoCreateInstance(com::REFCLSID clsid, com::IUnknown* outer,
                                        com::DWORD context, com::REFIID iid, void** out);

} // namespace pw::rt
