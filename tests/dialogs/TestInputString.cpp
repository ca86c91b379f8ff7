/*
 * Checks the single-line string dialog in the same way as the text dialog: a WhenModal driver
 * operates the dialog while RunInputStringDialog blocks, and the in/out text shows whether the
 * edit was taken. Only OK and Return commit the edit; Cancel, Escape and closing the window keep
 * the old text.
 */
#include "DialogTestSupport.h"
#include "InputString.h"
#include "WinUtils.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

// The driver is registered before the blocking run. The hint is fixed to "Folder:", which the F11
// test expects back as the message hint.
bool runString(
    QString& Text, std::function<void(TInputStringDialog*)> Driver, const QString& Title = QString())
{
    WhenModal([Driver](QWidget* w) { Driver(static_cast<TInputStringDialog*>(w)); });
    return RunInputStringDialog(DefaultDialogPos, Title, QStringLiteral("Folder:"), Text);
}

} // namespace

TEST(InputString, ResultsByButtonAndKey)
{
    struct Row {
        const char* how;
        bool ok;
    };
    // Each row names one way to end the dialog and whether that way accepts. Every run starts from
    // "start" and edits the field to "edited", then checks both the result and the text.
    const Row rows[]
        = { { "ok", true }, { "cancel", false }, { "enter", true }, { "esc", false }, { "close", false } };
    for (const Row& row : rows) {
        QString text = QStringLiteral("start");
        const bool r = runString(text, [&](TInputStringDialog* d) {
            EXPECT_EQ(d->TextFeld->text(), QStringLiteral("start"));
            EXPECT_EQ(d->focusWidget(), d->TextFeld);
            d->TextFeld->setText(QStringLiteral("edited"));
            const std::string how = row.how;
            if (how == "ok")
                d->OKBtn->click();
            else if (how == "cancel")
                d->CancelBtn->click();
            else if (how == "enter")
                PressKey(d, Qt::Key_Return);
            else if (how == "esc")
                PressKey(d, Qt::Key_Escape);
            else
                d->close();
        });
        // The row name is streamed into the failure message so a failing row can be identified.
        EXPECT_EQ(r, row.ok) << row.how;
        EXPECT_EQ(text, row.ok ? QStringLiteral("edited") : QStringLiteral("start")) << row.how;
    }
}

TEST(InputString, CaptionAndWidth)
{
    // With 100 'W' characters the width goes past 311, to the text width plus 20. An empty text
    // keeps the width at 311, and a given title replaces the default caption.
    QString text = QString(100, u'W');
    runString(text, [&](TInputStringDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Edit text"));
        EXPECT_EQ(d->width(), TextWidthForFont(text, d->TextFeld->font()) + 20);
        EXPECT_GT(d->width(), 311);
        d->close();
    });
    QString shortText;
    runString(
        shortText,
        [](TInputStringDialog* d) {
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Path"));
            EXPECT_EQ(d->width(), 311);
            d->close();
        },
        QStringLiteral("Path"));
}

TEST(InputString, F11ShowsTheFieldsHint)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    QString text;
    runString(text, [](TInputStringDialog* d) {
        // F11 sends the field's hint through the service as one custom message at the dialog's
        // position, and the dialog stays open.
        PressKey(d, Qt::Key_F11);
        EXPECT_TRUE(d->isVisible());
        d->close();
    });
    ASSERT_EQ(svc.Messages.size(), 1u);
    EXPECT_EQ(svc.Messages[0].DlgType, mdtCustom);
    EXPECT_EQ(svc.Messages[0].Hint, QStringLiteral("Folder:"));
    EXPECT_EQ(svc.Messages[0].Pos, DefaultDialogPos);
}

TEST(InputString, WrapperAsksTheService)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    // InputStringText goes through the service and is recorded with kind ikString; the scripted
    // answer replaces the text.
    svc.InputAnswers = { { true, QStringLiteral("b") } };
    QString text = QStringLiteral("a");
    EXPECT_TRUE(InputStringText(QPoint(1, 1), QStringLiteral("T"), QStringLiteral("D"), text));
    EXPECT_EQ(text, QStringLiteral("b"));
    ASSERT_EQ(svc.Inputs.size(), 1u);
    EXPECT_EQ(svc.Inputs[0].Kind, ikString);
}
