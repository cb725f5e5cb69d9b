/*
 * Builds a dialog form at run time from the dialog element with a given id in the manager's dialog
 * document, either as a single-page popup or as a property sheet with one page per tab.
 * CreateChildren walks the element tree recursively and creates headers and controls. It shares
 * one running TArea whose Top moves down as each item is placed. Once the controls exist, the
 * property-sheet manager is attached and AssignValidators walks the same tree again. It finds each
 * wrapper by the type+id name that CreateControl gave its control. OK applies changes through the
 * manager and then closes the form with a modal result.
 */
#include "snapin/SnapinDialog.h"

#include "platform/console/ui/ComCtrls.h"
#include "platform/console/ui/ExtCtrls.h"
#include "platform/console/ui/SysUtils.h"
#include "platform/text/TextCase.h"
#include "snapin/DlgSupport.h"
#include "snapin/SnapinNodes.h"

#include <charconv>
#include <optional>

namespace pw::snapin {
namespace {

// Buttons are 75 by 25, and side buttons sit 85 apart, which is one button width plus a 10-pixel
// gap. A header is 58 high and its icon 48 square.
constexpr int kButtonWidth = 75, kButtonHeight = 25;
constexpr int kHeaderImageSize = 48, kHeaderHeight = 58;
constexpr int kSideButtonStep = 85;
// The bullet that a password edit shows (code 149 of the ANSI code page).
constexpr char kPasswordChar = '\x95';

// width "N%" scales current by N/100 (halves to even; N no integer: 100); a plain integer
// is the width; other text keeps current.
int WidthFromAttribute(const std::string& value, int current) {
    if (!value.empty() && value.back() == '%') {
        const int percent =
            vcl::StrToIntDef(std::string_view(value).substr(0, value.size() - 1), 100);
        // For "50%" of 300 this gives 150. "33%" of 225 gives 74.25, which rounds to 74. "x%"
        // reads as 100% and keeps 225.
        return vcl::RoundHalfEven(static_cast<double>(current) * percent / 100.0);
    }
    // A plain "120" gives 120, and "auto" keeps current.
    return vcl::StrToIntDef(value, current);
}

} // namespace

TSnapinDialog::~TSnapinDialog() {
    FManager.reset();
    FForm.reset();
}

TPropertySheetControl* TSnapinDialog::ControlByName(std::string_view name) const {
    return FManager ? FManager->FindByName(name) : nullptr;
}

std::string TSnapinDialog::GetText(TXmlElement* element) const {
    // An empty translation counts as none, so the caption child's text is used instead.
    std::string text = FSnapinManager->Translate(TSnapinManager::GetTextKey(element), "");
    if (text.empty())
        text = element->GetChildValue("caption");
    std::string normal;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
        // A blank is kept only when the last kept character is not a blank, so "a\r\n b" becomes
        // "a b". One leading or trailing blank can remain, and Trim removes it.
        if (c == ' ' && !normal.empty() && normal.back() == ' ')
            continue;
        normal += c;
    }
    return vcl::Trim(normal);
}

void TSnapinDialog::Build(TSnapinManager* snapinManager, std::string_view dialogId) {
    FSnapinManager = snapinManager;
    // When no dialog matches, FForm and FManager stay null, so Form() and ControlByName both
    // return null.
    FElement = snapinManager->Dialogs()->Root()->FindChildWithAttribute("id", dialogId, "dialog");
    if (!FElement)
        return;
    FForm = std::make_unique<vcl::TForm>(nullptr);
    ApplyDialogFont(*FForm);
    FManager = std::make_unique<TPropertySheetManager>(FForm.get(), snapinManager);
    // Only a type of "popup", in any case, builds a popup. Any other type, or none, builds a
    // property sheet, and only that path sets FApplyButton.
    if (SameText(FElement->GetAttribute("type"), "popup"))
        BuildPopup();
    else
        FApplyButton = BuildPropertySheet();
    // Attach runs after every control exists and receives the Apply button, which is null for a
    // popup.
    FManager->Attach(FForm.get(), FApplyButton);
    // Validators come last because they find each wrapper through the manager, by the type+id name
    // that CreateControl set.
    AssignValidators(FElement);
    FForm->SetCaption(GetText(FElement));
}

vcl::TButton* TSnapinDialog::AddFrameButton(vcl::TWinControl& parent, const char* key,
                                            const char* text, int left, int top) {
    // The parent both owns and shows the button, and the caption is the translation of key, or
    // text when there is none.
    auto* button = new vcl::TButton(&parent);
    button->SetParent(&parent);
    button->SetBounds(left, top, kButtonWidth, kButtonHeight);
    button->SetCaption(FSnapinManager->Translate(key, text));
    return button;
}

vcl::TButton* TSnapinDialog::BuildPropertySheet() {
    vcl::TForm& form = *FForm;
    form.SetCaption(GetText(FElement));
    form.BorderStyle = vcl::TFormBorderStyle::bsDialog;
    form.SetBounds(form.Left(), form.Top(), 390, 440);
    form.Position = vcl::TPosition::poScreenCenter;

    auto* pages = new vcl::TPageControl(&form);
    pages->SetParent(&form);
    // The page control keeps a 10-pixel margin on three sides and leaves 55 at the bottom for the
    // button row.
    pages->SetBounds(10, 10, form.ClientWidth() - 20, form.ClientHeight() - 55);

    // The buttons sit 35 above the bottom, which leaves 10 below their 25 height. OK, Cancel and
    // Apply end 170, 90 and 10 from the right edge, 5 apart.
    const int top = form.ClientHeight() - 35;
    if (FElement->HasChild("help"))
        AddFrameButton(form, "dialogs.buttonHelp", "&Help", 10, top)->OnClick =
            vcl::TNotifyEvent(this, &TSnapinDialog::HelpClick);
    vcl::TButton* ok =
        AddFrameButton(form, "dialogs.buttonOK", "&OK", form.ClientWidth() - 245, top);
    ok->Default = true;
    ok->OnClick = vcl::TNotifyEvent(this, &TSnapinDialog::OkClick);
    AddFrameButton(form, "dialogs.buttonCancel", "&Cancel", form.ClientWidth() - 165, top)
        ->OnClick = vcl::TNotifyEvent(this, &TSnapinDialog::CancelClick);
    vcl::TButton* apply =
        AddFrameButton(form, "dialogs.buttonApply", "&Apply", form.ClientWidth() - 85, top);

    // Only "tab" children become pages. Each page lays out its children in a fresh area inset 10
    // on every side.
    for (TXmlElement* tab : ElementsOf(FElement)) {
        if (!tab->NameIs("tab"))
            continue;
        auto* sheet = new vcl::TTabSheet(pages);
        sheet->SetPageControl(pages);
        sheet->SetCaption(GetText(tab));
        TArea area{10, 10, sheet->ClientWidth() - 10, sheet->ClientHeight() - 10};
        CreateChildren(*sheet, tab, area);
    }
    // No click handler is set on Apply here; Build stores the button and passes it to Attach.
    return apply;
}

void TSnapinDialog::BuildPopup() {
    vcl::TForm& form = *FForm;
    form.SetCaption(GetText(FElement));
    form.BorderStyle = vcl::TFormBorderStyle::bsDialog;
    form.SetBounds(form.Left(), form.Top(), 390, 440);
    form.Position = vcl::TPosition::poScreenCenter;
    form.SetColor(vcl::TColor::clWindow);

    // The bottom 54 of the client area is kept for the button panel.
    TArea area{10, 10, form.ClientWidth() - 12, form.ClientHeight() - 54};
    CreateChildren(form, FElement, area);
    // The form is resized to its content. If the last field ends at 200, area.Top is 210 and the
    // client height is 264, and the panel takes the last 45 of that.
    form.SetClientHeight(area.Top + 54);

    auto* panel = new vcl::TPanel(&form);
    panel->SetParent(&form);
    panel->SetBounds(0, form.ClientHeight() - 45, form.ClientWidth(), 45);
    panel->BorderStyle = vcl::TPanelBorderStyle::bsNone;
    panel->BevelInner = vcl::TBevelCut::bvNone;
    panel->BevelOuter = vcl::TBevelCut::bvNone;
    panel->SetColor(vcl::TColor::clBtnFace);
    // The panel shows its own button-face colour against the form's window colour.
    panel->ParentBackground = false;

    // OK and Cancel both sit 10 below the panel's top. Cancel ends 10 from the right edge, and OK
    // ends 10 to the left of Cancel.
    vcl::TButton* ok = AddFrameButton(*panel, "dialogs.buttonOK", "&OK", panel->Width() - 170, 10);
    ok->Default = true;
    ok->OnClick = vcl::TNotifyEvent(this, &TSnapinDialog::OkClick);
    AddFrameButton(*panel, "dialogs.buttonCancel", "&Cancel", panel->Width() - 85, ok->Top())
        ->OnClick = vcl::TNotifyEvent(this, &TSnapinDialog::CancelClick);
}

void TSnapinDialog::CreateChildren(vcl::TWinControl& container, TXmlElement* element, TArea& area) {
    for (TXmlElement* child : ElementsOf(element)) {
        if (child->NameIs("header")) {
            CreateHeader(container, child, area);
            continue;
        }
        if (!child->NameIs("control"))
            continue;
        // The type attribute names the class to create. An unknown class gives null, and the
        // element's children then go into the same container.
        vcl::TControl* field = vcl::CreateControlByClass(child->GetAttribute("type"), &container);
        if (field)
            CreateControl(*field, container, child, area);
        // Nested elements go inside the new control when it is windowed and not a button,
        // otherwise into the current container; either way the same area keeps running. Elements
        // named "button" are skipped here because CreateControl has already made them.
        auto* inner = dynamic_cast<vcl::TWinControl*>(field);
        const bool holdsChildren = inner && !dynamic_cast<vcl::TButtonControl*>(field);
        CreateChildren(holdsChildren ? *inner : container, child, area);
    }
}

void TSnapinDialog::CreateHeader(vcl::TWinControl& container, TXmlElement* element, TArea& area) {
    // The 48-square icon sits at the area's top-left corner. The word-wrapped label starts 10 to
    // its right, takes the rest of the width and is a fixed 58 high.
    auto* image = new vcl::TImage(&container);
    image->SetParent(&container);
    image->SetBounds(area.Left, area.Top, kHeaderImageSize, kHeaderImageSize);
    image->Transparent = true;
    FSnapinManager->Icons().DrawResourceIcon(*image, element->GetAttribute("icon"));

    auto* label = new vcl::TLabel(&container);
    label->SetParent(&container);
    label->SetAutoSize(false);
    label->WordWrap = true;
    label->SetBounds(area.Left + kHeaderImageSize + 10, area.Top,
                     area.Right - area.Left - kHeaderImageSize - 10, kHeaderHeight);
    label->SetCaption(GetText(element));

    area.Top += kHeaderHeight;
    // Only on the popup form do later fields move in under the label text, so with Left 10 they
    // start at 68. On a tab sheet they keep the icon's left edge.
    if (&container == FForm.get())
        area.Left = label->Left();
}

void TSnapinDialog::CreateControl(vcl::TControl& field, vcl::TWinControl& container,
                                  TXmlElement* element, TArea& area) {
    field.SetParent(&container);
    // The field starts at the full area width and keeps its own default height.
    field.SetBounds(area.Left, area.Top, area.Right - area.Left, field.Height());
    // AssignValidators and ControlByName look fields up by this type+id name.
    field.SetName(element->GetAttribute("type") + element->GetAttribute("id"));

    auto* memo = dynamic_cast<vcl::TMemo*>(&field);
    // Button controls show the text as their own caption and get no label and no side buttons.
    if (auto* button = dynamic_cast<vcl::TButtonControl*>(&field)) {
        button->SetCaption(GetText(element));
    } else {
        if (element->HasChild("caption")) {
            auto* label = new vcl::TLabel(&container);
            label->SetParent(&container);
            label->SetLeft(area.Left);
            label->SetTop(area.Top);
            label->SetCaption(GetText(element));
            label->SetFocusControl(dynamic_cast<vcl::TWinControl*>(&field));
            // With where="left", the field moves right of the label by the label width plus 8 and
            // shrinks by the same amount. For example, a 60-wide label in a 350-wide area leaves a
            // 282-wide field at Left+68. Otherwise the field moves below the label, 2 apart.
            if (SameText(element->FindChild("caption")->GetAttribute("where"), "left")) {
                field.SetBounds(label->Left() + label->Width() + 8, label->Top() - 2,
                                (area.Right - area.Left) - (label->Width() + 8), field.Height());
            } else {
                field.SetTop(label->Top() + label->Height() + 2);
            }
        }
        const int buttons = element->CountChildren("button");
        // A memo gets no side buttons. Each button takes 85 from the field's width: a 350-wide
        // field with two buttons shrinks to 180, and the buttons start 190 and 275 right of the
        // field's left edge, centred on its height.
        if (buttons > 0 && !memo) {
            field.SetWidth(field.Width() - kSideButtonStep * buttons);
            int i = 0;
            for (TXmlElement* buttonElement : ElementsOf(element)) {
                if (!buttonElement->NameIs("button"))
                    continue;
                auto* button = new vcl::TButton(&container);
                button->SetParent(&container);
                button->SetBounds(field.Left() + field.Width() + 10 + kSideButtonStep * i,
                                  field.Top() + (field.Height() - kButtonHeight) / 2 - 2,
                                  kButtonWidth, kButtonHeight);
                button->SetCaption(GetText(buttonElement));
                button->SetName(buttonElement->GetAttribute("type") +
                                buttonElement->GetAttribute("id"));
                ++i;
            }
        }
    }

    auto* edit = dynamic_cast<vcl::TEdit*>(&field);
    // The height, width and size changes below come after the side buttons are placed and do not
    // move them.
    if (element->HasAttribute("height")) {
        const int height = vcl::StrToIntDef(element->GetAttribute("height"), 0);
        // A positive height is used as it is. Zero, a negative value or an unreadable value
        // stretches the field down to the area bottom less that amount: Bottom 370, height -40 and
        // Top 100 give 230.
        field.SetHeight(height > 0 ? height : area.Bottom + height - field.Top());
    }
    if (element->HasAttribute("width"))
        field.SetWidth(WidthFromAttribute(element->GetAttribute("width"), field.Width()));
    // For edits, size sets the width from the height and overrides width. Height 21 with size 10
    // gives 140, and an unreadable size counts as 30.
    if (edit && element->HasAttribute("size"))
        field.SetWidth(field.Height() * 2 * vcl::StrToIntDef(element->GetAttribute("size"), 30) /
                       3);
    if (edit && SameText(element->GetAttribute("subtype"), "password"))
        edit->PasswordChar = kPasswordChar;

    // Each edit, combo box and memo starts empty.
    if (edit)
        edit->SetText("");
    if (auto* combo = dynamic_cast<vcl::TComboBox*>(&field))
        combo->SetText("");
    if (memo)
        memo->Lines().Clear();

    // The next field starts 10 below this field's final bottom, wherever the label moved it.
    area.Top = field.Top() + field.Height() + 10;
}

namespace {

// A bound of a field of numbers: the attribute's whole number, none when it holds none.
std::optional<long long> NumberBound(TXmlElement* element, const char* attribute) {
    // from_chars accepts a leading minus but no plus sign or blanks. "12a", an empty string and a
    // value beyond long long all give no bound.
    const std::string text = element->GetAttribute(attribute);
    long long value = 0;
    const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || at != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

// The validators, and for an edit of subtype "number" the range of valuemin and valuemax;
// a field that refuses is named by its label.
void TSnapinDialog::AssignValidators(TXmlElement* element) {
    // Walks every element from the dialog down, tabs included. A name with no wrapper gets
    // nothing.
    const bool validated = element->HasAttribute("validators");
    const bool number = SameText(element->GetAttribute("type"), "edit") &&
                        SameText(element->GetAttribute("subtype"), "number");
    if (validated || number) {
        const std::string name = element->GetAttribute("type") + element->GetAttribute("id");
        if (TPropertySheetControl* wrapper = FManager->FindByName(name)) {
            if (validated)
                wrapper->ValidatorNames = element->GetAttribute("validators");
            if (number)
                wrapper->NumberRange = TPropertySheetControl::TNumberRange{
                    NumberBound(element, "valuemin"), NumberBound(element, "valuemax")};
            wrapper->FieldCaption = GetText(element);
        }
    }
    for (TXmlElement* child : ElementsOf(element))
        AssignValidators(child);
}

void TSnapinDialog::OkClick(vcl::TObject* sender) {
    // Changes are applied only when an Apply button exists and is enabled. A popup has none, so OK
    // there only sets the result.
    if (FApplyButton && FApplyButton->Enabled())
        FManager->Apply();
    // Setting the result closes a modal form, with 1 here and 2 for Cancel.
    FForm->ModalResult = 1;
}

void TSnapinDialog::CancelClick(vcl::TObject* sender) {
    FForm->ModalResult = 2;
}

} // namespace pw::snapin
