// lvdialogcoreprobe: a program of the cores alone (the kit's widget-free
// part, no forms). It asks each kind of question once; with nobody to show a
// dialog to, every question must be answered at once as in a batch run and
// each message left on the standard error. Ends with 0 when all answers are
// those of a batch run, else 1 after naming the first one that is not.
#include "DialogService.h"
#include "PwdDlg.h"
#include "SelectDlg.h"
#include "ShowMessageDlg.h"
#include "WinUtils.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

bool expect(bool Ok, const char* What)
{
    if (!Ok)
        std::fprintf(stdout, "unexpected answer: %s\n", What);
    return Ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lvdialogcoreprobe"));
    QString pwd = QStringLiteral("kept");
    const bool ok = expect(!ConfirmDialog(QStringLiteral("Overwrite the old copy?")), "confirm")
        && expect(ErrorDialog(QStringLiteral("Disk full\r\nNothing was written")) == mrCancel, "error")
        && expect(InputPassword(QStringLiteral("Password"), QStringLiteral("Key:"), true, pwd) == mrCancel
                && pwd == QLatin1String("kept"),
            "password")
        && expect(ShowSelectDialog(QStringLiteral("End"), QStringLiteral("What then?"), mtConfirmation, 0,
                      { QStringLiteral("Shut down"), QStringLiteral("Nothing") }, QString(), 0, 0, QString())
                == -1,
            "select")
        && expect(!SystemConfirm(QStringLiteral("Power off?")), "system confirm");
    return ok ? 0 : 1;
}
