#pragma once
// The dialog that composes the command line of an unattended LvStarter run
// for a desktop shortcut or a scheduled task, and reads such a line back
// when a task is edited: the groups, the log, the screen lock, the action
// after the backups and the settings path. What the line is lies in
// ShortcutOptions; the dialog shows it.
#include "DialogBase.h"
#include "ShortcutOptions.h"

#include <QString>
#include <QStringList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TPhRadioGroup;

class TShortcutDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TShortcutDialog(QWidget* Parent = nullptr);

    // ConfigList: the comma text of all group names; AName: the shortcut's
    // or task's name; CmdLine: the current or proposed argument line. APrompt
    // replaces the caption of the OK button (empty: "OK"); AShowLock offers
    // the screen lock. True on OK with AName and CmdLine replaced; false on
    // Cancel with both unchanged.
    bool Execute(const QString& ATitle, const QString& ACaption, bool AShowLock, const QString& ConfigList,
        QString& AName, QString& CmdLine, const QString& APrompt);

    // Sets the controls from an argument line.
    void ParseCommandLine(const QString& CmdLine);
    // "-force" and the options of the controls.
    QString BuildOptions() const;
    // What the controls say.
    TShortcutOptions Options() const;

    QLabel* laHeading;
    QListWidget* lbConfigs;
    QLabel* laName;
    QLineEdit* edName;
    TPhRadioGroup* rgAction;
    QCheckBox* cbWritelog;
    QCheckBox* cbTerm;
    QCheckBox* cbLockScreen;
    QLabel* lbIniPath;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

    std::int32_t FActErr = 0;
    QString FIniPath;

public slots:
    // OK is accepted only with a group selected and a valid name.
    void done(int Result) override;

private:
    void rgActionClick();
    void showIniPath();
};
