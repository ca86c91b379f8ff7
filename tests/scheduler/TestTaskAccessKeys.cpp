/*
 * Builds each scheduled-task and shortcut dialog under several program names and every language in
 * AccessKeyLanguageCodes, and checks each one's access keys through ExpectAccessKeys. It then
 * checks that options this system cannot honour are labelled unavailable and hidden or disabled. A
 * TAccessKeyLanguage object is kept alive while the dialogs for its program and language are
 * built, so each dialog is constructed after the language is set.
 */
#include "AccessKeyTestSupport.h"
#include "AdvancedScheduleDlg.h"
#include "DesktopIconDlg.h"
#include "DesktopIconOptions.h"
#include "DialogTestSupport.h"
#include "ErrorActionDlg.h"
#include "SelSchedTaskDlg.h"
#include "ShortcutDlg.h"
#include "TaskSchedDlg.h"
#include "TaskTestSupport.h"
#include "UserInfo.h"

#include <QRadioButton>

#include <functional>
#include <memory>

namespace {

// The dialogs of scheduled tasks and desktop shortcuts (LvPlaner's, also
// opened by LvStarter and LvMailSafe), as they open in English and German.
TEST(TaskAccessKeys, EveryDialogInBothLanguages)
{
    // The home, user override and dialog service are scoped objects that stay alive for the whole
    // test, so every dialog built below sees the same user, host and scripted dialog service.
    TaskHome home;
    UserInfo::ScopedOverride who { QStringLiteral("tester"), QStringLiteral("host") };
    TScriptedDialogService dialogs;
    TScopedDialogService scope(&dialogs);
    using TMake = std::function<std::unique_ptr<QWidget>()>;
    // Factories rather than finished widgets, so that each dialog is constructed fresh inside the
    // program and language loops, after that pass's language is in force.
    const QList<std::pair<const char*, TMake>> windows = {
        { "task wizard", [] { return std::make_unique<TTaskScheduleDialog>(); } },
        { "advanced", [] { return std::make_unique<TAdvancedScheduleDialog>(); } },
        { "desktop shortcut", [] { return std::make_unique<TDesktopIconDialog>(); } },
        { "select task", [] { return std::make_unique<TSelectSchedTaskDialog>(); } },
        { "error actions", [] { return std::make_unique<TErrorActionDialog>(); } },
        { "starter shortcut", [] { return std::make_unique<TShortcutDialog>(); } },
    };
    // Three program names times every language code times six dialogs; the failure label joins all
    // three parts so a failing combination can be found.
    for (const char* program : { "LvPlaner", "LvStarter", "LvMailSafe" })
        for (const QString& lang : AccessKeyLanguageCodes) {
            // Held across the inner loop so its program and language apply to all six dialogs of
            // this pass.
            const TAccessKeyLanguage language(QString::fromLatin1(program), lang);
            for (const auto& [name, make] : windows) {
                const std::unique_ptr<QWidget> w = make();
                ExpectAccessKeys(w.get(), QStringLiteral("%1 %2 %3").arg(program, lang, name));
                // Closing before the unique_ptr deletes the widget means each pass ends with its
                // dialog closed as well as destroyed.
                w->close();
            }
        }
}

// Words of another system are gone; options that do nothing different
// here are hidden or say so.
TEST(TaskAccessKeys, OptionsSayWhatThisSystemDoes)
{
    // Each language gets its own dialogs, so captions are read in that language.
    for (const QString& lang : AccessKeyLanguageCodes) {
        const TAccessKeyLanguage language(QStringLiteral("LvPlaner"), lang);
        const bool de = lang == QStringLiteral("de");
        // The exact suffix the dialogs must show for an option that does nothing here, in the
        // language under test.
        const QString unavailable = de ? QStringLiteral("(auf diesem System nicht verfügbar)")
                                       : QStringLiteral("(not available on this system)");

        TTaskScheduleDialog wizard;
        ExpectAccessKeys(&wizard, lang);
        EXPECT_FALSE(wizard.windowTitle().contains(QStringLiteral("Windows")));
        // The run-level label must exist; otherwise the ASSERT stops this test before the pointer
        // is dereferenced.
        const auto* runLevel = wizard.findChild<QLabel*>(QStringLiteral("laRunLevel"));
        ASSERT_NE(runLevel, nullptr);
        EXPECT_EQ(runLevel->text(), unavailable);
        EXPECT_FALSE(runLevel->isEnabled());

        TDesktopIconDialog icon;
        ExpectAccessKeys(&icon, lang);
        // Both shutdown variants must be hidden, and their plain caption, with access-key markers
        // removed by PlainCaption, must still carry the unavailable text.
        for (const char* name : { "rbLockDown", "rbHybridDown" }) {
            auto* b = icon.findChild<QRadioButton*>(QLatin1String(name));
            ASSERT_NE(b, nullptr) << name;
            EXPECT_FALSE(b->isVisible()) << name;
            EXPECT_TRUE(AccessKeys::PlainCaption(b->text()).contains(unavailable)) << name;
        }
        // A shortcut that names one still shows it, and keeps it.
        icon.ParseOptions(QStringLiteral("-end:lockdown"));
        // Pending events are delivered before visibility is read, so the reaction to ParseOptions
        // has taken effect.
        QApplication::processEvents();
        auto* lock = icon.findChild<QRadioButton*>(QStringLiteral("rbLockDown"));
        EXPECT_TRUE(lock->isVisible());
        EXPECT_TRUE(lock->isChecked());
        EXPECT_EQ(icon.Options().Action, diaLockDown);
        // Parsing a different end action hides the lock button again, so it is shown only while
        // the parsed options name it.
        icon.ParseOptions(QStringLiteral("-end:shutdown"));
        EXPECT_FALSE(lock->isVisible());
    }
}

} // namespace
