// What a person does to the snap-in through a view: context menus and their commands, the
// verbs (delete, rename, refresh, properties with their property-change handles, copy and
// paste through the console's clipboard), dragging rows onto a scope item, the control
// bar's buttons and context help. The menu last shown is what a command runs from, until
// the selection changes.
#pragma once

#include "platform/console/host/ConsoleServices.h"
#include "platform/console/host/MenuEntry.h"
#include "platform/console/host/model/CallQueue.h"
#include "platform/console/host/model/ConsoleNamespace.h"
#include "platform/console/host/model/ConsoleTranscript.h"
#include "platform/console/host/model/ConsoleViews.h"

#include <optional>
#include <string>
#include <vector>

namespace pw::host {

class TConsoleActions final : public IPropertyChanges {
public:
    TConsoleActions(TConsoleTranscript& transcript, TCallQueue& calls, IObjectHost& host,
                    TConsoleNamespace& nameSpace, TConsoleViews& views)
        : FTranscript(transcript), FCalls(calls), FHost(host), FNamespace(nameSpace),
          FViews(views) {}
    TConsoleActions(const TConsoleActions&) = delete;
    TConsoleActions& operator=(const TConsoleActions&) = delete;

    // The context menu of a scope item, or of the view's selection; a following RunCommand
    // runs from it.
    const std::vector<TMenuEntry>& ContextMenu(int viewNumber, std::optional<mmc::HSCOPEITEM> item);
    void DumpMenu(int viewNumber, std::optional<mmc::HSCOPEITEM> item);
    // By id, or by caption (with "+" or "!" for the new or the task point); raises for an
    // item the menu lacks (naming what it holds) or one that is disabled. The answer is the
    // snap-in's (as the buttons' below): a command that failed says so.
    com::HRESULT RunCommand(int viewNumber, std::optional<com::LONG> id,
                            const std::string& caption);
    void RunVerb(int viewNumber, mmc::MMC_CONSOLE_VERB verb, const std::string& newName);
    void Drag(int viewNumber, const std::vector<int>& rows, mmc::HSCOPEITEM target);
    com::HRESULT ClickButton(int viewNumber, int commandId);
    com::HRESULT ClickMenuButton(int viewNumber, int commandId);
    void ContextHelp(int viewNumber);

    // The menu last shown no longer holds.
    void ForgetMenu() { FLastMenu.clear(); }
    // Forgets the menu and the clipboard (the snap-in goes).
    void Forget();
    // The property-change handles the snap-in never freed; forgets them all.
    size_t TakeLiveNotifyHandles();

    // IPropertyChanges
    com::HRESULT NodeManagerNotify(com::LONG_PTR handle, com::LPARAM param) override;

private:
    std::vector<TMenuEntry> BuildMenu(TView& view, std::optional<mmc::HSCOPEITEM> item);
    std::vector<TMenuEntry> BuildMenuFor(TView* view, com::IDataObject* viewData,
                                         com::IDataObject* scopeData);

    TConsoleTranscript& FTranscript;
    TCallQueue& FCalls;
    IObjectHost& FHost;
    TConsoleNamespace& FNamespace;
    TConsoleViews& FViews;
    std::vector<TMenuEntry> FLastMenu;
    com::ComPtr<com::IDataObject> FClipboard;
    int FClipboardView = -1;
    std::vector<com::HGLOBAL> FNotifyHandles;
};

} // namespace pw::host
