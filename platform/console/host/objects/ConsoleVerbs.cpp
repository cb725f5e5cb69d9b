/*
 * Implements a view's IConsoleVerb. SetVerbState finds the view by number at call time, checks the
 * verb and state, and sets either the enabled or the hidden flag in the view's verbStates. It
 * writes a host line only when a flag actually changed.
 */
#include "platform/console/host/objects/ConsoleVerbs.h"

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

HRESULT TConsoleVerbs::QueryInterface(REFIID iid, void** out) {
    return QueryOne(static_cast<IConsoleVerb*>(this), iid, out);
}

HRESULT TConsoleVerbs::SetVerbState(MMC_CONSOLE_VERB verb, MMC_BUTTON_STATE state, BOOL on) {
    return Serve("IConsoleVerb.SetVerbState", [&](std::string& args) {
        args = VerbName(verb) + " state=" + std::to_string(state) + " on=" + std::to_string(on);
        // The view lookup comes before the argument checks, so a missing view gives E_UNEXPECTED
        // even for bad arguments.
        TView* view = FViews->FindView(FViewNumber);
        if (view == nullptr)
            return E_UNEXPECTED;
        // Only the verbs from MMC_VERB_OPEN to MMC_VERB_CUT are accepted. Only the ENABLED and
        // HIDDEN states are accepted, so any other state is rejected.
        if (verb < MMC_VERB_OPEN || verb > MMC_VERB_CUT || (state != ENABLED && state != HIDDEN))
            return E_INVALIDARG;
        TVerbState& verbState = view->verbStates[verb];
        // The copy taken before the change lets repeated identical calls stay silent.
        TVerbState before = verbState;
        (state == ENABLED ? verbState.enabled : verbState.hidden) = on != 0;
        if (before.enabled != verbState.enabled || before.hidden != verbState.hidden)
            FHost->Line(ViewName(FViewNumber) + " verb " + VerbName(verb) +
                        " hidden=" + std::to_string(verbState.hidden) +
                        " enabled=" + std::to_string(verbState.enabled));
        return S_OK;
    });
}

} // namespace pw::host
