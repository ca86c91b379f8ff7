/*
 * Drives the password dialog through scripted sessions: each test registers a driver with
 * WhenModal that inspects and operates the dialog while it runs modally, then checks the
 * TModalResult and the password and encryption mode written back to the caller. runPwd wraps
 * RunPasswordDialog for most tests. The wrapper and F11 tests install a TScriptedDialogService
 * that records each request and supplies queued answers. The last test opens the prompt over a
 * main window placed in several positions, for every test language and with or without focus, and
 * compares the prompt's centre with the visible part of that window.
 */
#include "DialogTestSupport.h"
#include "LanguageTestSupport.h"
#include "PwdDlg.h"
#include "WinUtils.h"

#include <QClipboard>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QToolButton>

namespace {

// Registers Driver for the modal dialog, then runs the dialog titled "Decrypt" at
// DefaultDialogPos. Pwd is passed through by reference, so its final value shows what the dialog
// wrote back. Enc decides whether the encryption choice is offered; EncMode, when not null,
// supplies the preset mode and receives the chosen one.
TModalResult runPwd(QString& Pwd, bool Skip, std::function<void(TPasswordDialog*)> Driver,
    const QString& Prompt = QStringLiteral("Password of backup.gze:"), bool Enc = false,
    int* EncMode = nullptr)
{
    // RunPasswordDialog needs an int it can write; a null EncMode runs with mode 0 and the written
    // value is dropped.
    int mode = EncMode ? *EncMode : 0;
    WhenModal([Driver](QWidget* w) { Driver(static_cast<TPasswordDialog*>(w)); });
    const TModalResult r
        = RunPasswordDialog(DefaultDialogPos, QStringLiteral("Decrypt"), Prompt, Skip, Enc, Pwd, mode);
    // Copied back only after the dialog has returned, so the caller sees the mode the dialog left.
    if (EncMode)
        *EncMode = mode;
    return r;
}

} // namespace

TEST(PwdDlg, SkipCancelAndOk)
{
    struct Row {
        const char* button;
        TModalResult result;
        QString pwdAfter;
    };
    // Skip answers mrYes and, like Cancel and Esc, leaves the variable as it was; only OK and
    // Enter store the typed text.
    const Row rows[] = {
        { "btnSkip", mrYes, QStringLiteral("previous") },
        { "CancelBtn", mrCancel, QStringLiteral("previous") },
        { "OKBtn", mrOk, QStringLiteral("typed") },
        { "esc", mrCancel, QStringLiteral("previous") },
        { "enter", mrOk, QStringLiteral("typed") },
    };
    for (const Row& row : rows) {
        QString pwd = QStringLiteral("previous");
        // Skip is true, so the Skip button must be visible; Enc is false, so the encryption group
        // stays hidden.
        const TModalResult r = runPwd(pwd, true, [&](TPasswordDialog* d) {
            // The field starts empty whatever the variable held.
            EXPECT_EQ(d->edtPwd->text(), QString());
            EXPECT_EQ(d->edtPwd->echoMode(), QLineEdit::Password);
            EXPECT_TRUE(d->btnSkip->isVisible());
            EXPECT_FALSE(d->gbEncrypt->isVisible());
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Decrypt"));
            d->edtPwd->setText(QStringLiteral("typed"));
            // The two pseudo-names are keys rather than buttons; every other entry is looked up as
            // a child QPushButton by object name.
            const std::string b = row.button;
            if (b == "esc")
                PressKey(d, Qt::Key_Escape);
            else if (b == "enter")
                PressKey(d, Qt::Key_Return);
            else
                Child<QPushButton>(d, row.button)->click();
        });
        EXPECT_EQ(r, row.result) << row.button;
        EXPECT_EQ(pwd, row.pwdAfter) << row.button;
    }
}

TEST(PwdDlg, OkWithEmptyFieldGivesEmptyPassword)
{
    QString pwd = QStringLiteral("previous");
    EXPECT_EQ(runPwd(pwd, false,
                  [](TPasswordDialog* d) {
                      EXPECT_FALSE(d->btnSkip->isVisible());
                      d->OKBtn->click();
                  }),
        mrOk);
    // OK writes the field back even when it is empty, replacing the previous value.
    EXPECT_EQ(pwd, QString());
}

TEST(PwdDlg, PasteReplacesTheField)
{
    QApplication::clipboard()->setText(QStringLiteral("from clipboard"));
    QString pwd;
    runPwd(pwd, false, [](TPasswordDialog* d) {
        d->edtPwd->setText(QStringLiteral("typed before "));
        // The paste button replaces the whole field with the clipboard text, which was set before
        // the dialog opened, instead of inserting it into what was typed.
        d->bbPaste->click();
        EXPECT_EQ(d->edtPwd->text(), QStringLiteral("from clipboard"));
        d->OKBtn->click();
    });
    EXPECT_EQ(pwd, QStringLiteral("from clipboard"));
}

TEST(PwdDlg, PromptLinesSetTheHeightAndWidth)
{
    QString pwd;
    const QString prompt
        = QStringLiteral("Archive:\n") + QString(90, u'x') + QStringLiteral("\nis encrypted");
    runPwd(
        pwd, false,
        [&](TPasswordDialog* d) {
            const QFont f = d->lblPrompt->font();
            const int g = 2;
            // One line takes the larger of the font's pixel size plus the gap g and the font's
            // line spacing. For example, a pixel size of 13 and a spacing of 16 give max(15, 16) =
            // 16, so the three-line prompt makes the label 3 * 16 + 4 = 52 pixels and the top
            // panel 56.
            const int line = std::max(QFontInfo(f).pixelSize() + g, QFontMetrics(f).lineSpacing());
            EXPECT_EQ(d->lblPrompt->height(), 3 * line + 2 * g);
            EXPECT_EQ(d->pnTop->height(), d->lblPrompt->height() + 2 * g);
            EXPECT_EQ(d->lblPrompt->text().count(u'\n'), 2);
            // The 90-character middle line is the widest, and the dialog comes out 20 pixels wider
            // than it.
            const int w = MaxTextWidthForFont(prompt, f);
            EXPECT_EQ(d->width(), w + 20); // a prompt wider than the dialog widens it
            // The dialog height is the top panel plus fixed parts of 55 and 41 pixels, so only the
            // prompt's line count changes it.
            EXPECT_EQ(d->height(), d->pnTop->height() + 55 + 41);
            d->close();
        },
        prompt);
}

TEST(PwdDlg, EncryptionDepthRoundTrip)
{
    struct Row {
        int before;
        const char* preset;
        const char* choose;
        int after;
    };
    // Modes map 0 to automatic, 1 to 128 and 3 to 256; a value with no radio button, such as 7,
    // presets automatic and comes back as 0 when left there.
    const Row rows[] = {
        { 0, "rbEncAuto", "rbEnc128", 1 },
        { 1, "rbEnc128", "rbEnc256", 3 },
        { 3, "rbEnc256", "rbEnc256", 3 }, // a returned mode given back presets the same choice
        { 7, "rbEncAuto", "rbEncAuto", 0 },
    };
    for (const Row& row : rows) {
        QString pwd;
        int mode = row.before;
        runPwd(
            pwd, false,
            [&](TPasswordDialog* d) {
                EXPECT_TRUE(d->gbEncrypt->isVisible());
                EXPECT_TRUE(Child<QRadioButton>(d, row.preset)->isChecked()) << row.before;
                Child<QRadioButton>(d, row.choose)->setChecked(true);
                d->OKBtn->click();
            },
            QStringLiteral("p"), true, &mode);
        EXPECT_EQ(mode, row.after) << row.before;
    }
}

TEST(PwdDlg, F11ShowsTheTextHintOfTheField)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    QString pwd;
    runPwd(pwd, false, [](TPasswordDialog* d) {
        // F11 raises one message through the installed service, carrying the field's hint as a
        // custom dialog; closing afterwards ends the run without an answer.
        PressKey(d, Qt::Key_F11);
        d->close();
    });
    ASSERT_EQ(svc.Messages.size(), 1u);
    EXPECT_EQ(svc.Messages[0].Hint, QStringLiteral("Password"));
    EXPECT_EQ(svc.Messages[0].DlgType, mdtCustom);
}

TEST(PwdDlg, WrappersAskTheService)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    // Answers are consumed in order: the first call receives mrYes, the second mrOk with "secret".
    svc.PasswordAnswers = { { mrYes, QString() }, { mrOk, QStringLiteral("secret") } };
    QString pwd = QStringLiteral("kept");
    EXPECT_EQ(InputPassword(QStringLiteral("T"), QStringLiteral("P"), true, pwd), mrYes);
    // mrYes is the skip answer, and the variable keeps its value.
    EXPECT_EQ(pwd, QStringLiteral("kept"));
    EXPECT_EQ(InputPasswordPos(QPoint(9, 9), QStringLiteral("T"), QStringLiteral("P"), false, pwd), mrOk);
    EXPECT_EQ(pwd, QStringLiteral("secret"));
    // Each wrapper call is recorded with its Skip and Enc flags and its position, the positioned
    // call carrying its QPoint.
    ASSERT_EQ(svc.Passwords.size(), 2u);
    EXPECT_TRUE(svc.Passwords[0].Skip);
    EXPECT_FALSE(svc.Passwords[0].Enc);
    EXPECT_EQ(svc.Passwords[1].Pos, QPoint(9, 9));
}

// The prompt opens at the centre of what can be seen of its window, in
// every language, whether the window is in front or another program has
// the focus: a window moved partly off the screen, or larger than it, must
// not carry the prompt to a corner of the screen.
TEST(PwdDlg, OpensAtTheCentreOfTheVisiblePartOfItsWindow)
{
    QWidget main;
    main.show();
    // The prompt must fit inside the available area, which leaves out the parts of the screen the
    // desktop reserves.
    const QRect area = main.screen()->availableGeometry();
    struct Case {
        const char* Name;
        QRect Geometry;
    } cases[] = {
        { "inside the screen", QRect(area.x() + 40, area.y() + 40, area.width() / 2, area.height() / 2) },
        { "over the right and bottom edges",
            QRect(area.center(), QSize(area.width() * 3 / 4, area.height() * 3 / 4)) },
        { "wider and taller than the screen",
            QRect(area.topLeft() + QPoint(20, 30), area.size() + QSize(400, 300)) },
    };
    for (const Case& c : cases) {
        main.setGeometry(c.Geometry);
        // Only the on-screen part of the window's frame counts; when the window runs past the
        // right and bottom edges, the target centre lies up and left of the window's own centre.
        const QRect visible = main.frameGeometry().intersected(area);
        QList<QPoint> centres;
        for (const QString& lang : TTestLanguage::Codes())
            for (const bool inFront : { true, false }) {
                SCOPED_TRACE(
                    std::string(c.Name) + ", " + lang.toStdString() + (inFront ? ", in front" : ", behind"));
                const TTestLanguage language(QStringLiteral("LvRestore"), lang);
                if (inFront) {
                    main.activateWindow();
                    QApplication::processEvents();
                    ASSERT_EQ(QApplication::activeWindow(), &main);
                } else {
                    // A closed prompt leaves no window of the program active.
                    ASSERT_EQ(QApplication::activeWindow(), nullptr);
                }
                QRect shown;
                // The frame is read while the prompt is modal, then Cancel closes it.
                WhenModal([&shown](QWidget* w) {
                    shown = w->frameGeometry();
                    static_cast<TPasswordDialog*>(w)->CancelBtn->click();
                });
                QString pwd;
                InputPassword(QStringLiteral("LvRestore"),
                    QStringLiteral("To restore encrypted file:\r\nbig.txt\r\nrequires a password!"), true,
                    pwd);
                // Lets the focus changes from closing the prompt settle before the next pass
                // checks the active window.
                QApplication::processEvents();
                EXPECT_TRUE(area.contains(shown));
                // The centres may differ by at most 2 pixels, counted as x plus y.
                EXPECT_LE((shown.center() - visible.center()).manhattanLength(), 2)
                    << shown.center().x() << "," << shown.center().y() << " for " << visible.center().x()
                    << "," << visible.center().y();
                centres << shown.center();
            }
        // Every language and focus state must give the same centre as the first pass, so the
        // length of translated text never shifts the prompt.
        EXPECT_EQ(centres.count(centres.value(0)), centres.size()) << c.Name;
    }
}
