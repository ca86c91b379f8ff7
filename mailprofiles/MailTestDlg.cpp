/*
 * Shows the outcome of a mail test: an icon for the message type, the plain-text message, a group
 * with buttons to show or delete the SMTP log, and an OK button. The constructor builds the
 * controls once. Execute lays them out again for each caption, keeps the log file name for the two
 * log buttons and shows the dialog modally. ShowMailTestResult keeps one instance, made on first
 * use and deleted by a routine that QCoreApplication runs when it shuts down.
 */
#include "MailTestDlg.h"

#include "FileNames.h"
#include "LangUtils.h"
#include "ShowMemo.h"
#include "ShowMessageDlg.h"
#include "WinUtils.h"

#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace {

constexpr int IconSize = 32;
constexpr int Margin = 10;

} // namespace

TMailTestDialog::TMailTestDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("MailTestDialog"));
    setWindowTitle(Tr("Mail delivery status"));
    // Only a title bar with no system buttons, so the dialog is closed through OK.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    // layoutFor picks a pixmap by TMsgDlgType through value(), which gives an empty pixmap for a
    // type outside the list.
    ilIcons = MessageTypeIcons(this, IconSize);

    imgIcon = new QLabel(this);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    stInfo = new QLabel(this);
    stInfo->setObjectName(QStringLiteral("stInfo"));
    stInfo->setTextFormat(Qt::PlainText);
    stInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    gbLog = new QGroupBox(Tr("SMTP communication log"), this);
    gbLog->setObjectName(QStringLiteral("gbLog"));
    auto* logButtons = new QHBoxLayout(gbLog);
    btbShowLog = NewButton(gbLog, QStringLiteral("btbShowLog"), Tr("Show"));
    btbDelLog = NewButton(gbLog, QStringLiteral("btbDelLog"), Tr("Delete"));
    logButtons->addWidget(btbShowLog);
    logButtons->addWidget(btbDelLog);
    gbLog->adjustSize();

    btbOK = NewButton(this, QStringLiteral("btbOK"), Tr("OK"), mrOk);
    btbOK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    btbOK->adjustSize();
    SetDefaultButton(btbOK);
    SetCancelButton(btbOK);
    connect(btbShowLog, &QPushButton::clicked, this, &TMailTestDialog::btbShowLogClick);
    connect(btbDelLog, &QPushButton::clicked, this, &TMailTestDialog::btbDelLogClick);
    // Laid out from the start, so that nothing lies on top of another
    // before the first message.
    layoutFor(QString(), mtInformation);
}

bool TMailTestDialog::Execute(const QString& ACaption, const QString& ALogFile, TMsgDlgType DlgType)
{
    layoutFor(ACaption, DlgType);
    lfn = ALogFile;
    PlaceFormOnScreen(this, DefaultDialogPos);
    // The result is true however the dialog was closed.
    ShowModal();
    return true;
}

void TMailTestDialog::layoutFor(const QString& ACaption, TMsgDlgType DlgType)
{
    const int margin = ScaleToForm(Margin, this);
    const int icon = ScaleToForm(IconSize, this);
    imgIcon->setGeometry(margin, margin, icon, icon);
    int left = margin;
    if (DlgType == mtCustom)
        imgIcon->hide();
    else {
        imgIcon->setPixmap(ilIcons.value(DlgType));
        imgIcon->show();
        // Text starts right of the icon; at scale 1 the icon spans x 10 to 41, so left is 41 + 1 +
        // 10 = 52.
        left = imgIcon->geometry().right() + 1 + margin;
    }
    // The message decides the size: 110 % of its longest line.
    const QSize extent = TextExtentForFont(ACaption, stInfo->font());
    // Example: text 200 wide gives 220 + 52 + 20 = 292 as the client width.
    const int width = extent.width() * 110 / 100 + left + ScaleToForm(20, this);
    stInfo->setText(ACaption);
    stInfo->setGeometry(left, margin, extent.width() * 110 / 100, extent.height());
    // The icon counts while the dialog is still hidden too.
    const int textHeight = std::max(extent.height(), DlgType != mtCustom ? icon : 0);
    const int clientWidth = std::max(width, gbLog->width() + 2 * margin);
    // Top margin, gap above the log group and gap above OK; OK then sits half a margin above the
    // bottom edge.
    const int clientHeight = 3 * margin + textHeight + gbLog->height() + btbOK->height();
    gbLog->move(margin, 2 * margin + textHeight);
    btbOK->move(clientWidth - margin - btbOK->width(), clientHeight - btbOK->height() - margin / 2);
    setFixedSize(clientWidth, clientHeight);
}

void TMailTestDialog::btbShowLogClick()
{
    ShowTextFile(windowTitle(), lfn, DefaultDialogPos, stModal, { sbOpen, sbErase, sbPrint, sbSearch },
        LoadPrinterSettings(PrinterSettingsFile(), QStringLiteral("Printer")), true, 0);
}

void TMailTestDialog::btbDelLogClick()
{
    // No name, or the file is already gone: nothing is asked.
    if (lfn.isEmpty() || !NameExists(lfn))
        return;
    // The question appears at the Delete button's bottom-right corner.
    if (ConfirmDialogPos(BottomRightPos(btbDelLog), TryFormat(Tr("Delete log file \"%s\"?"), { lfn })))
        RemoveName(lfn);
}

namespace {

// The program's one result dialog: made on the first test and kept, freed
// while the application is still there to free it.
QPointer<TMailTestDialog>& resultDialog()
{
    static QPointer<TMailTestDialog> dialog;
    return dialog;
}

void freeResultDialog()
{
    // The QPointer is null if the dialog was already destroyed, and deleting null does nothing.
    delete resultDialog().data();
}

} // namespace

void ShowMailTestResult(const QString& ACaption, const QString& ALogFile, TMsgDlgType DlgType)
{
    QPointer<TMailTestDialog>& dialog = resultDialog();
    if (!dialog) {
        // Made without a parent, so only freeResultDialog deletes it; the routine is registered
        // together with each new instance.
        dialog = new TMailTestDialog;
        qAddPostRoutine(freeResultDialog);
    }
    dialog->Execute(ACaption, ALogFile, DlgType);
}
