/*
 * Tests of components, collections, string lists, bit sets and delegates. Components own and free
 * their children, keep names unique without regard to case, and pass removal notices on.
 * Collections report to their owner through Update, held back inside BeginUpdate/EndUpdate
 * brackets. String lists parse line text and comma text.
 */
#include "platform/console/vcl/Classes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw::vcl {
namespace {

// A component that records the removal notices it hears.
class TWatcher : public TComponent {
public:
    using TComponent::TComponent;
    std::vector<TComponent*> removed;

protected:
    void Notification(TComponent* component, TOperation operation) override {
        if (operation == TOperation::opRemove)
            removed.push_back(component);
        TComponent::Notification(component, operation);
    }
};

// A component that writes its name into a shared log when it dies.
class TLogged : public TComponent {
public:
    TLogged(TComponent* owner, std::vector<std::string>& log, const std::string& name)
        : TComponent(owner), FLog(log) {
        SetName(name);
    }
    // Writes the name in the destructor, so the log shows the order in which components are freed.
    ~TLogged() override { FLog.push_back(Name()); }

private:
    std::vector<std::string>& FLog;
};

TEST(VclComponent, OwnerFreesOwnedLastFirst) {
    std::vector<std::string> log;
    auto* owner = new TComponent(nullptr);
    new TLogged(owner, log, "a");
    auto* b = new TLogged(owner, log, "b");
    new TLogged(owner, log, "c");
    ASSERT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(owner->Components(1), b);
    delete b; // leaves its owner
    EXPECT_EQ(owner->ComponentCount(), 2);
    delete owner;
    // b was freed by hand; the owner then freed the other two newest first, c before a.
    EXPECT_EQ(log, (std::vector<std::string>{"b", "c", "a"}));
}

TEST(VclComponent, NamesAreIdentifiersUniqueWithoutCase) {
    TComponent owner(nullptr);
    auto* a = new TComponent(&owner);
    auto* b = new TComponent(&owner);
    a->SetName("Menu_1");
    EXPECT_EQ(owner.FindComponent("MENU_1"), a);
    // The clash is found without regard to case, and the failed rename leaves b's name empty as
    // before.
    EXPECT_THROW(b->SetName("menu_1"), EComponentError);
    EXPECT_EQ(b->Name(), "");
    // A name must start with a letter or underscore and hold only ASCII letters, digits and
    // underscores; each of these breaks that rule.
    for (const char* bad : {"1abc", "a-b", "a b", "ä"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(b->SetName(bad), EComponentError);
    }
    b->SetName("_x9");
    b->SetName("");
    EXPECT_EQ(b->Name(), "");
    a->SetName("MENU_1"); // its own name in another case
    EXPECT_EQ(a->Name(), "MENU_1");
}

TEST(VclComponent, RemovalReachesRegisteredAndSiblings) {
    TComponent form(nullptr);
    auto* watcher = new TWatcher(&form);
    auto* sibling = new TComponent(&form);
    TWatcher outsider(nullptr);
    TComponent stranger(nullptr);
    auto* loose = new TComponent(nullptr);
    outsider.FreeNotification(loose);
    delete sibling; // the owner tells its components
    ASSERT_EQ(watcher->removed.size(), 1u);
    EXPECT_EQ(watcher->removed[0], sibling);
    // loose has no owner, so outsider hears of it only through its FreeNotification registration.
    delete loose; // registered: told
    ASSERT_EQ(outsider.removed.size(), 1u);
    EXPECT_EQ(outsider.removed[0], loose);
    // Registration is mutual and forgotten when either side dies.
    auto* other = new TWatcher(nullptr);
    other->FreeNotification(&stranger);
    // stranger, registered with other, outlives it and must not notify the freed watcher when it
    // dies at the end of the test; outsider, tied to neither, hears nothing.
    delete other;
    EXPECT_TRUE(outsider.removed.size() == 1u);
}

TEST(VclComponent, ClassNameAndHardCast) {
    TWatcher w(nullptr);
    TObject* o = &w;
    EXPECT_EQ(w.ClassName(), "TWatcher");
    // CheckedCast passes a matching object through unchanged and a null pointer through as null; a
    // wrong class throws EInvalidCast.
    EXPECT_EQ(CheckedCast<TComponent>(o), &w);
    EXPECT_EQ(CheckedCast<TComponent>(static_cast<TObject*>(nullptr)), nullptr);
    TStringList s;
    TObject* so = &s;
    try {
        CheckedCast<TComponent>(so);
        FAIL() << "no exception";
    } catch (const EInvalidCast& e) {
        EXPECT_STREQ(e.what(), "Invalid class typecast");
    }
}

// Collections count their reports to the owner.
class TCountedItem : public TCollectionItem {
public:
    using TCollectionItem::TCollectionItem;
    int value = 0;
    void Touch() { Changed(false); }
    // Copies value only into another TCountedItem; collection Assign uses this to copy each item.
    void AssignTo(TPersistent* dest) override {
        if (auto* d = dynamic_cast<TCountedItem*>(dest))
            d->value = value;
    }
};

class TCounted : public TCollection {
public:
    TCounted() : TCollection(MakeItem<TCountedItem>) {}
    int wholeUpdates = 0;
    std::vector<TCollectionItem*> itemUpdates;
    TCountedItem* AddItem() { return static_cast<TCountedItem*>(Add()); }

protected:
    // A null item means a report about the whole collection; any other item means a report about
    // that one item.
    void Update(TCollectionItem* item) override {
        if (item == nullptr)
            ++wholeUpdates;
        else
            itemUpdates.push_back(item);
    }
};

TEST(VclCollection, ReportsFollowTheUpdateBrackets) {
    struct Case {
        const char* label;
        void (*run)(TCounted& c);
        int want;
    };
    // Each case starts from two items with the counter reset. Brackets of any depth, even empty
    // ones, give one report at the outermost EndUpdate, and a move to the item's own index gives
    // none.
    const Case cases[] = {
        {"add", [](TCounted& c) { c.Add(); }, 1},
        {"free an item", [](TCounted& c) { delete c.Items(0); }, 1},
        {"bracket around adds",
         [](TCounted& c) {
             c.BeginUpdate();
             for (int i = 0; i < 5; ++i)
                 c.Add();
             c.EndUpdate();
         },
         1},
        {"nested brackets",
         [](TCounted& c) {
             c.BeginUpdate();
             c.BeginUpdate();
             c.Add();
             c.EndUpdate();
             c.Add();
             c.EndUpdate();
         },
         1},
        {"empty bracket", [](TCounted& c) { TUpdateGuard g(c); }, 1},
        {"clear", [](TCounted& c) { c.Clear(); }, 1},
        {"move", [](TCounted& c) { c.Items(0)->SetIndex(1); }, 1},
        {"move to the same place", [](TCounted& c) { c.Items(0)->SetIndex(0); }, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        TCounted c;
        c.Add();
        c.Add();
        // Forgets the reports of the two setup adds, so only the case's own reports are counted.
        c.wholeUpdates = 0;
        k.run(c);
        EXPECT_EQ(c.wholeUpdates, k.want);
        EXPECT_EQ(c.UpdateCount(), 0);
    }
}

// A report at the end of a guarded bracket can fail (a list that pushes its change to the
// console): the error leaves the guard's scope instead of ending the process, and an error
// already on its way out is the one seen. Either way the bracket is closed.
TEST(VclCollection, AGuardsFailedReportIsAnError) {
    class TFailingReports : public TCounted {
    protected:
        // Counts the report and then fails, so every report that reaches the owner throws.
        void Update(TCollectionItem* item) override {
            TCounted::Update(item);
            throw Exception("the report failed");
        }
    };
    TFailingReports c;
    try {
        {
            TUpdateGuard update(c);
            c.Add();
            c.Add();
        }
        FAIL() << "the report's error did not leave the bracket";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "the report failed");
    }
    // Two adds in the bracket gave one report, and the bracket count is back at zero although the
    // report threw.
    EXPECT_EQ(c.wholeUpdates, 1);
    EXPECT_EQ(c.UpdateCount(), 0);

    try {
        TUpdateGuard update(c);
        c.Add();
        // The guard's report runs while this error unwinds and throws in turn; the body's error is
        // the one that must come out.
        throw EListError("the body failed");
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "the body failed");
    }
    EXPECT_EQ(c.wholeUpdates, 2) << "the report still ran";
    EXPECT_EQ(c.UpdateCount(), 0);

    // A string list's bracket: one change at the end.
    TStringList lines;
    int changes = 0;
    lines.OnChange = TNotifyEvent::Lambda([&](TObject*) { ++changes; });
    {
        TUpdateGuard update(lines);
        lines.Add("one");
        lines.Add("two");
        EXPECT_EQ(changes, 0);
    }
    EXPECT_EQ(changes, 1);
}

TEST(VclCollection, ItemChangesAndAssign) {
    TCounted c;
    TCountedItem* a = c.AddItem();
    a->value = 7;
    a->Touch();
    ASSERT_EQ(c.itemUpdates.size(), 1u);
    EXPECT_EQ(c.itemUpdates[0], a);
    c.BeginUpdate();
    // An item's report inside a bracket is not delivered, not even at EndUpdate.
    a->Touch();
    c.EndUpdate();
    EXPECT_EQ(c.itemUpdates.size(), 1u);

    TCounted copy;
    copy.Add();
    copy.Add();
    copy.Add();
    copy.wholeUpdates = 0;
    // Assign replaces the three items with a copy of c's one item under a single whole-collection
    // report.
    copy.Assign(&c);
    EXPECT_EQ(copy.wholeUpdates, 1);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(static_cast<TCountedItem*>(copy.Items(0))->value, 7);
    EXPECT_EQ(copy.Items(0)->Index(), 0);
    EXPECT_THROW(copy.Items(1), EListError);
    TStringList wrong;
    EXPECT_THROW(copy.Assign(&wrong), Exception);
}

TEST(VclStringList, TextSplitsAtEveryLineBreak) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    };
    // A CR LF pair is one break, while a lone LF or CR is a break of its own, so LF then CR leaves
    // an empty line between them; a break at the very end adds no line after it.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\r\n\r\n", {"a", ""}},
        {"\n", {""}},
        {"a\n\rb", {"a", "", "b"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TStringList s;
        s.SetText(k.text);
        EXPECT_EQ(s.ToVector(), k.want);
    }
    TStringList s;
    s.Add("x");
    s.Add("");
    // Text ends every line, the last included, with CR LF, so an empty last line shows as a second
    // break.
    EXPECT_EQ(s.Text(), "x\r\n\r\n");
}

TEST(VclStringList, CommaTextReadsAndWrites) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    };
    // Blanks outside quotes split like commas and are trimmed; inside quotes, a doubled quote
    // stands for one. A trailing comma adds an empty item, and empty text gives no items, while a
    // quoted pair gives one empty item.
    const Case cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"  a , b", {"a", "b"}},
        {"a b", {"a", "b"}},
        {"\"a b\",\"say \"\"hi\"\"\"", {"a b", "say \"hi\""}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {",", {"", ""}},
        {"", {}},
        {"\"\"", {""}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TStringList s;
        s.SetCommaText(k.text);
        EXPECT_EQ(s.ToVector(), k.want);
    }
    TStringList s;
    for (const char* item : {"plain", "two words", "q\"uote", "", "a,b"})
        s.Add(item);
    EXPECT_EQ(s.CommaText(), "plain,\"two words\",\"q\"\"uote\",,\"a,b\"");
    TStringList back;
    back.SetCommaText(s.CommaText());
    EXPECT_EQ(back.ToVector(), s.ToVector());
    TStringList one;
    one.Add("");
    // A lone empty item is written as a quoted pair, since bare empty text would read back as no
    // items.
    EXPECT_EQ(one.CommaText(), "\"\"");
}

TEST(VclStringList, ValuesSortingAndChanges) {
    TStringList s;
    int changes = 0;
    s.OnChange = TNotifyEvent::Lambda([&](TObject* sender) {
        EXPECT_EQ(sender, &s);
        ++changes;
    });
    s.SetValues("Port", "25");
    s.SetValues("host", "a");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(s.Values("PORT"), "25");
    EXPECT_EQ(s.IndexOf("HOST=a"), 1);
    s.SetValues("port", "26");
    // The name is matched without regard to case, and the whole line is replaced.
    EXPECT_EQ(s[0], "port=26"); // the name as the caller spelled it
    s.SetValues("port", "");
    EXPECT_EQ(s.Count(), 1);
    EXPECT_EQ(changes, 4);

    changes = 0;
    s.SetText("one\ntwo\nthree");
    EXPECT_EQ(changes, 1);
    TStringList copy;
    copy.Assign(&s);
    EXPECT_EQ(copy.ToVector(), s.ToVector());

    TStringList sorted;
    sorted.SetSorted(true);
    for (const char* t : {"beta", "Alpha", "gamma", "ALPHA"})
        sorted.Add(t);
    // Sorting and the duplicate check both ignore case, so "ALPHA" is dropped as a duplicate of
    // "Alpha" and four adds leave three lines.
    EXPECT_EQ(sorted.ToVector(), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    int index = -1;
    EXPECT_TRUE(sorted.Find("GAMMA", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(sorted.Find("b", index));
    // A failed Find still sets index to where the text would go: "b" sorts after "Alpha" and
    // before "beta".
    EXPECT_EQ(index, 1);
    EXPECT_THROW(sorted.Strings(3), EStringListError);
}

TEST(VclBits, OpenBitIsTheLowestClear) {
    TBits bits;
    EXPECT_EQ(bits.OpenBit(), 0);
    bits.SetBits(0, true);
    bits.SetBits(1, true);
    bits.SetBits(2, true);
    EXPECT_EQ(bits.OpenBit(), 3); // the size when all are set
    bits.SetBits(1, false);
    EXPECT_EQ(bits.OpenBit(), 1);
    // Reading past the size gives false rather than an error, and setting bit 40 grows the size to
    // 41.
    EXPECT_FALSE(bits.Bits(100));
    bits.SetBits(40, true);
    EXPECT_EQ(bits.Size(), 41);
}

struct THandlerHost : TObject {
    int calls = 0;
    void OnA(TObject*) { ++calls; }
    void OnB(TObject*) { ++calls; }
};

TEST(VclDelegate, EqualWhenTheCodeIsTheSame) {
    THandlerHost x;
    THandlerHost y;
    TNotifyEvent a(&x, &THandlerHost::OnA);
    TNotifyEvent sameCodeOtherObject(&y, &THandlerHost::OnA);
    TNotifyEvent b(&x, &THandlerHost::OnB);
    TNotifyEvent empty;
    // Equality compares only the method that is called, not the object it is bound to.
    EXPECT_TRUE(a == sameCodeOtherObject);
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a == empty);
    EXPECT_TRUE(empty == TNotifyEvent(nullptr));
    EXPECT_FALSE(empty.IsAssigned());
    auto lambda = TNotifyEvent::Lambda([](TObject*) {});
    auto copy = lambda;
    // Copies of one lambda delegate are equal; two lambdas made separately are not.
    EXPECT_TRUE(lambda == copy);
    EXPECT_FALSE(lambda == TNotifyEvent::Lambda([](TObject*) {}));
    a(nullptr);
    sameCodeOtherObject(nullptr);
    EXPECT_EQ(x.calls, 1);
    EXPECT_EQ(y.calls, 1);
    EXPECT_EQ(a.Object(), &x);
}

TEST(VclText, StripHotkey) {
    EXPECT_EQ(StripHotkey("&File"), "File");
    EXPECT_EQ(StripHotkey("Save &As"), "Save As");
    // A doubled ampersand stands for one, and a lone ampersand is removed.
    EXPECT_EQ(StripHotkey("R&&D"), "R&D");
    EXPECT_EQ(StripHotkey("&"), "");
}

} // namespace
} // namespace pw::vcl
