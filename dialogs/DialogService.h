#pragma once
// Every modal question of the programs (messages, choices, text input,
// passwords, the character table and the confirmation before a shutdown)
// goes through the dialog service in force. The standard service shows the
// real dialogs; tests install a scripted one, unattended runs one that
// answers at once, so nothing ever waits for a person who is not there.
//
// The service and the calls that go through it need no widgets (the cores
// ask through them); the standard service is part of the kit's forms.
#include "DialogBase.h"
#include "ShowMessageDlg.h"

#include <QChar>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct TMessageRequest {
    QPoint Pos = DefaultDialogPos;
    QString Hint;
    int Delay = 0;
    TMsgDialogType DlgType = mdtInformation;
    TMsgDlgBtn DefaultButton = mbYes;
    TDefaultMonitor Monitor = dmActiveForm;
};

struct TSelectRequest {
    QPoint Pos = DefaultDialogPos;
    QString Title;
    QString Caption;
    TMsgDlgType DlgType = mtConfirmation;
    TFontStyles CaptionFormat = 0;
    QStringList Buttons;
    QString Option;
    int ButtonWidth = 0;
    int PreSelection = 0;
    QString DefaultButton;
};

enum TInputKind { ikText, ikString, ikMemo };

struct TInputRequest {
    TInputKind Kind = ikText;
    QPoint Pos = DefaultDialogPos;
    QString Title;
    QString Desc;
    // One-line text dialog: the character table button, the field's font,
    // the caller's entry history (updated after OK) and its sorting.
    bool ShowTable = false;
    QString FontName;
    QStringList* History = nullptr;
    bool Sorted = false;
    // Memo dialog: the text is a comma text of lines.
    bool UseCommaText = false;
};

struct TPasswordRequest {
    QPoint Pos = DefaultDialogPos;
    QString Title;
    QString Prompt;
    bool Skip = false;
    bool Enc = false;
};

class IDialogService {
public:
    virtual ~IDialogService() = default;
    virtual TModalResult Message(const TMessageRequest& Request) = 0;
    // The index of the answer (+256 with the option ticked), -1 for none.
    virtual int Select(const TSelectRequest& Request) = 0;
    // True and the edited Text after OK; Text unchanged otherwise.
    virtual bool Input(const TInputRequest& Request, QString& Text) = 0;
    // mrOk (Pwd and EncMode set), mrYes for Skip or mrCancel (both unchanged).
    virtual TModalResult Password(const TPasswordRequest& Request, QString& Pwd, int& EncMode) = 0;
    // The chosen character; code 0 for none.
    virtual QChar CharTable(const QPoint& Pos, const QString& FontName) = 0;
    // The platform's yes/no question before the system goes down.
    virtual bool SystemConfirm(const QString& Prompt) = 0;
};

// Shows the kit's real dialogs (the kit's forms library). A stop signal
// (also a lost display, which is taken as one) ends the program within
// StopSignals' bound, so nobody is waited for once it came: a dialog that
// shows then ends as its Esc would end it, and later questions get the
// answers of UnattendedDialogService; the text of each message is left on
// the standard error.
class TStandardDialogService : public IDialogService {
public:
    TModalResult Message(const TMessageRequest& Request) override;
    int Select(const TSelectRequest& Request) override;
    bool Input(const TInputRequest& Request, QString& Text) override;
    TModalResult Password(const TPasswordRequest& Request, QString& Pwd, int& EncMode) override;
    QChar CharTable(const QPoint& Pos, const QString& FontName) override;
    bool SystemConfirm(const QString& Prompt) override;
};

// Answers every question at once as a cancelled dialog would (questions get
// No or Cancel, input is refused), and hands each message text to OnMessage
// so that an unattended run can log it.
class TUnattendedDialogService : public IDialogService {
public:
    std::function<void(const TMessageRequest&)> OnMessage;

    TModalResult Message(const TMessageRequest& Request) override;
    int Select(const TSelectRequest& Request) override;
    bool Input(const TInputRequest& Request, QString& Text) override;
    TModalResult Password(const TPasswordRequest& Request, QString& Pwd, int& EncMode) override;
    QChar CharTable(const QPoint& Pos, const QString& FontName) override;
    bool SystemConfirm(const QString& Prompt) override;
};

// Answers every question at once as a batch run does and leaves each
// message on the standard error behind the application's name: the service
// of a program without the kit's forms, and what the standard service
// answers once a stop signal came.
IDialogService& UnattendedDialogService();

// The service in force: the installed one, else the standard service where
// the kit's forms are linked, else (a program of the cores alone) one that
// answers as a batch run does and leaves each message on the standard error
// behind the application's name.
IDialogService& DialogService();
// The service in force when none is installed; the kit's forms set their
// standard service as the program starts.
void SetStandardDialogService(IDialogService* Service);
// Installs Service (not owned); nullptr restores the standard service. The
// confirmation before a shutdown follows the service.
void SetDialogService(IDialogService* Service);

// Installs a service for the lifetime of the object and restores the one
// that was in force before.
class TScopedDialogService {
public:
    explicit TScopedDialogService(IDialogService* Service);
    ~TScopedDialogService();
    TScopedDialogService(const TScopedDialogService&) = delete;
    TScopedDialogService& operator=(const TScopedDialogService&) = delete;

private:
    IDialogService* FPrevious;
};

// A batch run has nobody to answer: while the object lives, every question
// is answered at once and the text of each message is left on the standard
// error behind the program's name, where the task runner keeps it. Outside
// a batch run it changes nothing.
class TBatchRunDialogs {
public:
    TBatchRunDialogs(bool Batch, const QString& ProgramName);
    TBatchRunDialogs(const TBatchRunDialogs&) = delete;
    TBatchRunDialogs& operator=(const TBatchRunDialogs&) = delete;

private:
    TUnattendedDialogService FService;
    std::optional<TScopedDialogService> FScope;
};
