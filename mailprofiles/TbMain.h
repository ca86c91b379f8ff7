#pragma once
// LvMailSafe's main form. Its creation performs the program's start (see
// TMailSafeCore); CheckForce decides whether it is ever shown. The form's
// controls are still to come: until then it is an empty window, and its
// host answers the core's questions with the program's dialogs.
#include "MailSafeCore.h"

#include <QStringList>
#include <QWidget>

class TMainForm;

// The core's questions through the program's own dialogs, placed at the
// form while it is shown.
class TMainFormHost : public IMailSafeHost {
public:
    explicit TMainFormHost(TMainForm& Form);
    bool FormShown() override;
    QPoint DialogPos() override;
    bool SelectDirectory(const QString& Title, const QString& StartDir, QString& Dir) override;
    bool SelectProfile(TProfileList& List, QString& Profile) override;

private:
    TMainForm& FForm;
};

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // Params: the command line without the program itself.
    explicit TMainForm(const QStringList& Params, QWidget* Parent = nullptr);
    ~TMainForm() override;

    // True when the program has done its work (the unattended run) and ends
    // without showing the form.
    bool CheckForce();

    TMailSafeCore& Core() { return FCore; }

private:
    void FormCreate(const QStringList& Params);

    TMainFormHost FHost;
    TMailSafeCore FCore;
};
