#pragma once
// "Start an application under different user account": the user picks the
// file manager or another program and the account the starter runs it
// under. The dialog collects the program, the account and its password; the
// starter starts the program. Both program fields hold command lines: the
// program, in double quotes when its path holds a blank, and its arguments,
// split by the suite's quoting rule. The dialog keeps its place, both program
// fields and a history of programs in a section of the starter's settings
// file (see AppData), written back when the dialog is destroyed.
#include "DialogBase.h"

#include <QString>

class QComboBox;
class QFileDialog;
class QLineEdit;
class QPushButton;

enum TAppMode { amFileMgr, amApp };

class TAppDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TAppDialog(QWidget* Parent = nullptr);
    // Writes the section when LoadFromIni named a file.
    ~TAppDialog() override;

    // Keeps both names for the write-back and loads the section.
    void LoadFromIni(const QString& AIniName, const QString& ASection);
    // True when a program was chosen and the password is known: User the
    // account, Pwd its password, App the command line to start. The password
    // is asked for when none is known or the account changed (its letter case
    // aside). False leaves all three unchanged.
    bool Execute(QString& User, QString& Pwd, QString& App);

    TAppMode Mode = amFileMgr;

    QLineEdit* edFileMgr;
    QPushButton* bbSelFileMgr;
    QPushButton* bbStartFileMgr;
    QComboBox* cbApp;
    QPushButton* bbSelApp;
    QPushButton* bbStartApp;
    QLineEdit* edAccount;
    QPushButton* btnClose;
    // Made when it is first needed and kept.
    QFileDialog* OpenDialog();

public slots:
    // OK is accepted only when the chosen program exists.
    void done(int Result) override;

private:
    void UpdateStartButtons();
    void bbSelFileMgrClick();
    void bbSelAppClick();
    // The chosen file as a command line (in double quotes when it holds a
    // blank), or '' when the choice was cancelled.
    QString selectProgram(const QString& Title, const QString& Current);

    QFileDialog* FOpenDialog = nullptr;
    QString FIniName;
    QString FSection;
};
