/*
 * Checks the new-password dialog. runNewPwd arms WhenModal with a driver and then calls
 * InputNewPassword, and the driver fills the fields, presses OK, Return, Escape or Cancel, and
 * inspects the dialog while it is still modal. A TScriptedDialogService installed for a test's
 * scope records each message box the dialog raises instead of showing it, so the tests can count
 * and read them. The tests cover the confirmation and minimum-length checks, the byte limit on a
 * stored password, the layout of each form, the show button and the painted strength bar.
 */
#include "AccessKeyTestSupport.h"
#include "DialogTestSupport.h"
#include "NewPwdDlg.h"
#include "WinUtils.h"

#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QToolButton>

namespace {

// Confirm shows the repeat field. Show, when on, fills both fields with Pwd and shows the show
// button, while without it the fields start empty. MinLen is the length that the confirmation
// check demands. The result is whether the dialog was accepted.
bool runNewPwd(QString& Pwd, bool Confirm, bool Show, int MinLen, std::function<void(TNewPwdDialog*)> Driver)
{
    WhenModal([Driver](QWidget* w) { Driver(static_cast<TNewPwdDialog*>(w)); });
    return InputNewPassword(DefaultDialogPos, QStringLiteral("Task password"), Pwd, Confirm, Show, MinLen);
}

// Sets the repeat field too when it is hidden, so one helper serves both forms.
void fill(TNewPwdDialog* D, const QString& First, const QString& Second)
{
    D->edtPwd->setText(First);
    D->edtRepPwd->setText(Second);
}

// The colour of the bar at column X, in its top row inside the frame (the
// rating's text lies in the middle).
QColor barAt(const QImage& Bar, int X)
{
    return Bar.pixelColor(X, 1);
}

} // namespace

TEST(NewPwdDlg, ConfirmationChecks)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    QString pwd = QStringLiteral("old");
    // Minimum 8 with confirmation. The driver tries a mismatching pair, then a pair that is too
    // short, then a good pair. Each refusal keeps the dialog open, adds one error message and
    // moves the focus to the field that needs correcting.
    const bool ok = runNewPwd(pwd, true, false, 8, [&](TNewPwdDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Task password"));
        EXPECT_TRUE(d->paConfirm->isVisible());
        EXPECT_FALSE(d->btnShow->isVisible());
        EXPECT_EQ(d->edtPwd->text(), QString()); // not shown: the fields start empty
        EXPECT_EQ(d->edtPwd->echoMode(), QLineEdit::Password);
        EXPECT_EQ(d->edtRepPwd->echoMode(), QLineEdit::Password);
        fill(d, QString(), QString());
        EXPECT_TRUE(LayoutFaults(d).isEmpty()) << LayoutFaults(d).join(u'\n').toStdString();

        fill(d, QStringLiteral("secret-1"), QStringLiteral("secret-2"));
        d->OKBtn->click();
        EXPECT_TRUE(d->isVisible());
        ASSERT_EQ(svc.Messages.size(), 1u);
        EXPECT_EQ(svc.Messages[0].Hint, QStringLiteral("Passwords do not match!"));
        EXPECT_EQ(svc.Messages[0].DlgType, mdtError);
        // After a mismatch the focus goes to the repeat field; after a pair that is too short it
        // goes to the first field.
        EXPECT_EQ(d->focusWidget(), d->edtRepPwd);

        fill(d, QStringLiteral("short"), QStringLiteral("short"));
        // Return is refused the same way as OK.
        PressKey(d, Qt::Key_Return);
        EXPECT_TRUE(d->isVisible());
        ASSERT_EQ(svc.Messages.size(), 2u);
        EXPECT_EQ(svc.Messages[1].Hint, QStringLiteral("Minimum length of password is 8 characters"));
        EXPECT_EQ(d->focusWidget(), d->edtPwd);

        fill(d, QStringLiteral("secret-1"), QStringLiteral("secret-1"));
        d->OKBtn->click();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(pwd, QStringLiteral("secret-1"));
    // Only the two refusals produced messages; the accepted pair added none.
    EXPECT_EQ(svc.Messages.size(), 2u);
}

// A pasted password is taken whole or refused with a message, never cut:
// the limit is the stored record's 8191 bytes in the password's own
// encoding (the code page where it holds every character, else UTF-8), not
// a count of characters. The same with and without the repeat field (the
// SMTP, group and key fields use both forms).
TEST(NewPwdDlg, PastedPasswordsAreTakenWholeOrRefused)
{
    // 8191 divided by 3 is 2730 with 1 left over. So 2730 characters of three bytes take 8190
    // bytes and fit, while 2731 take 8193 and are refused.
    const QChar han(0x5BC6); // three bytes in UTF-8, not in the code page
    // 5000 of these take 5000 bytes in the code page. One added han character sends the whole
    // password to UTF-8, where each é takes two bytes: 10000 + 3 = 10003 bytes, over the limit.
    const QChar eAcute(0xE9); // one byte in the code page
    struct TCase {
        const char* Name;
        QString Pwd;
        bool Taken;
    } cases[] = {
        { "4000 ASCII characters", QString(4000, u'a'), true },
        { "8191 ASCII characters", QString(8191, u'a'), true },
        { "8192 ASCII characters", QString(8192, u'a'), false },
        { "2730 characters of three bytes", QString(2730, han), true },
        { "2731 characters of three bytes", QString(2731, han), false },
        { "5000 characters of the code page", QString(5000, eAcute), true },
        { "5000 characters of the code page and one of UTF-8", QString(5000, eAcute) + han, false },
        // Beyond what the field holds at all.
        { "40000 ASCII characters", QString(40000, u'a'), false },
    };
    // Each case runs with and without the repeat field. Each run gets its own scripted service, so
    // its message count starts at zero.
    for (const TCase& c : cases)
        for (const bool confirm : { true, false }) {
            SCOPED_TRACE(std::string(c.Name) + (confirm ? ", repeated" : ", once"));
            TScriptedDialogService svc;
            TScopedDialogService use(&svc);
            QString pwd = QStringLiteral("old");
            const bool ok = runNewPwd(pwd, confirm, false, 8, [&](TNewPwdDialog* d) {
                fill(d, c.Pwd, c.Pwd);
                d->OKBtn->click();
                // A refused password leaves the dialog open after OK, so Cancel is needed to end
                // the modal run, and the call then returns false.
                if (d->isVisible())
                    d->CancelBtn->click();
            });
            EXPECT_EQ(ok, c.Taken);
            EXPECT_EQ(pwd, c.Taken ? c.Pwd : QStringLiteral("old"));
            if (c.Taken) {
                EXPECT_TRUE(svc.Messages.empty());
            } else {
                ASSERT_EQ(svc.Messages.size(), 1u);
                EXPECT_EQ(svc.Messages[0].DlgType, mdtError);
                // Only the start and the end of the message are fixed; the byte count between them
                // differs from case to case.
                EXPECT_TRUE(
                    svc.Messages[0].Hint.startsWith(QStringLiteral("The password is too long: it takes ")))
                    << svc.Messages[0].Hint.toStdString();
                EXPECT_TRUE(
                    svc.Messages[0].Hint.endsWith(QStringLiteral("at most 8191 bytes can be stored.")));
            }
        }
}

// Every field whole and nothing overlapping, in each of the dialog's forms
// and in both languages; the repeat field adds its own height.
TEST(NewPwdDlg, EveryFormFitsItsContent)
{
    for (const char* lang : { "en", "de" }) {
        const TAccessKeyLanguage language(QStringLiteral("LvStarter"), QString::fromLatin1(lang));
        // Keyed by confirm alone, so the run with show off overwrites the height from the run with
        // show on. The check below needs one height per form only.
        QMap<bool, int> heights;
        for (const bool confirm : { true, false })
            for (const bool show : { true, false }) {
                QString pwd = QStringLiteral("Pa55word");
                runNewPwd(pwd, confirm, show, 2, [&](TNewPwdDialog* d) {
                    EXPECT_TRUE(LayoutFaults(d).isEmpty())
                        << lang << confirm << show << ": " << LayoutFaults(d).join(u'\n').toStdString();
                    EXPECT_EQ(d->edtRepPwd->isVisible(), confirm);
                    // The bar must end left of the OK button, so the two never overlap on the same
                    // row.
                    EXPECT_LE(d->imgBar->geometry().right(), d->OKBtn->geometry().left());
                    heights[confirm] = d->height();
                    d->CancelBtn->click();
                });
            }
        // The form with the repeat field must be taller than the one without it by more than a
        // line edit's preferred height.
        EXPECT_GT(heights[true], heights[false] + QLineEdit().sizeHint().height());
    }
}

TEST(NewPwdDlg, TwoEmptyFieldsGiveAnEmptyPassword)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    QString pwd = QStringLiteral("old");
    // Two empty fields match, and the minimum of 8 does not refuse them: the password becomes
    // empty and no message appears.
    EXPECT_TRUE(runNewPwd(pwd, true, false, 8, [](TNewPwdDialog* d) { d->OKBtn->click(); }));
    EXPECT_EQ(pwd, QString());
    EXPECT_TRUE(svc.Messages.empty());
}

TEST(NewPwdDlg, WithoutConfirmationAShortPasswordIsTaken)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    QString pwd;
    // InputNewPasswordNoConfirm is called directly, so the driver is armed here and not through
    // runNewPwd.
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TNewPwdDialog*>(w);
        EXPECT_FALSE(d->paConfirm->isVisible());
        EXPECT_FALSE(d->btnShow->isVisible());
        EXPECT_TRUE(LayoutFaults(d).isEmpty()) << LayoutFaults(d).join(u'\n').toStdString();
        // Without the show button the field takes the whole row.
        EXPECT_EQ(d->edtPwd->geometry().right(), d->edtPwdLabel->parentWidget()->width() - 11);
        d->edtPwd->setText(QStringLiteral("abc"));
        EXPECT_EQ(d->Strength(), 0); // shorter than the minimum of 8
        d->edtPwd->setText(QStringLiteral("Password1"));
        // The same rating of 41 for Password1 appears in BarRatesThePasswordGiven.
        EXPECT_EQ(d->Strength(), 41);
        d->edtPwd->setText(QStringLiteral("abc"));
        // Without confirmation, abc is accepted by OK with no message, even though it rated 0 for
        // being shorter than the minimum.
        d->OKBtn->click();
    });
    EXPECT_TRUE(InputNewPasswordNoConfirm(DefaultDialogPos, QStringLiteral("Mail"), pwd));
    EXPECT_EQ(pwd, QStringLiteral("abc"));
    EXPECT_TRUE(svc.Messages.empty());
}

TEST(NewPwdDlg, CancelKeepsThePassword)
{
    for (const bool esc : { false, true }) {
        QString pwd = QStringLiteral("kept");
        // Show on and minimum 0: nothing in the dialog refuses the text, so only the way it is
        // closed decides. Cancel by button and by Escape must both keep the password.
        EXPECT_FALSE(runNewPwd(pwd, true, true, 0, [esc](TNewPwdDialog* d) {
            fill(d, QStringLiteral("new one"), QStringLiteral("new one"));
            if (esc)
                PressKey(d, Qt::Key_Escape);
            else
                d->CancelBtn->click();
        }));
        EXPECT_EQ(pwd, QStringLiteral("kept"));
    }
}

TEST(NewPwdDlg, ShowButtonRevealsBothFields)
{
    QString pwd = QStringLiteral("current");
    runNewPwd(pwd, true, true, 0, [](TNewPwdDialog* d) {
        EXPECT_TRUE(d->btnShow->isVisible());
        EXPECT_EQ(d->edtPwd->text(), QStringLiteral("current"));
        EXPECT_EQ(d->edtRepPwd->text(), QStringLiteral("current"));
        // The show button sits beside the first field, which leaves it room.
        EXPECT_LT(d->edtPwd->geometry().right(), d->btnShow->geometry().left());
        // The show button ends at the same right edge as the repeat field, so both rows end level.
        EXPECT_EQ(d->btnShow->geometry().right(), d->edtRepPwd->geometry().right());
        EXPECT_LE(d->edtPwd->geometry().right(), d->btnShow->x());
        // The one button switches both fields between Normal and Password echo, and a second click
        // switches them back.
        d->btnShow->click();
        EXPECT_EQ(d->edtPwd->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(d->edtRepPwd->echoMode(), QLineEdit::Normal);
        d->btnShow->click();
        EXPECT_EQ(d->edtPwd->echoMode(), QLineEdit::Password);
        EXPECT_EQ(d->edtRepPwd->echoMode(), QLineEdit::Password);
        d->OKBtn->click();
    });
    // OK on the shown, untouched fields returns the password that was passed in.
    EXPECT_EQ(pwd, QStringLiteral("current"));
}

TEST(NewPwdDlg, BarRatesThePasswordGiven)
{
    // The rating of the password passed in shows also when the fields start
    // empty; an empty text rates -1 and fills nothing.
    QString pwd = QStringLiteral("Password1");
    runNewPwd(pwd, false, false, 0, [](TNewPwdDialog* d) {
        EXPECT_EQ(d->edtPwd->text(), QString());
        EXPECT_EQ(d->Strength(), 41);
        const QImage bar = d->imgBar->pixmap().toImage();
        EXPECT_EQ(bar.size(), QSize(236, 21));
        // 41 percent of the 234 columns inside the frame is about 96. So column 2 is filled, with
        // red at the start of the gradient, while column 150 still shows the window colour.
        EXPECT_EQ(barAt(bar, 2).red(), 255);
        EXPECT_EQ(barAt(bar, 150), d->palette().color(QPalette::Window));
        // Typing and then clearing makes the rating follow the now empty text.
        d->edtPwd->setText(QStringLiteral("x"));
        d->edtPwd->clear();
        EXPECT_EQ(d->Strength(), -1);
        EXPECT_EQ(barAt(d->imgBar->pixmap().toImage(), 2), d->palette().color(QPalette::Window));
        d->CancelBtn->click();
    });
}

TEST(NewPwdDlg, StrengthBarGradient)
{
    const QColor bg(240, 240, 240);
    const QImage full = TNewPwdDialog::DrawStrengthBar(QSize(236, 21), 100, bg, QFont());
    // (0,0) and (235,20) are opposite corners of the 236x21 image, and both lie on the black
    // frame.
    EXPECT_EQ(full.pixelColor(0, 0), QColor(Qt::black)); // the frame
    EXPECT_EQ(full.pixelColor(235, 20), QColor(Qt::black));
    // At 100 the fill runs from red at column 1 through yellow at column 118 to a dark green at
    // column 234, the last one inside the frame.
    EXPECT_EQ(barAt(full, 1), QColor(255, 2, 0));
    EXPECT_EQ(barAt(full, 118), QColor(255, 255, 0));
    EXPECT_EQ(barAt(full, 234), QColor(4, 130, 0));

    const QImage half = TNewPwdDialog::DrawStrengthBar(QSize(236, 21), 50, bg, QFont());
    // At 50 the fill covers 117 of the 234 inner columns, columns 1 to 117, and stops just short
    // of full yellow. Column 118 onward keeps the background.
    EXPECT_EQ(barAt(half, 117), QColor(255, 253, 0));
    EXPECT_EQ(barAt(half, 118), bg);
    EXPECT_EQ(barAt(half, 234), bg);

    const QImage none = TNewPwdDialog::DrawStrengthBar(QSize(236, 21), -1, bg, QFont());
    EXPECT_EQ(barAt(none, 1), bg);
    // The rating is written in the middle.
    bool text = false;
    // A rating of -1 fills nothing, yet some pixel in the middle box, columns 100 to 135 and rows
    // 3 to 17, must differ from the background. That shows the rating's text is drawn there.
    for (int x = 100; x < 136 && !text; ++x)
        for (int y = 3; y < 18 && !text; ++y)
            text = none.pixelColor(x, y) != bg;
    EXPECT_TRUE(text);
}
