// Property dialogs built at run time from one dialog element of the dialog definitions
// (DIALOGDEFINITIONS): a tabbed property sheet or a single-page popup with headers, labels,
// fields named after their definition and side buttons, laid out with fixed measures, then
// handed to a property-sheet manager with the validators the definition names.
#pragma once

#include "common/XmlTools.h"
#include "platform/console/ui/Forms.h"
#include "platform/console/ui/StdCtrls.h"
#include "snapin/PropertySheet.h"

#include <memory>
#include <string>
#include <string_view>

namespace pw::snapin {

class TSnapinManager;

class TSnapinDialog : public vcl::TComponent {
public:
    explicit TSnapinDialog(vcl::TComponent* owner) : vcl::TComponent(owner) {}
    // The manager first (it restores the controls' events), then the form.
    ~TSnapinDialog() override;

    // Builds the dialog whose id equals dialogId without case; nothing when there is none.
    // A field name the class library refuses raises its component-name error.
    void Build(TSnapinManager* snapinManager, std::string_view dialogId);
    // The wrapper of the control with exactly this name; null when none or nothing was built.
    TPropertySheetControl* ControlByName(std::string_view name) const;

    TXmlElement* Element() const { return FElement; }
    vcl::TForm* Form() const { return FForm.get(); }
    TPropertySheetManager* Manager() const { return FManager.get(); }
    TSnapinManager* SnapinManager() const { return FSnapinManager; }

    // The translation of the element's text key, else its caption child's text, on one
    // line: CR, LF and TAB as blanks, runs of blanks as one, trimmed.
    std::string GetText(TXmlElement* element) const;

private:
    // The running layout rectangle of one container.
    struct TArea {
        int Left, Top, Right, Bottom;
    };

    vcl::TButton* BuildPropertySheet();
    void BuildPopup();
    vcl::TButton* AddFrameButton(vcl::TWinControl& parent, const char* key, const char* text,
                                 int left, int top);
    void CreateChildren(vcl::TWinControl& container, TXmlElement* element, TArea& area);
    void CreateHeader(vcl::TWinControl& container, TXmlElement* element, TArea& area);
    void CreateControl(vcl::TControl& field, vcl::TWinControl& container, TXmlElement* element,
                       TArea& area);
    void AssignValidators(TXmlElement* element);
    void OkClick(vcl::TObject* sender);
    void CancelClick(vcl::TObject* sender);
    void HelpClick(vcl::TObject* sender) {}

    TXmlElement* FElement = nullptr;
    std::unique_ptr<vcl::TForm> FForm;
    std::unique_ptr<TPropertySheetManager> FManager;
    TSnapinManager* FSnapinManager = nullptr;
    vcl::TButton* FApplyButton = nullptr;
};

} // namespace pw::snapin
