/*
 * Drives the text-input dialog through its modal loop. Each test registers a driver with WhenModal
 * and then starts the dialog; the driver inspects and operates the dialog and ends it with a
 * button, a key or close(). runText wraps RunInputTextDialog with the hint "Name:", an empty font
 * name and unsorted history, so tests vary only the history list, the text, the title and the
 * character-table button. The results are checked on the in/out text and the history list after
 * the blocking call returns. The wrapper tests install a scripted dialog service and check what
 * was passed to it.
 */
#include "DialogTestSupport.h"
#include "InpText.h"
#include "ListUtils.h"
#include "WinUtils.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// WhenModal must be set before RunInputTextDialog, because that call blocks until the dialog
// closes. The driver receives the modal widget and casts it to the input dialog. The function
// returns the dialog's accept result, and Text is both input and output.
bool runText(QStringList* List, QString& Text, std::function<void(TInputTextDialog*)> Driver,
    const QString& Title = QString(), bool ShowTable = false)
{
    WhenModal([Driver](QWidget* w) { Driver(static_cast<TInputTextDialog*>(w)); });
    return RunInputTextDialog(
        DefaultDialogPos, Title, QStringLiteral("Name:"), ShowTable, QString(), List, false, Text);
}

} // namespace

TEST(InpText, OkReturnsTheTextCancelKeepsIt)
{
    QString text = QStringLiteral("old");
    EXPECT_TRUE(runText(nullptr, text, [](TInputTextDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Edit text")); // empty title keeps the design caption
        EXPECT_EQ(d->TextFeld->currentText(), QStringLiteral("old"));
        EXPECT_EQ(d->TextFeld->toolTip(), QStringLiteral("Name:"));
        // The button is hidden because runText passes ShowTable as false by default.
        EXPECT_FALSE(d->CharTabBtn->isVisible());
        EXPECT_TRUE(d->OKBtn->isDefault());
        d->TextFeld->setEditText(QStringLiteral("new"));
        d->OKBtn->click();
    }));
    EXPECT_EQ(text, QStringLiteral("new"));

    // Cancel returns false and leaves Text at "new" from the first run, even though the field was
    // edited to "dropped" before the click.
    EXPECT_FALSE(runText(
        nullptr, text,
        [](TInputTextDialog* d) {
            d->TextFeld->setEditText(QStringLiteral("dropped"));
            d->CancelBtn->click();
        },
        QStringLiteral("Rename")));
    EXPECT_EQ(text, QStringLiteral("new"));
}

TEST(InpText, EnterAndEscInTheField)
{
    QString text = QStringLiteral("a");
    EXPECT_TRUE(runText(nullptr, text, [](TInputTextDialog* d) {
        d->TextFeld->setEditText(QStringLiteral("typed"));
        // Return is sent to the editable combo's line edit rather than to the dialog, which shows
        // that Enter inside the field still accepts the dialog.
        PressKey(d, Qt::Key_Return, Qt::NoModifier, d->TextFeld->lineEdit());
    }));
    EXPECT_EQ(text, QStringLiteral("typed"));
    // Escape from the same field rejects the dialog, so text keeps "typed".
    EXPECT_FALSE(runText(nullptr, text,
        [](TInputTextDialog* d) { PressKey(d, Qt::Key_Escape, Qt::NoModifier, d->TextFeld->lineEdit()); }));
    EXPECT_EQ(text, QStringLiteral("typed"));
}

TEST(InpText, HistoryListTakesTheNewTextFirst)
{
    QStringList list;
    // Fifteen entries fill the history. After OK with a new text the size stays 15, with "fresh"
    // first and "entry14" gone, so "entry13" now ends the list.
    for (int i = 0; i < 15; ++i)
        list << QStringLiteral("entry%1").arg(i);
    QString text;
    EXPECT_TRUE(runText(&list, text, [](TInputTextDialog* d) {
        EXPECT_EQ(d->TextFeld->count(), 15);
        d->TextFeld->setEditText(QStringLiteral("fresh"));
        d->OKBtn->click();
    }));
    ASSERT_EQ(list.size(), 15);
    EXPECT_EQ(list.first(), QStringLiteral("fresh"));
    EXPECT_EQ(list.last(), QStringLiteral("entry13"));

    // An entry that exists moves to the top instead.
    EXPECT_TRUE(runText(&list, text, [](TInputTextDialog* d) {
        // "ENTRY5" differs from "entry5" only in case. Afterwards no "entry5" remains and the size
        // is still 15, so the match ignores case and the typed spelling replaces the stored one at
        // the top.
        d->TextFeld->setEditText(QStringLiteral("ENTRY5"));
        d->OKBtn->click();
    }));
    EXPECT_EQ(list.size(), 15);
    EXPECT_EQ(list.first(), QStringLiteral("ENTRY5"));
    EXPECT_EQ(list.count(QStringLiteral("entry5")), 0);
}

TEST(InpText, LongTextWidensTheDialog)
{
    // For 120 'm' characters the width equals the text's pixel width in the field's font plus 20.
    // A one-character text gives the fixed width 311 instead.
    QString text = QString(120, u'm');
    runText(nullptr, text, [&](TInputTextDialog* d) {
        EXPECT_EQ(d->width(), TextWidthForFont(text, d->TextFeld->font()) + 20);
        // close() ends the modal run; the accept result is not checked in this test.
        d->close();
    });
    QString shortText = QStringLiteral("m");
    runText(nullptr, shortText, [](TInputTextDialog* d) {
        EXPECT_EQ(d->width(), 311);
        d->close();
    });
}

TEST(InpText, CharacterTableAppendsAChoice)
{
    // The scripted service answers the two character-table requests in order: code 0 first, then
    // 'A'.
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    svc.CharAnswers = { QChar(0), QChar(u'A') };
    QString text = QStringLiteral("x");
    EXPECT_TRUE(runText(
        nullptr, text,
        [](TInputTextDialog* d) {
            EXPECT_TRUE(d->CharTabBtn->isVisible());
            d->CharTabBtn->click(); // code 0: nothing added
            EXPECT_EQ(d->TextFeld->currentText(), QStringLiteral("x"));
            d->CharTabBtn->click();
            EXPECT_EQ(d->TextFeld->currentText(), QStringLiteral("xA"));
            // The cursor ends after the appended character, at position 2 in "xA".
            EXPECT_EQ(d->TextFeld->lineEdit()->cursorPosition(), 2);
            d->OKBtn->click();
        },
        QString(), true));
    EXPECT_EQ(text, QStringLiteral("xA"));
    // Both clicks reached the service, including the one whose answer added nothing.
    EXPECT_EQ(svc.CharTables, 2);
}

TEST(InpText, OwnDialogKeepsItsHistoryInASettingsFile)
{
    TempHome home;
    const QString ini = home.file(QStringLiteral("hist.ini"));
    // Seeds the "Names" section with two entries for the dialog's own instance to load. The file
    // is read back only after the block that owns the dialog ends, and by then it holds three
    // entries with the new text first.
    SaveHistory(ini, QStringLiteral("Names"), QString(), true,
        { QStringLiteral("one"), QStringLiteral("two") }, false);
    {
        TInputTextDialog d;
        d.LoadFromIni(ini, QStringLiteral("Names"));
        EXPECT_EQ(d.TextFeld->count(), 2);
        // The driver is set before Execute, just as in runText, because Execute blocks until the
        // dialog closes.
        WhenModal([](QWidget* w) {
            auto* dlg = static_cast<TInputTextDialog*>(w);
            dlg->TextFeld->setEditText(QStringLiteral("three"));
            dlg->OKBtn->click();
        });
        QString text;
        EXPECT_TRUE(d.Execute(DefaultDialogPos, QString(), QString(), false, QString(), text));
    }
    QStringList back;
    LoadHistory(ini, QStringLiteral("Names"), QString(), back, false);
    EXPECT_EQ(back, (QStringList { QStringLiteral("three"), QStringLiteral("one"), QStringLiteral("two") }));
}

TEST(InpText, WrappersAskTheService)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    // There is only one scripted answer. The first call gets (true, "answer"), and the second call
    // returns false with the text left unchanged.
    svc.InputAnswers = { { true, QStringLiteral("answer") } };
    QString text = QStringLiteral("before");
    QStringList list;
    EXPECT_TRUE(InputTextHistory(QPoint(3, 4), QStringLiteral("T"), QStringLiteral("D"), true,
        QStringLiteral("Mono"), &list, true, text));
    EXPECT_EQ(text, QStringLiteral("answer"));
    EXPECT_FALSE(InputText(DefaultDialogPos, QStringLiteral("T"), QStringLiteral("D"), false, text));
    EXPECT_EQ(text, QStringLiteral("answer"));
    // Each wrapper call is recorded. The first call carries kind ikText, the history pointer, the
    // sorted flag and the font name; the plain InputText call passes no history.
    ASSERT_EQ(svc.Inputs.size(), 2u);
    EXPECT_EQ(svc.Inputs[0].Kind, ikText);
    EXPECT_EQ(svc.Inputs[0].History, &list);
    EXPECT_TRUE(svc.Inputs[0].Sorted);
    EXPECT_EQ(svc.Inputs[0].FontName, QStringLiteral("Mono"));
    EXPECT_EQ(svc.Inputs[1].History, nullptr);
}
