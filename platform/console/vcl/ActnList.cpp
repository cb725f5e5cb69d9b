/*
 * Keeps an action and its client links in step. The action holds a list of link pointers and each
 * link holds a back-pointer to its action; RegisterChanges and UnRegisterChanges update both sides
 * together. The property setters push the new value into every TActionLink before storing it, then
 * call each link's OnChange. Destroying either side detaches it from the other, so neither keeps a
 * pointer to a destroyed object.
 */
#include "platform/console/vcl/ActnList.h"

#include <algorithm>

namespace pw::vcl {

namespace {

// Only TActionLink descendants receive property pushes; plain TBasicActionLink clients are
// skipped.
template <typename F>
void ForEachLink(const std::vector<TBasicActionLink*>& clients, F f) {
    // Over a copy: a link may leave while it is told.
    std::vector<TBasicActionLink*> copy = clients;
    for (TBasicActionLink* link : copy)
        if (auto* actionLink = dynamic_cast<TActionLink*>(link))
            f(*actionLink);
}

} // namespace

TBasicAction::~TBasicAction() {
    // Each call removes the last link and nulls that link's action, so the loop ends once the list
    // is empty.
    while (!FClients.empty())
        UnRegisterChanges(FClients.back());
}

void TBasicAction::SetOnExecute(const TNotifyEvent& handler) {
    std::vector<TBasicActionLink*> copy = FClients;
    for (TBasicActionLink* link : copy)
        link->SetOnExecute(handler);
    FOnExecute = handler;
    Change();
}

bool TBasicAction::Execute() {
    if (!FOnExecute)
        return false;
    FOnExecute(this);
    return true;
}

// There is no duplicate check here. SetAction returns early when the action is unchanged, so going
// through SetAction does not register a link twice.
void TBasicAction::RegisterChanges(TBasicActionLink* link) {
    link->FAction = this;
    FClients.push_back(link);
}

void TBasicAction::UnRegisterChanges(TBasicActionLink* link) {
    // Only the first match is removed. A link that is not in the list is left untouched, including
    // its action pointer.
    auto it = std::find(FClients.begin(), FClients.end(), link);
    if (it == FClients.end())
        return;
    FClients.erase(it);
    link->FAction = nullptr;
}

void TBasicAction::Change() {
    std::vector<TBasicActionLink*> copy = FClients;
    for (TBasicActionLink* link : copy)
        if (link->OnChange)
            link->OnChange(this);
}

void TCustomAction::SetCaption(const std::string& caption) {
    // An equal value returns early, so no link is told and no OnChange fires. Links are told
    // before FCaption changes, so a link can still read the old caption; the other setters below
    // follow the same order.
    if (caption == FCaption)
        return;
    ForEachLink(FClients, [&](TActionLink& link) { link.SetCaption(caption); });
    FCaption = caption;
    Change();
}

void TCustomAction::SetEnabled(bool enabled) {
    if (enabled == FEnabled)
        return;
    ForEachLink(FClients, [&](TActionLink& link) { link.SetEnabled(enabled); });
    FEnabled = enabled;
    Change();
}

void TCustomAction::SetHint(const std::string& hint) {
    if (hint == FHint)
        return;
    ForEachLink(FClients, [&](TActionLink& link) { link.SetHint(hint); });
    FHint = hint;
    Change();
}

void TCustomAction::SetImageIndex(int index) {
    if (index == FImageIndex)
        return;
    ForEachLink(FClients, [&](TActionLink& link) { link.SetImageIndex(index); });
    FImageIndex = index;
    Change();
}

void TCustomAction::SetVisible(bool visible) {
    if (visible == FVisible)
        return;
    ForEachLink(FClients, [&](TActionLink& link) { link.SetVisible(visible); });
    FVisible = visible;
    Change();
}

TBasicActionLink::~TBasicActionLink() {
    if (FAction != nullptr)
        FAction->UnRegisterChanges(this);
}

void TBasicActionLink::SetAction(TBasicAction* action) {
    // Unregistering from the old action nulls FAction, and RegisterChanges sets it to the new one.
    // Passing null only detaches.
    if (action == FAction)
        return;
    if (FAction != nullptr)
        FAction->UnRegisterChanges(this);
    if (action != nullptr)
        action->RegisterChanges(this);
}

bool TBasicActionLink::Execute(TComponent* component) {
    // The component argument is not used.
    return FAction != nullptr && FAction->Execute();
}

bool TActionLink::IsCaptionLinked() {
    // These checks return true whenever the action is a TCustomAction, whatever the property. A
    // plain TBasicAction, or no action at all, links nothing.
    return CustomAction() != nullptr;
}
bool TActionLink::IsEnabledLinked() {
    return CustomAction() != nullptr;
}
bool TActionLink::IsHintLinked() {
    return CustomAction() != nullptr;
}
bool TActionLink::IsImageIndexLinked() {
    return CustomAction() != nullptr;
}
bool TActionLink::IsVisibleLinked() {
    return CustomAction() != nullptr;
}

} // namespace pw::vcl
