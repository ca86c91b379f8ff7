/*
 * Builds LvDevices' main window once per language code in AccessKeyLanguageCodes, over a temporary
 * home and a device folder, and passes each window to ExpectAccessKeys labelled with its language.
 */
#include "AccessKeyTestSupport.h"
#include "DeviceCore.h"
#include "DeviceMain.h"
#include "DeviceTestSupport.h"
#include "DialogTestSupport.h"

#include <memory>

namespace {

// LvDevices' window as it opens in English and German.
TEST(DeviceAccessKeys, MainWindowInBothLanguages)
{
    TempHome home;
    TDeviceFolder devices;
    // A folder below the device root, so the core finds one device, "phone", to list.
    devices.dir(QStringLiteral("phone/Internal storage/DCIM"));
    TScriptedDialogService dialogs;
    TScopedDialogService scope(&dialogs);
    IDeviceHost host;
    for (const QString& lang : AccessKeyLanguageCodes) {
        const TAccessKeyLanguage language(QStringLiteral("LvDevices"), lang);
        // A fresh core each pass, made while that language's object lives.
        TDeviceCore core(host);
        core.Init(QStringLiteral("LvDevices"), {});
        core.IsBatch = false;
        TMainForm form(core);
        ExpectAccessKeys(&form, lang + QStringLiteral(" main"));
        form.close();
    }
}

} // namespace
