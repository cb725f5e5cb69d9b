// The module's own activation context (made from its manifest resource #1) around the
// console's dialogs, with the activation-context entry points bound at run time: where one
// of them is missing, the objects do nothing and the dialogs run in the host's context.
// Activations nest: they end on their thread in the reverse order of their start.
#pragma once

#include "platform/console/actctx/ActCtx.h"
#include "platform/console/ui/Controls.h"
#include "platform/console/vcl/Classes.h"

namespace pw::snapin {

// Binds the entry points of the system (the module's initialisation), or of api (tests: a
// fake, or a table with gaps for an old system).
void LoadActivationFunctions();
void LoadActivationFunctions(const vcl::ActCtxApi& api);
// The module's finalisation: the theme functions are let go.
void UnloadActivationFunctions();
// Every entry point but AddRefActCtx is bound.
bool ActivationFunctionsAvailable();

class TEasyContextActivation : public vcl::TObject {
public:
    // Makes the context when the entry points are there; failing to is no error.
    TEasyContextActivation();
    // Deactivates, then releases the context.
    ~TEasyContextActivation();

    bool Created() const { return FCreated; }
    vcl::HANDLE Handle() const { return FHandle; }
    const vcl::ACTCTXA& ActCtx() const { return FActCtx; }
    vcl::ULONG_PTR Cookie() const { return FCookie; }
    bool Active() const { return FActive; }

    // Activates (only with a context) or deactivates; nothing when already so.
    void SetActive(bool value);

    // Makes the window of every windowed control below control, the deepest first (not
    // control's own), so that all of them are made inside the active context.
    static void AllocateChildHandles(vcl::TWinControl& control);

private:
    bool FCreated = false;
    vcl::HANDLE FHandle = nullptr;
    vcl::ACTCTXA FActCtx{};
    vcl::ULONG_PTR FCookie = 0;
    bool FActive = false;
};

} // namespace pw::snapin
