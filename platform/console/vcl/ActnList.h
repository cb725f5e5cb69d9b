// Actions and their links: an action holds a caption, states and an execute handler that
// several clients (buttons, menu items) share; each client keeps a link that hears of the
// action's changes and tells which of the client's properties still follow the action.
#pragma once

#include "platform/console/vcl/Classes.h"

#include <string>
#include <vector>

namespace pw::vcl {

class TBasicActionLink;

class TBasicAction : public TComponent {
public:
    explicit TBasicAction(TComponent* owner) : TComponent(owner) {}
    // Detaches every link (their action becomes null).
    ~TBasicAction() override;

    const TNotifyEvent& OnExecute() const { return FOnExecute; }
    // Tells the links first (they compare with the old handler), then stores.
    void SetOnExecute(const TNotifyEvent& handler);
    // Calls OnExecute; false when none is assigned.
    virtual bool Execute();

    void RegisterChanges(TBasicActionLink* link);
    void UnRegisterChanges(TBasicActionLink* link);
    int ClientCount() const { return static_cast<int>(FClients.size()); }

protected:
    // Tells every link's change handler.
    void Change();
    std::vector<TBasicActionLink*> FClients;

private:
    TNotifyEvent FOnExecute;
};

class TCustomAction : public TBasicAction {
public:
    explicit TCustomAction(TComponent* owner) : TBasicAction(owner) {}

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& caption);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& hint);
    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int index);
    bool Visible() const { return FVisible; }
    void SetVisible(bool visible);

private:
    std::string FCaption, FHint;
    bool FEnabled = true, FVisible = true;
    int FImageIndex = -1;
};

class TAction : public TCustomAction {
public:
    using TCustomAction::TCustomAction;
};

// A client's link to an action. The derived link names its client (AssignClient from its
// own constructor) and answers which properties are linked.
class TBasicActionLink : public TObject {
public:
    TBasicActionLink() = default;
    ~TBasicActionLink() override;

    TBasicAction* Action() const { return FAction; }
    void SetAction(TBasicAction* action);
    // Executes the action; false without one.
    bool Execute(TComponent* component = nullptr);
    TNotifyEvent OnChange;

    virtual bool IsOnExecuteLinked() { return true; }
    virtual void SetOnExecute(const TNotifyEvent& handler) {}

protected:
    virtual void AssignClient(TObject* client) {}

private:
    friend class TBasicAction;
    TBasicAction* FAction = nullptr;
};

class TActionLink : public TBasicActionLink {
public:
    // Linked while the action is a TCustomAction.
    virtual bool IsCaptionLinked();
    virtual bool IsEnabledLinked();
    virtual bool IsHintLinked();
    virtual bool IsImageIndexLinked();
    virtual bool IsVisibleLinked();
    virtual void SetCaption(const std::string& caption) {}
    virtual void SetEnabled(bool enabled) {}
    virtual void SetHint(const std::string& hint) {}
    virtual void SetImageIndex(int index) {}
    virtual void SetVisible(bool visible) {}

protected:
    TCustomAction* CustomAction() const { return dynamic_cast<TCustomAction*>(Action()); }
};

} // namespace pw::vcl
