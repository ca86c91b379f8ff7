/*
 * Lets the user pick one profile of a TProfileList and gives back its name. Each row stores its
 * profile's index in the list, and the result is taken from ProfList by that index rather than
 * from the row text.
 */
#include "SelectProfileDlg.h"

#include "LangUtils.h"
#include "TbProfiles.h"
#include "WinUtils.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

TSelectProfileDialog::TSelectProfileDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("SelectProfileDialog"));
    setWindowTitle(Tr("Multiple profiles found"));
    auto* layout = new QVBoxLayout(this);
    lbProfiles = new QListWidget(this);
    lbProfiles->setObjectName(QStringLiteral("lbProfiles"));
    laProfiles = new QLabel(Tr("Select Thunderbird profile:"), this);
    laProfiles->setObjectName(QStringLiteral("laProfiles"));
    laProfiles->setBuddy(lbProfiles);
    layout->addWidget(laProfiles);
    layout->addWidget(lbProfiles, 1);
    layout->addLayout(NewOkCancelRow(this, OKBtn, CancelBtn));
    // A double-click closes the dialog as if OK had been pressed.
    connect(lbProfiles, &QListWidget::itemDoubleClicked, this, [this] { SetModalResult(mrOk); });
    resize(300, 240);
}

bool TSelectProfileDialog::Execute(const QPoint& APos, TProfileList& ProfList, QString& AProfile)
{
    PlaceFormOnScreen(this, APos);
    lbProfiles->clear();
    for (int i = 0; i < ProfList.Count(); ++i) {
        // The index in UserRole ties the row to its profile whatever order the rows end up in.
        auto* item = new QListWidgetItem(ProfList.Profile(i)->ProfileName, lbProfiles);
        item->setData(Qt::UserRole, i);
    }
    const QString name = AProfile.isEmpty() ? ProfList.DefaultProfile() : AProfile;
    // A name that IndexOf cannot find (-1) selects the first row.
    const int row = std::max(ProfList.IndexOf(name), 0);
    if (lbProfiles->count() > 0)
        lbProfiles->setCurrentRow(row);
    lbProfiles->setFocus();
    if (ShowModal() != mrOk)
        return false;
    const QListWidgetItem* item = lbProfiles->currentItem();
    // With no current item the index is 0; the check below still returns false for an empty list,
    // even after OK.
    const int index = item ? item->data(Qt::UserRole).toInt() : 0;
    if (index < 0 || index >= ProfList.Count())
        return false;
    // Gives the profile's Name, which need not match the ProfileName shown in the row.
    AProfile = ProfList.Name(index);
    return true;
}
