/*
 * Opens the restore program's main window, in its folder and zip modes, and each of its dialogs
 * under every language in AccessKeyLanguageCodes, and has ExpectAccessKeys check the access keys
 * of each.
 */
#include "AccessKeyTestSupport.h"
#include "DetailInfoDlg.h"
#include "DialogTestSupport.h"
#include "FilterDlg.h"
#include "PreviewDlg.h"
#include "RestoreMain.h"
#include "TimeCompareDlg.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

// LvRestore's window, on its folder page and on its zip page, and its
// dialogs, as they open in English and in German.
TEST(RestoreAccessKeys, EveryWindowInBothLanguages)
{
    TempHome home;
    QTemporaryDir work;
    TScriptedDialogService dialogs;
    TScopedDialogService scope(&dialogs);
    using TMake = std::function<std::unique_ptr<QWidget>()>;
    // These are factories, so each window is built anew under the current language.
    const QList<std::pair<const char*, TMake>> windows = {
        { "main", [] { return std::make_unique<TMainForm>(QStringList()); } },
        { "main, zip",
            [&] {
                // Zip mode points at an empty temporary folder.
                return std::make_unique<TMainForm>(
                    QStringList { QStringLiteral("-zip"), QStringLiteral("-path:") + work.path() });
            } },
        { "details", [] { return std::make_unique<TDetailInfoDialog>(); } },
        { "preview", [] { return std::make_unique<TShowFilePreview>(); } },
        { "time compare", [] { return std::make_unique<TTimeCompareDialog>(); } },
        { "filter", [] { return std::make_unique<TFilterDialog>(); } },
    };
    for (const QString& lang : AccessKeyLanguageCodes) {
        // Kept alive across the inner loop, so every window is made under lang.
        const TAccessKeyLanguage language(QStringLiteral("LvRestore"), lang);
        for (const auto& [name, make] : windows) {
            const std::unique_ptr<QWidget> w = make();
            ExpectAccessKeys(w.get(), lang + u' ' + QString::fromUtf8(name));
            // Closed before the next window is made; the unique_ptr then deletes it.
            w->close();
        }
    }
}

} // namespace
