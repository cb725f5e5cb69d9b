/*
 * Binds the activation-context and theme entry points into module-wide state, and wraps one
 * activation context in each TEasyContextActivation. LoadActivationFunctions copies a table of
 * entry points and sets gAvailable only when every checked entry is present. The constructor tests
 * that flag, so with any entry missing no context is made and SetActive does nothing.
 * UnloadActivationFunctions clears only the theme entries; the context entries stay bound.
 */
#include "snapin/EasyActivationContext.h"

#include "platform/console/runtime/System.h"

#include <string>

namespace pw::snapin {

namespace {

// GetModuleFileNameA's buffer: longer paths come back cut, and then no context is made.
constexpr size_t kMaxPath = 260;

vcl::ActCtxApi gApi{};
bool gAvailable = false;

const char kModuleAnchor = 0; // an address inside this module

// AddRefActCtx is not checked. The theme functions are required along with the context functions.
bool EveryRequiredEntryPoint(const vcl::ActCtxApi& api) {
    return api.ActivateActCtx && api.CreateActCtxA && api.CreateActCtxW && api.DeactivateActCtx &&
           api.GetCurrentActCtx && api.ReleaseActCtx && api.ZombifyActCtx && api.OpenThemeData &&
           api.CloseThemeData && api.DrawThemeBackground && api.DrawThemeParentBackground &&
           api.IsThemeBackgroundPartiallyTransparent && api.IsThemeActive && api.IsAppThemed;
}

} // namespace

void LoadActivationFunctions() {
    LoadActivationFunctions(vcl::SystemActCtxApi());
}

void LoadActivationFunctions(const vcl::ActCtxApi& api) {
    gApi = api;
    gAvailable = EveryRequiredEntryPoint(gApi);
}

void UnloadActivationFunctions() {
    gApi.OpenThemeData = nullptr;
    gApi.CloseThemeData = nullptr;
    gApi.DrawThemeBackground = nullptr;
    gApi.DrawThemeParentBackground = nullptr;
    gApi.IsThemeBackgroundPartiallyTransparent = nullptr;
    gApi.IsThemeActive = nullptr;
    gApi.IsAppThemed = nullptr;
}

bool ActivationFunctionsAvailable() {
    return gAvailable;
}

TEasyContextActivation::TEasyContextActivation() {
    if (!gAvailable)
        return;
    // The path is cut to kMaxPath - 1 characters, so a 300-character path keeps only its first
    // 259.
    std::string path = rt::ModuleFileName(&kModuleAnchor).substr(0, kMaxPath - 1);
    FActCtx.cbSize = sizeof(FActCtx);
    FActCtx.dwFlags = vcl::ACTCTX_FLAG_RESOURCE_NAME_VALID;
    FActCtx.lpSource = path.c_str();
    FActCtx.lpResourceName = vcl::MakeIntResourceA(1);
    FHandle = gApi.CreateActCtxA(&FActCtx);
    FActCtx.lpSource = nullptr; // needed only while the context is made
    // After a failed CreateActCtxA, FCreated stays false: SetActive(true) then does nothing and
    // the destructor releases nothing.
    if (FHandle == vcl::INVALID_HANDLE_VALUE) {
        FHandle = nullptr;
        return;
    }
    FCreated = true;
}

TEasyContextActivation::~TEasyContextActivation() {
    // Deactivation comes before release, so an object destroyed while still active ends its
    // activation first.
    SetActive(false);
    if (FCreated)
        gApi.ReleaseActCtx(FHandle);
}

void TEasyContextActivation::SetActive(bool value) {
    // A repeated call with the same value does nothing, so one object never activates twice.
    if (value == FActive)
        return;
    if (value) {
        if (!FCreated)
            return;
        // The cookie from ActivateActCtx is the value DeactivateActCtx needs later.
        gApi.ActivateActCtx(FHandle, &FCookie);
        FActive = true;
        return;
    }
    if (FCreated)
        gApi.DeactivateActCtx(0, FCookie);
    FActive = false;
}

// Each child recurses before its own HandleNeeded, so the deepest windows are made first. Controls
// that are not windowed are skipped.
void TEasyContextActivation::AllocateChildHandles(vcl::TWinControl& control) {
    for (int i = 0; i < control.ControlCount(); ++i) {
        auto* child = dynamic_cast<vcl::TWinControl*>(control.Controls(i));
        if (!child)
            continue;
        AllocateChildHandles(*child);
        child->HandleNeeded();
    }
}

} // namespace pw::snapin
