/*
 * Tests the list-selection dialog, which shows entries the caller passes by reference and lets the
 * user pick one or several. Depending on the TSelectOptions flags, the user can also add, edit,
 * remove, reorder or restore entries. Changes are made on the dialog's own copy and reach the
 * caller's list and answer text only when the dialog ends with OK. Questions, input prompts and
 * error messages go through the dialog service, so several tests install a TScriptedDialogService
 * that queues answers and records each request. The helpers run the dialog under a WhenModal
 * driver, read the shown entries back and simulate a double click; the last tests cover the
 * delimited text reader and writer.
 */
#include "DialogTestSupport.h"
#include "SelectFromListDlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>

namespace {

using TDriver = std::function<void(TSelectFromListDialog*)>;

// Executes a stack dialog titled "Masks" with description "Mask:". List and Text are in-out,
// Default is the text the Default button restores, Check validates entries and Convert changes
// their case.
TModalResult run(TSelectOptions Options, QStringList& List, QString& Text, TDriver Driver,
    const QString& Default = QString(), const TCheckEntry& Check = {}, TTextChange Convert = tcNone)
{
    TSelectFromListDialog dlg;
    WhenModal([Driver](QWidget* w) { Driver(static_cast<TSelectFromListDialog*>(w)); });
    return dlg.Execute(DefaultDialogPos, QStringLiteral("Masks"), QStringLiteral("Mask:"), QString(), Options,
        0, Convert, Default, List, Text, true, Check);
}

QStringList items(const QListWidget* List)
{
    QStringList l;
    for (int i = 0; i < List->count(); ++i)
        l << List->item(i)->text();
    return l;
}

void doubleClick(QListWidget* List, int Row)
{
    QWidget* vp = List->viewport();
    // Positions are taken in viewport coordinates, since QListWidget handles mouse events on its
    // viewport, and the global point is derived from the same spot.
    const QPoint p = List->visualItemRect(List->item(Row)).center();
    const QPoint g = vp->mapToGlobal(p);
    // Press, release, double click, release is the sequence a real double click produces, and the
    // button state is LeftButton except on releases. sendEvent delivers each event synchronously,
    // so the dialog has reacted by the time the function returns.
    for (QEvent::Type t : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
             QEvent::MouseButtonRelease }) {
        QMouseEvent e(t, p, g, Qt::LeftButton,
            t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &e);
    }
}

} // namespace

TEST(SelectFromListDlg, AnswerBySelection)
{
    // Several chosen entries are joined by "|".
    QStringList list { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
    QString text;
    EXPECT_EQ(run(soMulti, list, text,
                  [](TSelectFromListDialog* d) {
                      d->lbxStringList->item(0)->setSelected(true);
                      d->lbxStringList->item(2)->setSelected(true);
                      d->OKBtn->click();
                  }),
        mrOk);
    // Chosen entries are joined in list order with "|".
    EXPECT_EQ(text, QStringLiteral("a|c"));

    // The preselection is found without regard to case; one not in the list
    // selects nothing and OK answers ''.
    text = QStringLiteral("B");
    run(0, list, text, [](TSelectFromListDialog* d) {
        EXPECT_EQ(d->lbxStringList->currentRow(), 1);
        d->OKBtn->click();
    });
    // The answer takes the list's spelling, "b", not the preset "B".
    EXPECT_EQ(text, QStringLiteral("b"));
    text = QStringLiteral("zz");
    run(0, list, text, [](TSelectFromListDialog* d) {
        EXPECT_TRUE(d->lbxStringList->selectedItems().isEmpty());
        d->OKBtn->click();
    });
    EXPECT_EQ(text, QString());

    // A double click on an entry of a list that cannot be edited answers it.
    text.clear();
    // Without soEdit, a double click ends the dialog with OK and answers the clicked entry.
    EXPECT_EQ(run(0, list, text, [](TSelectFromListDialog* d) { doubleClick(d->lbxStringList, 2); }), mrOk);
    EXPECT_EQ(text, QStringLiteral("c"));

    // Prompt ends with mrYes; Cancel changes nothing.
    text = QStringLiteral("a");
    // The prompt button ends the dialog with mrYes.
    EXPECT_EQ(run(soPrompt, list, text, [](TSelectFromListDialog* d) { d->btnPrompt->click(); }), mrYes);
    text = QStringLiteral("a");
    EXPECT_EQ(run(0, list, text,
                  [](TSelectFromListDialog* d) {
                      d->lbxStringList->setCurrentRow(1);
                      d->CancelBtn->click();
                  }),
        mrCancel);
    EXPECT_EQ(text, QStringLiteral("a"));
}

TEST(SelectFromListDlg, EditingAndCancel)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    const QStringList before { QStringLiteral("x"), QStringLiteral("y") };

    // Entries added in a cancelled dialog never reach the caller's list.
    QStringList list = before;
    QString text;
    svc.InputAnswers.push_back({ true, QStringLiteral("z") });
    run(soEdit, list, text, [](TSelectFromListDialog* d) {
        d->btnInsert->click();
        // The inserted entry goes at the end and becomes current.
        EXPECT_EQ(items(d->lbxStringList), QStringList({ "x", "y", "z" }));
        EXPECT_EQ(d->lbxStringList->currentRow(), 2);
        d->CancelBtn->click();
    });
    // Cancel discards the insertion, so the caller's list is unchanged.
    EXPECT_EQ(list, before);
    ASSERT_EQ(svc.Inputs.size(), 1u);
    EXPECT_EQ(svc.Inputs[0].Title, QStringLiteral("Add item"));
    // The input request uses the fixed title "Add item" and the dialog's description as its
    // prompt.
    EXPECT_EQ(svc.Inputs[0].Desc, QStringLiteral("Mask:"));

    // After OK the caller's list holds additions, changes and the new order.
    svc.InputAnswers.push_back({ true, QStringLiteral("z") });
    svc.InputAnswers.push_back({ true, QStringLiteral("Y2") });
    // Trace: inserting z gives x, y, z; Up moves z to row 1 (x, z, y); editing row 2 gives x, z,
    // Y2; Up on row 0 does nothing; Down moves x to row 1, giving z, x, Y2.
    run(soEdit | soOrder, list, text, [](TSelectFromListDialog* d) {
        d->btnInsert->click();
        d->UpBtn->click(); // z above y
        EXPECT_EQ(d->lbxStringList->currentRow(), 1);
        d->lbxStringList->setCurrentRow(2);
        d->btnEdit->click(); // y -> Y2
        d->lbxStringList->setCurrentRow(0);
        d->UpBtn->click(); // the first entry stays first
        d->DownBtn->click();
        EXPECT_EQ(d->lbxStringList->currentRow(), 1);
        d->OKBtn->click();
    });
    EXPECT_EQ(list, QStringList({ "z", "x", "Y2" }));
    // The answer is the entry that is current at OK, x.
    EXPECT_EQ(text, QStringLiteral("x"));
}

TEST(SelectFromListDlg, RemovingAsksUnlessNoConfirm)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    QStringList list { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
    QString text;

    // "No" keeps the entry; "Yes" removes the last and selects the new last.
    svc.MessageAnswers = { mrNo, mrYes };
    run(soEdit, list, text, [&](TSelectFromListDialog* d) {
        d->lbxStringList->setCurrentRow(2);
        d->btnDelete->click();
        EXPECT_EQ(d->lbxStringList->count(), 3);
        d->btnDelete->click();
        EXPECT_EQ(items(d->lbxStringList), QStringList({ "a", "b" }));
        // Removing the last entry moves the selection to the new last one.
        EXPECT_EQ(d->lbxStringList->currentRow(), 1);
        d->OKBtn->click();
    });
    ASSERT_EQ(svc.Messages.size(), 2u);
    EXPECT_EQ(svc.Messages[0].Hint, QStringLiteral("Remove item: \"c\"?"));
    EXPECT_EQ(svc.Messages[0].DlgType, mdtConfirm);
    EXPECT_EQ(list, QStringList({ "a", "b" }));

    // Without questions: the only entry goes and nothing stays selected;
    // "Remove all" and "Default" work at once.
    svc.Messages.clear();
    list = QStringList { QStringLiteral("only") };
    run(
        soEdit | soNoConfirm | soDelAll, list, text,
        [](TSelectFromListDialog* d) {
            EXPECT_FALSE(d->btnDelAll->isHidden());
            EXPECT_FALSE(d->btnDefault->isHidden());
            d->lbxStringList->setCurrentRow(0);
            d->btnDelete->click();
            EXPECT_EQ(d->lbxStringList->count(), 0);
            EXPECT_TRUE(d->lbxStringList->selectedItems().isEmpty());
            d->btnDefault->click();
            // The default text is split on commas and blanks, with quotes keeping "my file.doc"
            // and "a,b" whole.
            EXPECT_EQ(items(d->lbxStringList), QStringList({ "*.txt", "my file.doc", "a,b", "c" }));
            d->OKBtn->click();
        },
        QStringLiteral("*.txt,\"my file.doc\", \"a,b\" c"));
    // soNoConfirm skips every removal question.
    EXPECT_TRUE(svc.Messages.empty());
    EXPECT_EQ(list, QStringList({ "*.txt", "my file.doc", "a,b", "c" }));

    list = QStringList { QStringLiteral("a"), QStringLiteral("b") };
    run(soEdit | soNoConfirm | soDelAll, list, text, [](TSelectFromListDialog* d) {
        d->btnDelAll->click();
        d->OKBtn->click();
    });
    EXPECT_TRUE(list.isEmpty());

    // Several chosen entries go together after one question.
    list = QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
    svc.MessageAnswers = { mrYes };
    run(soEdit | soMulti, list, text, [](TSelectFromListDialog* d) {
        d->lbxStringList->item(0)->setSelected(true);
        d->lbxStringList->item(2)->setSelected(true);
        d->btnDelete->click();
        d->OKBtn->click();
    });
    // One question covers all selected entries, which are then removed together.
    EXPECT_EQ(svc.Messages.back().Hint, QStringLiteral("Remove all selected items?"));
    EXPECT_EQ(list, QStringList({ "b" }));
}

TEST(SelectFromListDlg, CheckedEntriesAlsoByDoubleClick)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    const TCheckEntry noBlanks = [](const QString& s) { return !s.contains(u' '); };
    QStringList list { QStringLiteral("a") };
    QString text;
    // The answers are queued for the insert, the edit and the two double clicks, in that order;
    // each one containing a blank fails the check.
    svc.InputAnswers = { { true, QStringLiteral("b c") }, { true, QStringLiteral("d e") },
        { true, QStringLiteral("f g") }, { true, QStringLiteral("ok") } };
    run(
        soEdit, list, text,
        [](TSelectFromListDialog* d) {
            d->btnInsert->click();
            d->lbxStringList->setCurrentRow(0);
            d->btnEdit->click();
            // In an editable list a double click edits the entry instead of answering, so the
            // dialog stays open; "f g" is rejected and the list stays "a".
            doubleClick(d->lbxStringList, 0);
            EXPECT_EQ(items(d->lbxStringList), QStringList({ "a" }));
            // The fourth answer, "ok", passes the check and replaces "a".
            doubleClick(d->lbxStringList, 0);
            EXPECT_TRUE(d->isVisible());
            d->OKBtn->click();
        },
        QString(), noBlanks);
    EXPECT_EQ(list, QStringList({ "ok" }));
    // Each of the three rejected entries raises one error; the unchecked middle one was "d e".
    ASSERT_EQ(svc.Messages.size(), 3u);
    EXPECT_EQ(svc.Messages[0].Hint, QStringLiteral("Invalid entry: \"b c\""));
    EXPECT_EQ(svc.Messages[2].Hint, QStringLiteral("Invalid entry: \"f g\""));
    EXPECT_EQ(svc.Messages[0].DlgType, mdtError);
}

TEST(SelectFromListDlg, WrapperPassesCaseConversion)
{
    QStringList list { QStringLiteral("*.TXT"), QStringLiteral("Readme.*") };
    QString text = QStringLiteral("readme.*");
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TSelectFromListDialog*>(w);
        // soEdit alone shows the edit group but not the move group, and with an empty default the
        // Default button is hidden.
        EXPECT_FALSE(d->gbxEdit->isHidden());
        EXPECT_TRUE(d->gbxMove->isHidden());
        EXPECT_TRUE(d->btnDefault->isHidden());
        EXPECT_FALSE(d->CancelBtn->isHidden());
        d->OKBtn->click();
    });
    EXPECT_TRUE(SelectFromList(DefaultDialogPos, QStringLiteral("Masks"), QStringLiteral("Mask:"), QString(),
        soEdit, 0, tcLower, QString(), list, text));
    // tcLower lowers every entry in the caller's list as well as the answer.
    EXPECT_EQ(list, QStringList({ "*.txt", "readme.*" }));
    EXPECT_EQ(text, QStringLiteral("readme.*"));
}

TEST(SelectFromListDlg, DelimitedListAndShow)
{
    TSelectFromListDialog dlg;
    QString listText = QStringLiteral("pear;\"big apple\";Apple;pear");
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TSelectFromListDialog*>(w);
        // Select parses the delimited text, drops the repeated "pear" and shows the entries
        // sorted.
        EXPECT_EQ(items(d->lbxStringList), QStringList({ "Apple", "big apple", "pear" }));
        d->OKBtn->click();
    });
    EXPECT_TRUE(dlg.Select(DefaultDialogPos, QStringLiteral("T"), QStringLiteral("D"), QString(), 0, tcNone,
        QString(), listText, u';', u'"'));
    // The list is written back with the same delimiter and quote, and only the entry with a blank
    // is quoted.
    EXPECT_EQ(listText, QStringLiteral("Apple;\"big apple\";pear"));

    WhenModal([](QWidget* w) {
        auto* d = static_cast<TSelectFromListDialog*>(w);
        EXPECT_TRUE(d->CancelBtn->isHidden());
        EXPECT_TRUE(d->gbxEdit->isHidden());
        EXPECT_EQ(d->lbHint->text(), QStringLiteral("read only"));
        d->OKBtn->click();
    });
    // Show presents a read-only list: no Cancel and no edit group, and the hint label shows the
    // given text.
    dlg.Show(DefaultDialogPos, QStringLiteral("T"), QStringLiteral("D"), QStringLiteral("read only"), 2,
        { QStringLiteral("a"), QStringLiteral("b") });
}

TEST(SelectFromListDlg, DelimitedTextRoundTrip)
{
    struct Row {
        const char* text;
        QStringList items;
    };
    // Blanks separate unquoted entries and are trimmed, and a doubled quote inside quotes stands
    // for one quote. A trailing delimiter yields a final empty entry, and empty text yields no
    // entries.
    const Row rows[] = {
        { "a,b,c", { "a", "b", "c" } },
        { "a b", { "a", "b" } },
        { "\"a b\",c", { "a b", "c" } },
        { "\"say \"\"hi\"\"\"", { "say \"hi\"" } },
        { "a,", { "a", "" } },
        { "  a , b ", { "a", "b" } },
        { "", {} },
    };
    for (const Row& r : rows)
        EXPECT_EQ(ReadDelimitedText(QString::fromUtf8(r.text), u',', u'"'), r.items) << r.text;
    const QStringList tricky { "plain", "with blank", "a,b", "q\"uote", "" };
    const QString made = MakeDelimitedText(tricky, u',', u'"');
    // Entries with a blank, the delimiter or a quote are quoted, with inner quotes doubled; the
    // empty last entry is written as nothing after the final comma.
    EXPECT_EQ(made, QStringLiteral("plain,\"with blank\",\"a,b\",\"q\"\"uote\","));
    EXPECT_EQ(ReadDelimitedText(made, u',', u'"'), tricky);
    // A lone empty entry is written as two quotes, since empty text would read back as no entries.
    EXPECT_EQ(MakeDelimitedText({ QString() }, u',', u'"'), QStringLiteral("\"\""));
}
