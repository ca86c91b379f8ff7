/*
 * Checks, for each language in AccessKeyLanguageCodes, that the starter's main window and its
 * application and mail dialogs pass ExpectAccessKeys. For the main window it also checks the
 * scheduled-task buttons' tool tips in English and German, and that each status choice has a key.
 * The task home, user and host are overridden first, and a scripted dialog service takes any
 * message, so building the main window needs no real account or desktop. Every window is built
 * fresh inside the scope of its language object, checked, then closed.
 */
#include "AccessKeyTestSupport.h"
#include "AppDlg.h"
#include "DialogTestSupport.h"
#include "MailDlg.h"
#include "StarterMain.h"
#include "StarterTestSupport.h"
#include "TaskTestSupport.h"
#include "UserInfo.h"

#include <QRadioButton>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

// LvStarter's window and its dialogs as they open in English and German;
// the scheduled-task buttons say what they do here.
TEST(StarterAccessKeys, EveryWindowInBothLanguages)
{
    TaskHome home;
    UserInfo::ScopedOverride who { QStringLiteral("tester"), QStringLiteral("host") };
    TScriptedDialogService dialogs;
    TScopedDialogService scope(&dialogs);
    TTestStarterHost host;
    using TMake = std::function<std::unique_ptr<QWidget>()>;
    // Factories rather than ready widgets, so each window is built while the language object of
    // that loop pass exists. The main window borrows host by reference, so host must outlive every
    // window.
    const QList<std::pair<const char*, TMake>> windows = {
        { "main", [&] { return std::make_unique<TMainForm>(QStringList(), host); } },
        { "application", [] { return std::make_unique<TAppDialog>(); } },
        { "mail", [] { return std::make_unique<MailDlg::TMailDialog>(); } },
    };
    for (const QString& lang : AccessKeyLanguageCodes) {
        const TAccessKeyLanguage language(QStringLiteral("LvStarter"), lang);
        for (const auto& [name, make] : windows) {
            const std::unique_ptr<QWidget> w = make();
            // The label, such as "de main", identifies the failing window and language in the
            // report.
            ExpectAccessKeys(w.get(), lang + u' ' + QString::fromUtf8(name));
            if (QString::fromUtf8(name) == QStringLiteral("main")) {
                const bool de = lang == QStringLiteral("de");
                const auto* create = w->findChild<QToolButton*>(QStringLiteral("bbNewWinTask"));
                const auto* edit = w->findChild<QToolButton*>(QStringLiteral("bbEditWinTask"));
                // ASSERT rather than EXPECT because both pointers are dereferenced below; a
                // renamed button ends the test here instead of crashing it.
                ASSERT_TRUE(create && edit);
                EXPECT_EQ(create->toolTip(),
                    de ? QStringLiteral("Geplante Aufgabe anlegen")
                       : QStringLiteral("Create scheduled task"));
                EXPECT_EQ(edit->toolTip(),
                    de ? QStringLiteral("Geplante Aufgabe bearbeiten")
                       : QStringLiteral("Edit scheduled task"));
                // Choices keep their keys; only placeholder lists go without.
                const auto* status = w->findChild<QWidget*>(QStringLiteral("rgStatus"));
                ASSERT_NE(status, nullptr);
                // Every radio button under rgStatus must carry an access key; AccessKeyOf returns
                // a null result when the text has none.
                for (const QRadioButton* r : status->findChildren<QRadioButton*>())
                    EXPECT_FALSE(AccessKeyOf(r->text()).isNull()) << r->text().toStdString();
            }
            // Closed before the unique_ptr deletes it, so each window gets a normal close before
            // the next language is loaded.
            w->close();
        }
    }
}

} // namespace
