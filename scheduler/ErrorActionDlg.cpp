/*
 * Builds the error-action dialog with one check box per bit of the error mask. Execute maps the
 * mask to the boxes and back through box().
 */
#include "ErrorActionDlg.h"

#include "ExtSysUtils.h"
#include "LangUtils.h"
#include "WinUtils.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

TErrorActionDialog::TErrorActionDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("ErrorActionDialog"));
    setWindowTitle(Tr("Subsequent action"));
    auto* layout = new QVBoxLayout(this);
    gbSettings = new QGroupBox(this);
    gbSettings->setObjectName(QStringLiteral("gbSettings"));
    auto* boxes = new QVBoxLayout(gbSettings);
    const auto add = [&](const char* Name, const QString& Caption) {
        auto* c = new QCheckBox(Caption, gbSettings);
        c->setObjectName(QLatin1String(Name));
        boxes->addWidget(c);
        return c;
    };
    cbErr1 = add("cbErr1", Tr("Task file not found"));
    cbErr2 = add("cbErr2", Tr("Destination not accessible"));
    cbErr4 = add("cbErr4", Tr("Source directory not found"));
    cbErr8 = add("cbErr8", Tr("Invalid task configuration"));
    cbErr16 = add("cbErr16", Tr("Other errors during backup"));
    layout->addWidget(gbSettings);

    layout->addLayout(NewOkCancelRow(this, OKBtn, CancelBtn));
    // A fixed size stops the window from being stretched beyond its five boxes.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Maps each single bit to its box; any other value, eaOtherErrors included, gives cbErr16.
QCheckBox* TErrorActionDialog::box(std::int32_t Bit) const
{
    switch (Bit) {
    case eaTaskNotFound:
        return cbErr1;
    case eaDestinationFailed:
        return cbErr2;
    case eaSourceNotFound:
        return cbErr4;
    case eaInvalidTask:
        return cbErr8;
    default:
        return cbErr16;
    }
}

bool TErrorActionDialog::Execute(const QPoint& APos, const QString& SubAction, std::int32_t& CheckMask)
{
    SetFormPosition(this, APos);
    gbSettings->setTitle(TryFormat(Tr("No %s on these errors"), { SubAction }));
    // Visits the bits 1, 2, 4, 8 and 16 once each, so each box is set exactly once.
    for (std::int32_t bit = 1; bit <= eaOtherErrors; bit <<= 1)
        box(bit)->setChecked((CheckMask & bit) != 0);
    if (ShowModal() != mrOk)
        return false;
    // The mask is rebuilt from the boxes alone, so bits above eaOtherErrors in the incoming mask
    // are dropped on OK.
    std::int32_t mask = 0;
    for (std::int32_t bit = 1; bit <= eaOtherErrors; bit <<= 1)
        if (box(bit)->isChecked())
            mask |= bit;
    CheckMask = mask;
    return true;
}

bool EditErrorActions(const QPoint& APos, const QString& SubAction, std::int32_t& CheckMask)
{
    // Created without a parent; Execute places it at APos.
    TErrorActionDialog dlg;
    return dlg.Execute(APos, SubAction, CheckMask);
}
