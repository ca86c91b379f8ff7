// The application dialog of the starter, driven headless by its controls,
// and its section of the starter's settings file.
#include "AppDlg.h"

#include "AppData.h"
#include "CommandLine.h"
#include "DialogTestSupport.h"
#include "IniFileUtils.h"
#include "NewPwdDlg.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Each test gets its own temporary home, a scripted dialog service whose recorded messages the
// tests read back from Service.Messages, and the settings file path inside that home.
class AppDialog : public testing::Test {
protected:
    TempHome Home;
    TScriptedDialogService Service;
    // Members are built in declaration order and destroyed in reverse, so Use takes Service's
    // address only after Service exists and lets go of it before Service is destroyed.
    TScopedDialogService Use { &Service };
    // Declared after Home, so Home is already built when its file path is taken.
    QString Ini = Home.file(QStringLiteral("LvStarter.ini"));
    // A program whose path holds a blank, as a command line.
    QString Tool = JoinCommandLine({ program(QStringLiteral("files tool")) });
    QString Other = program(QStringLiteral("other"));

    // Writes a shell-script stub under Home/bin with owner-only read, write and execute
    // permissions and returns its path, so a check for an existing program finds it. EXPECT is
    // used because an ASSERT cannot appear in a function that returns a value.
    QString program(const QString& Name)
    {
        const QString f = Home.file(QStringLiteral("bin/") + Name);
        EXPECT_TRUE(WriteFileBytes(f, "#!/bin/sh\n"));
        QFile::setPermissions(f, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return f;
    }

    // Runs Execute: Driver acts on the dialog, Password (when set) answers
    // the password prompt, which Asked records.
    bool execute(TAppDialog& Dlg, QString& User, QString& Pwd, QString& App,
        std::function<void(TAppDialog&)> Driver, const QString* Password = nullptr, bool* Asked = nullptr)
    {
        // Polls every 5 ms for the password prompt and stops after the first one it answers, so
        // each execute handles at most one prompt.
        QTimer prompt;
        prompt.setInterval(5);
        QObject::connect(&prompt, &QTimer::timeout, [&] {
            auto* pwd = qobject_cast<TNewPwdDialog*>(QApplication::activeModalWidget());
            // Ticks while the application dialog itself is the modal widget, or while the prompt
            // is not yet shown, do nothing.
            if (!pwd || !pwd->isVisible())
                return;
            prompt.stop();
            if (Asked)
                *Asked = true;
            // The prompt names the account typed into the dialog, and every driver here that
            // reaches a prompt types bob.
            EXPECT_EQ(pwd->windowTitle(), QStringLiteral("Password for user: bob"));
            if (Password) {
                pwd->edtPwd->setText(*Password);
                pwd->OKBtn->click();
            } else {
                pwd->CancelBtn->click();
            }
        });
        prompt.start();
        // Driver is handed over before Execute blocks, so it acts on the dialog from inside
        // Execute's modal loop, where the prompt timer also fires.
        WhenModal([&](QWidget*) { Driver(Dlg); });
        return Dlg.Execute(User, Pwd, App);
    }
};

// Without a stored place the dialog opens over the starter's window, not
// at a corner of the screen; a stored place is kept.
TEST_F(AppDialog, OpensOverItsWindowUnlessAPlaceIsStored)
{
    QWidget main;
    // Inside the smallest screen the tests see (800x600).
    main.setGeometry(60, 50, 640, 440);
    main.show();
    // The first pass reads the settings before any file exists; the second pass writes only a
    // stored place, with no size.
    for (const bool stored : { false, true }) {
        if (stored) {
            ASSERT_TRUE(WriteFileBytes(Ini, "[Applications]\nLeft=40\nTop=30\n"));
        }
        // The parent is the window that the dialog centres over when no place is stored.
        TAppDialog dlg(&main);
        dlg.LoadFromIni(Ini, QStringLiteral("Applications"));
        QString user = QStringLiteral("bob"), pwd, app = Other;
        QPoint centre, corner;
        // The centre and top-left corner are taken while the dialog is shown, then the dialog is
        // closed, which ends Execute.
        execute(dlg, user, pwd, app, [&](TAppDialog& d) {
            centre = d.frameGeometry().center();
            corner = d.pos();
            d.close();
        });
        if (stored)
            EXPECT_EQ(corner, QPoint(40, 30));
        else
            EXPECT_LE((centre - main.frameGeometry().center()).manhattanLength(), 4)
                << centre.x() << ',' << centre.y();
    }
}

TEST_F(AppDialog, SectionKeepsTheFileAndItsOtherSections)
{
    // The file is UTF-16LE with a byte-order mark. It holds sections before Applications, an empty
    // App1 entry and a Keep key that the dialog does not use.
    ASSERT_TRUE(WriteFileBytes(Ini,
        Utf16LeBytes(QStringLiteral("[Unicode]\r\nEncoding=UTF-16LE\r\n[Config]\r\nTaskCount=1\r\n"
                                    "[Task00]\r\nDescription=Daily\r\n[Applications]\r\nFileManager=")
            + Tool + QStringLiteral("\r\nApplication=") + Other + QStringLiteral(" -x\r\nApp0=") + Other
            + QStringLiteral("\r\nApp1=\r\nApp2=/usr/bin/true\r\nKeep=me\r\n"))));
    // The history read skips the empty entry, and what is written back
    // replaces all of it: no entry comes back twice.
    {
        // The file is read back only after this block, so whatever the dialog writes has been
        // written by the time it is destroyed.
        TAppDialog dlg;
        dlg.LoadFromIni(Ini, QStringLiteral("Applications"));
        EXPECT_EQ(dlg.edFileMgr->text(), Tool);
        EXPECT_EQ(dlg.cbApp->currentText(), Other + QStringLiteral(" -x"));
        // Two entries remain: App0 (Other) and App2. Application is the edit text and is not an
        // entry of its own.
        ASSERT_EQ(dlg.cbApp->count(), 2);
        EXPECT_EQ(dlg.cbApp->itemText(1), QStringLiteral("/usr/bin/true"));
        // The place, size and file manager are changed here, so the write-back must carry the new
        // values.
        dlg.move(40, 50);
        dlg.resize(600, 220);
        dlg.edFileMgr->setText(Other);
    }
    const QByteArray bytes = ReadFileBytes(Ini);
    // The byte-order mark is still present, so the file stays UTF-16LE after the write.
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    const auto ini = TUnicodeIniFile::CreateForRead(Ini);
    EXPECT_EQ(ini->ReadString(QStringLiteral("Task00"), QStringLiteral("Description"), QString()),
        QStringLiteral("Daily"));
    EXPECT_EQ(ini->ReadString(QStringLiteral("Config"), QStringLiteral("TaskCount"), QString()),
        QStringLiteral("1"));
    EXPECT_EQ(ini->ReadString(QStringLiteral("Applications"), QStringLiteral("Keep"), QString()),
        QStringLiteral("me"));
    const TAppSettings s = LoadAppSettings(Ini, QStringLiteral("Applications"));
    EXPECT_EQ(s.FileManager, Other);
    EXPECT_EQ(s.Application, Other + QStringLiteral(" -x"));
    // Other appears once and the empty App1 entry is gone.
    EXPECT_EQ(s.History, (QStringList { Other, QStringLiteral("/usr/bin/true") }));
    EXPECT_EQ(s.Left, 40);
    EXPECT_EQ(s.Top, 50);
    EXPECT_EQ(s.Width, 600);
    EXPECT_EQ(s.Height, 220);
}

TEST_F(AppDialog, PasswordOnlyWhenTheAccountChanged)
{
    // The file manager exists and stays set for every row, so only the account and password decide
    // what happens.
    TAppDialog dlg;
    dlg.edFileMgr->setText(Tool);
    const struct {
        const char* account;
        const char* pwd;
        bool asked;
        bool ok;
    } rows[] = {
        { "bob", "secret-1", false, true }, // unchanged, password known
        { "BOB", "secret-1", false, true }, // only the letter case
        { "bob", "", true, true }, // no password known
        { "alice", "secret-1", true, true }, // another account
        { "alice", "secret-1", true, false }, // the prompt cancelled
    };
    // One dialog serves every row. Each row passes its own user and password in, and each driver
    // types bob and starts the file manager.
    for (const auto& r : rows) {
        QString user = QString::fromUtf8(r.account), pwd = QString::fromUtf8(r.pwd),
                app = QStringLiteral("old");
        const QString typed = QStringLiteral("new-password");
        bool asked = false;
        // A null password makes the prompt handler press Cancel, which is the last row's case.
        const bool ok = execute(
            dlg, user, pwd, app,
            [](TAppDialog& d) {
                d.edAccount->setText(QStringLiteral("bob"));
                d.bbStartFileMgr->click();
            },
            r.ok ? &typed : nullptr, &asked);
        EXPECT_EQ(ok, r.ok) << r.account;
        EXPECT_EQ(asked, r.asked) << r.account;
        if (!r.ok) {
            // On a cancel, Execute leaves User and App as they were passed in.
            EXPECT_EQ(user, QString::fromUtf8(r.account));
            EXPECT_EQ(app, QStringLiteral("old"));
            continue;
        }
        EXPECT_EQ(user, QStringLiteral("bob"));
        // The returned password is the typed one when the prompt was shown, otherwise the password
        // that was passed in.
        EXPECT_EQ(pwd, r.asked ? typed : QString::fromUtf8(r.pwd));
        EXPECT_EQ(app, Tool);
        EXPECT_EQ(dlg.Mode, amFileMgr);
    }
}

TEST_F(AppDialog, ProgramsMustExist)
{
    TAppDialog dlg;
    QString user = QStringLiteral("bob"), pwd = QStringLiteral("secret-1"), app;
    // A missing program keeps the dialog open with its message.
    EXPECT_FALSE(execute(dlg, user, pwd, app, [&](TAppDialog& d) {
        d.edFileMgr->setText(Home.file(QStringLiteral("bin/missing")));
        d.bbStartFileMgr->click();
        d.cbApp->setCurrentText(
            QStringLiteral("\"") + Home.file(QStringLiteral("bin/nothing")) + QStringLiteral("\" -a"));
        d.bbStartApp->click();
        EXPECT_TRUE(d.isVisible());
        d.btnClose->click();
    }));
    // There is one message per refused start, in click order.
    ASSERT_EQ(Service.Messages.size(), 2u);
    EXPECT_EQ(Service.Messages[0].Hint, QStringLiteral("Please specify a file manager!"));
    EXPECT_EQ(Service.Messages[1].Hint, QStringLiteral("Please specify an application!"));

    // A quoted path with arguments passes when the path exists; the whole
    // text is the command line.
    const QString line = Tool + QStringLiteral(" --window \"/srv/backup dir\"");
    // The dialog, user and password carry over from the first call, and with bob and a known
    // password no prompt comes.
    ASSERT_TRUE(execute(dlg, user, pwd, app, [&](TAppDialog& d) {
        d.cbApp->setCurrentText(line);
        d.bbStartApp->click();
    }));
    EXPECT_EQ(app, line);
    EXPECT_EQ(dlg.Mode, amApp);
    // A program name the search path finds.
    ASSERT_TRUE(execute(dlg, user, pwd, app, [&](TAppDialog& d) {
        d.cbApp->setCurrentText(QStringLiteral("sh -c true"));
        d.bbStartApp->click();
    }));
    EXPECT_EQ(app, QStringLiteral("sh -c true"));
}

TEST_F(AppDialog, ChosenProgramsGoToTheTopOfTheHistoryOnce)
{
    TAppDialog dlg;
    // A file-dialog handler is registered before the Select button is clicked; the handler picks
    // File and accepts.
    const auto choose = [&](const QString& File) {
        WhenModal([File](QWidget* w) {
            auto* open = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(open, nullptr);
            EXPECT_EQ(open->windowTitle(), QStringLiteral("Select application"));
            // The file dialog takes a name only while its name field has
            // no focus.
            if (QWidget* f = open->focusWidget())
                f->clearFocus();
            open->selectFile(File);
            // accept is called through QDialog, where it is public, and virtual dispatch still
            // reaches the file dialog's override.
            static_cast<QDialog*>(open)->accept();
        });
        dlg.bbSelApp->click();
    };
    // The bare path is chosen, but the history holds it as the quoted command line Tool. Choosing
    // tool, Other, tool gives [Tool, Other], not three entries.
    const QString tool = SplitCommandLine(Tool).first();
    choose(tool);
    choose(Other);
    choose(tool);
    ASSERT_EQ(dlg.cbApp->count(), 2);
    EXPECT_EQ(dlg.cbApp->itemText(0), Tool);
    EXPECT_EQ(dlg.cbApp->itemText(1), Other);
    EXPECT_EQ(dlg.cbApp->currentText(), Tool);
}

TEST_F(AppDialog, EachStartWaitsForItsProgramAndAnAccount)
{
    TAppDialog dlg;
    // Returns the enabled state of the file-manager start and the application start, in that
    // order.
    const auto starts = [&dlg] {
        return QList<bool> { dlg.bbStartFileMgr->isEnabled(), dlg.bbStartApp->isEnabled() };
    };
    const struct {
        const char* fileMgr;
        const char* app;
        const char* account;
        QList<bool> enabled;
    } rows[] = {
        { "", "", "", { false, false } },
        { "", "", "bob", { false, false } },
        { "files", "", "bob", { true, false } },
        { "", "editor", "bob", { false, true } },
        { "files", "editor", "bob", { true, true } },
        { "files", "editor", "  ", { false, false } }, // no account to run under
        { "  ", " ", "bob", { false, false } },
    };
    // Each row sets all three fields, so nothing from the previous row on the same dialog carries
    // over.
    for (const auto& r : rows) {
        dlg.edFileMgr->setText(QString::fromUtf8(r.fileMgr));
        dlg.cbApp->setCurrentText(QString::fromUtf8(r.app));
        dlg.edAccount->setText(QString::fromUtf8(r.account));
        EXPECT_EQ(starts(), r.enabled) << r.fileMgr << '|' << r.app << '|' << r.account;
    }
}

} // namespace
