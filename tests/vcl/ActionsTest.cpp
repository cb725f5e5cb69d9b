/*
 * Tests of action links: a link attached to an action is told of each caption or enabled change,
 * and its OnChange fires with the action as sender. It passes captions on to its client only while
 * the link says the caption is linked. Execute through a link runs the action's handler, and a
 * deleted action detaches itself from the link.
 */
#include "platform/console/vcl/ActnList.h"

#include <gtest/gtest.h>

namespace pw::vcl {
namespace {

// A client that follows its action's caption while it is linked.
struct TClient : TObject {
    std::string caption;
};

class TClientLink : public TActionLink {
public:
    explicit TClientLink(TClient* client) : FClient(client) {}
    // Adds to the base check that the client still shows the action's caption, so once the
    // client's caption is set by hand it stops following.
    bool IsCaptionLinked() override {
        return TActionLink::IsCaptionLinked() && FClient->caption == CustomAction()->Caption();
    }
    void SetCaption(const std::string& caption) override {
        if (IsCaptionLinked())
            FClient->caption = caption;
    }

private:
    TClient* FClient;
};

TEST(VclAction, LinksFollowWhileLinked) {
    TAction action(nullptr);
    action.SetCaption("Start");
    TClient client;
    client.caption = "Start";
    TClientLink link(&client);
    int changes = 0;
    link.OnChange = TNotifyEvent::Lambda([&](TObject* sender) {
        EXPECT_EQ(sender, &action);
        ++changes;
    });
    link.SetAction(&action);
    EXPECT_EQ(action.ClientCount(), 1);
    action.SetCaption("Go");
    EXPECT_EQ(client.caption, "Go");
    EXPECT_EQ(changes, 1);
    client.caption = "Mine";
    action.SetCaption("Again");
    EXPECT_EQ(client.caption, "Mine");
    action.SetEnabled(false);
    // The caption "Again", which the client ignored, still raised OnChange, and so did the enabled
    // change; setting an equal value again raises nothing.
    EXPECT_EQ(changes, 3);
    action.SetEnabled(false);
    EXPECT_EQ(changes, 3);
}

TEST(VclAction, ExecuteAndLifetime) {
    auto* action = new TAction(nullptr);
    TClientLink link(nullptr);
    EXPECT_FALSE(link.Execute());
    link.SetAction(action);
    EXPECT_FALSE(link.Execute()); // no handler
    int runs = 0;
    action->SetOnExecute(TNotifyEvent::Lambda([&](TObject* sender) {
        EXPECT_EQ(sender, action);
        ++runs;
    }));
    EXPECT_TRUE(link.Execute());
    EXPECT_EQ(runs, 1);
    delete action; // the link forgets it
    EXPECT_EQ(link.Action(), nullptr);
    EXPECT_FALSE(link.Execute());

    TBasicAction basic(nullptr);
    TClientLink plain(nullptr);
    plain.SetAction(&basic);
    EXPECT_FALSE(plain.IsCaptionLinked()); // only a TCustomAction has a caption
    EXPECT_TRUE(plain.IsOnExecuteLinked());
}

} // namespace
} // namespace pw::vcl
