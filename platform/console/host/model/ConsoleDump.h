// The console's dumps: what a person would see of the tree, a view's rows, columns, verbs,
// control bar and images, and the console's state, each as transcript lines. It prints the
// window's snapshots (TConsoleWindow); it changes nothing but what the snap-in's display
// texts do.
#pragma once

#include "platform/console/host/model/ConsoleNamespace.h"
#include "platform/console/host/model/ConsoleTranscript.h"
#include "platform/console/host/model/ConsoleViews.h"
#include "platform/console/host/model/ConsoleWindow.h"
#include "platform/console/host/model/LeakCheck.h"

#include <string>

namespace pw::host {

class TConsoleDump {
public:
    TConsoleDump(TConsoleTranscript& transcript, TConsoleNamespace& nameSpace, TConsoleViews& views,
                 const TLeakCheck& leakCheck)
        : FTranscript(transcript), FNamespace(nameSpace), FViews(views), FWindow(nameSpace, views),
          FLeakCheck(leakCheck) {}

    void DumpTree();
    void DumpRows(int viewNumber);
    void DumpColumns(int viewNumber);
    void DumpVerbs(int viewNumber);
    void DumpToolbar(int viewNumber);
    // The scope pane's images or the view's result images; as PNG files too when pngFolder
    // is named (raises when one cannot be written).
    void DumpImages(int viewNumber, bool scope, const std::string& pngFolder);
    void DumpState();

private:
    std::string NodeLine(const TTreeItemShown& item);

    TConsoleTranscript& FTranscript;
    TConsoleNamespace& FNamespace;
    TConsoleViews& FViews;
    TConsoleWindow FWindow;
    const TLeakCheck& FLeakCheck;
};

} // namespace pw::host
