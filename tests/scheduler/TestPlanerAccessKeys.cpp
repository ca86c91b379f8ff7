/*
 * Opens LvPlaner's main window once for each code in AccessKeyLanguageCodes, with one schedule
 * written beforehand, and checks its access keys. It then compares the captions of the two
 * scheduled-task buttons, read through AccessKeys::PlainCaption, with the German or English
 * wording.
 */
#include "AccessKeyTestSupport.h"
#include "PlanerMain.h"
#include "PlanerTestSupport.h"

#include <QPushButton>

namespace {

class PlanerAccessKeys : public PlanerTest { };

// LvPlaner's window as it opens in English and German; its scheduled-task
// buttons say what they do here.
TEST_F(PlanerAccessKeys, MainWindowInBothLanguages)
{
    WriteSchedules({ MakeSchedule(QStringLiteral("Daily"), 2, 4) });
    for (const QString& lang : AccessKeyLanguageCodes) {
        const TAccessKeyLanguage language(QStringLiteral("LvPlaner"), lang);
        THauptForm form { QStringList() };
        ExpectAccessKeys(&form, lang + QStringLiteral(" main"));
        // Every language code other than "de" expects the English captions.
        const bool de = lang == QStringLiteral("de");
        EXPECT_EQ(AccessKeys::PlainCaption(form.btnCreateTask->text()),
            de ? QStringLiteral("Geplante Aufgabe anlegen") : QStringLiteral("Create scheduled task"));
        EXPECT_EQ(AccessKeys::PlainCaption(form.btnShowTasks->text()),
            de ? QStringLiteral("Geplante Aufgabe bearbeiten") : QStringLiteral("Edit scheduled task"));
        // The window is closed before the next language opens a window of its own.
        form.close();
    }
}

} // namespace
