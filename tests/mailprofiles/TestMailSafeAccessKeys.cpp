/*
 * Opens every window and dialog of LvMailSafe in each access-key language and checks their access
 * keys with ExpectAccessKeys. A settings file naming a backup folder and a profile is written
 * first, so no window takes the first-start path. Some windows may ask for a profile while they
 * are being built, so a polling timer answers that dialog. For the main window, the test also
 * checks the scheduled-task button's tooltip in the current language.
 */
#include "AccessKeyTestSupport.h"
#include "BuMailDlg.h"
#include "IniFileUtils.h"
#include "MailSafeTestSupport.h"
#include "MailTestDlg.h"
#include "SelectProfileDlg.h"
#include "ShowFilesDlg.h"
#include "TaskTicker.h"
#include "TbMain.h"

#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

// The runner answers every program the ticker would start: crontab gets exit code 1 and any other
// program gets 0.
class MailSafeAccessKeys : public MailSafeTest {
protected:
    // No test touches the machine's crontab or user manager.
    TaskTicker::ScopedRunner Ticker { [](const QString& Program, const QStringList&, const QByteArray&,
                                          QByteArray*,
                                          QByteArray*) { return Program == u"crontab" ? 1 : 0; } };
};

// LvMailSafe's window and its dialogs as they open in English and German;
// the scheduled-task button says what it does here.
TEST_F(MailSafeAccessKeys, EveryWindowInBothLanguages)
{
    WriteTwoProfiles();
    // Not a first start, which asks for the backup folder and the profile.
    const QString settings = Home.path() + QStringLiteral("/.config/LorvanSafe6/LvMailSafe.ini");
    // The config folder must exist before the ini writer can create the file in it.
    QDir().mkpath(QFileInfo(settings).path());
    {
        // The inner block ends the writer before any window reads the settings.
        TUnicodeIniFile ini(settings, TUnicodeIniFile::ForWrite);
        ini.WriteString(
            QStringLiteral("Config"), QStringLiteral("BackupDirectory"), Home.path() + QStringLiteral("/bu"));
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("MailProfile"),
            TbApp + QStringLiteral("abcd1234.default-release"));
    }
    using TMake = std::function<std::unique_ptr<QWidget>()>;
    // Each label is paired with a factory, so every window is built fresh for each language and
    // destroyed at the end of its iteration.
    const QList<std::pair<const char*, TMake>> windows = {
        { "main", [] { return std::make_unique<TMainForm>(QStringList()); } },
        { "profiles", [] { return std::make_unique<TSelectProfileDialog>(); } },
        { "files", [] { return std::make_unique<TShowFilesDialog>(); } },
        { "mail test", [] { return std::make_unique<TMailTestDialog>(); } },
        { "mail", [] { return std::make_unique<BuMailDlg::TMailDialog>(); } },
    };
    for (const QString& lang : AccessKeyLanguageCodes) {
        const TAccessKeyLanguage language(QStringLiteral("LvMailSafe"), lang);
        for (const auto& [name, make] : windows) {
            // With two profiles the window may ask for one as it opens; the
            // question ends with this run.
            QTimer answer;
            // A modal dialog runs its own event loop, so this timer can fire while make() is still
            // inside the constructor that opened the dialog.
            answer.setInterval(5);
            QObject::connect(&answer, &QTimer::timeout, [&] {
                auto* d = qobject_cast<TSelectProfileDialog*>(QApplication::activeModalWidget());
                // Ticks that come before a visible profile dialog do nothing and leave the timer
                // running.
                if (!d || !d->isVisible())
                    return;
                // The timer stops before answering, so a later tick cannot answer a second time.
                answer.stop();
                ExpectAccessKeys(d, lang + QStringLiteral(" profile at start"));
                d->lbProfiles->setCurrentRow(0);
                d->OKBtn->click();
            });
            answer.start();
            const std::unique_ptr<QWidget> w = make();
            // The label joins the language and the window name, so a failure names both.
            ExpectAccessKeys(w.get(), lang + u' ' + QString::fromUtf8(name));
            // Only the main window is checked for the task button.
            if (QString::fromUtf8(name) == QStringLiteral("main")) {
                const auto* task = w->findChild<QToolButton*>(QStringLiteral("bbWinTask"));
                ASSERT_NE(task, nullptr);
                EXPECT_EQ(task->toolTip(),
                    lang == QStringLiteral("de") ? QStringLiteral("Geplante Aufgabe anlegen")
                                                 : QStringLiteral("Create scheduled task"));
            }
            // The window is closed before the unique_ptr deletes it.
            w->close();
        }
    }
}

} // namespace
