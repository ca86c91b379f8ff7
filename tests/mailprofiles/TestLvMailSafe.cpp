// LvMailSafe run as its scheduled task or a shortcut runs it: a process of
// its own in a temporary home, without a display, against the stand-in for
// the main backup program. No run here has an end action: those are
// recorded in process (see TestMailSafeCore).
#include "MailSafeTestSupport.h"
#include "SelectProfileDlg.h"
#include "TbTasks.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>

#include <memory>

namespace {

class LvMailSafeTest : public MailSafeTest {
protected:
    // Runs LvMailSafe with Params to its end, which must come by itself
    // with Status.
    QByteArray Run(const QStringList& Params, int Status = 0)
    {
        QByteArray err;
        EXPECT_EQ(RunProgramWithoutDisplay(QStringLiteral("LvMailSafe"), Params, &err), Status)
            << "LvMailSafe failed or did not end (a window or a question waiting?)";
        return err;
    }
};

} // namespace

TEST_F(LvMailSafeTest, UnattendedBackupRunsWithoutAWindow)
{
    WriteTwoProfiles();
    const QString settings = Home.path() + QStringLiteral("/.config/LorvanSafe6/LvMailSafe.ini");
    QDir().mkpath(QFileInfo(settings).path());
    {
        TUnicodeIniFile ini(settings, TUnicodeIniFile::ForWrite);
        ini.WriteString(
            QStringLiteral("Config"), QStringLiteral("BackupDirectory"), Home.path() + QStringLiteral("/bu"));
    }
    const QByteArray before = ReadFileBytes(settings);
    const QByteArray err
        = Run({ QStringLiteral("work"), QStringLiteral("-force"), QStringLiteral("-prompt:quiet") });
    // Nothing was left for a person to read.
    EXPECT_FALSE(err.contains("LvMailSafe:")) << err.toStdString();
    ASSERT_EQ(StandIn.Calls().size(), 1);
    const QString task = Home.path() + QStringLiteral("/Documents/LorvanSafe/tb-work.buj");
    EXPECT_EQ(StandIn.Calls()[0].Args,
        (QStringList { task, QStringLiteral("-startapp:lvmailsafe"), QStringLiteral("-prompt:quiet"),
            QStringLiteral("-status:normal"), QStringLiteral("-hide"), QStringLiteral("-force") }));
    EXPECT_TRUE(QFileInfo::exists(task));
    EXPECT_EQ(ReadProfileInfo(Home.path() + QStringLiteral("/bu/bu-profiles.ini"), QStringLiteral("work")),
        WorkDir);
    // A run that never shows its form writes no settings.
    EXPECT_EQ(ReadFileBytes(settings), before);
}

TEST_F(LvMailSafeTest, UnknownProfileIsReportedAndNothingRuns)
{
    WriteTwoProfiles();
    const QByteArray err = Run({ QStringLiteral("-force"), QStringLiteral("nobody") }, 2);
    EXPECT_TRUE(err.contains("LvMailSafe: LvMailSafe Profile \"nobody\" not found!")) << err.toStdString();
    EXPECT_TRUE(StandIn.Calls().isEmpty());
}

TEST(SelectProfileDlg, ChoosesAmongTheProfiles)
{
    TProfileList list;
    list.AddProfile(QStringLiteral("default-release"), QStringLiteral("a"), QStringLiteral("/a"), true, true);
    list.AddProfile(QStringLiteral("work"), QStringLiteral("/w"), QStringLiteral("/w"), false, false);
    list.AddProfile(QStringLiteral("old"), QStringLiteral("o"), QStringLiteral("/o"), true, false);
    list.DefaultProfile();
    TSelectProfileDialog dlg;
    QString name;
    // Without a name the default is selected; it shows as "Default user".
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TSelectProfileDialog*>(w);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Multiple profiles found"));
        ASSERT_EQ(d->lbProfiles->count(), 3);
        EXPECT_EQ(d->lbProfiles->item(0)->text(), QStringLiteral("Default user"));
        EXPECT_EQ(d->lbProfiles->currentRow(), 0);
        d->lbProfiles->setCurrentRow(2);
        d->OKBtn->click();
    });
    ASSERT_TRUE(dlg.Execute(DefaultDialogPos, list, name));
    EXPECT_EQ(name, QStringLiteral("old"));
    // A double-click chooses; Cancel leaves the name.
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TSelectProfileDialog*>(w);
        EXPECT_EQ(d->lbProfiles->currentRow(), 2);
        emit d->lbProfiles->itemDoubleClicked(d->lbProfiles->item(1));
    });
    name = QStringLiteral("old");
    ASSERT_TRUE(dlg.Execute(DefaultDialogPos, list, name));
    EXPECT_EQ(name, QStringLiteral("old"));
    WhenModal([](QWidget* w) { static_cast<TSelectProfileDialog*>(w)->CancelBtn->click(); });
    EXPECT_FALSE(dlg.Execute(DefaultDialogPos, list, name));
    EXPECT_EQ(name, QStringLiteral("old"));
}
