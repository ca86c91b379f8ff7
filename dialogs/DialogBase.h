#pragma once
// What every dialog of the kit shares: modal results, the kit's text domain,
// placement, the F11 hint key, and Esc and Enter as the buttons say.
#include <QAbstractButton>
#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <cstdint>

class QHBoxLayout;
class QKeyEvent;
class QPushButton;

// The value a dialog ends with.
enum TModalResult {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
    mrClose = 11
};

// Icon kinds of the choice dialog (also the index of its icons).
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
// The buttons a caller can name as the default one.
enum TMsgDlgBtn {
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp,
    mbClose
};
// The monitor a dialog prefers when it has nothing to centre on.
enum TDefaultMonitor { dmDesktop, dmPrimary, dmMainForm, dmActiveForm };

// Font styles of a caption (bits).
enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

// The position that places a dialog at the centre of the main form.
inline const QPoint DefaultDialogPos(-1, -1);

// A text of the dialog kit, translated in the text domain "dialogs".
QString DlgTr(const char* MsgId);
// A file size for a list: below 1 KiB the byte count with the plural form
// of its language ("1 byte", "2 bytes"), above as SizeToStr writes it.
QString FileSizeText(std::int64_t Size);

// The width Button needs for its caption and icon with the margins its
// style keeps on either side, without the style's least button width: the
// width a button of a fixed design size grows to where a translation needs it.
int ButtonCaptionWidth(const QPushButton* Button);

// The icons of the message kinds in the order of TMsgDlgType (warning,
// error, information, question), Size pixels at 96 dpi, for Form's density.
QList<QPixmap> MessageTypeIcons(const QWidget* Form, int Size);

// The hint F11 shows for a control of a form: its tooltip, else, for a
// control that a label names (the label's buddy), the label's text.
QString LabelledHint(const QWidget* Control);

class TLvDialog : public QDialog {
    Q_OBJECT
public:
    explicit TLvDialog(QWidget* Parent = nullptr);
    ~TLvDialog() override;

    // Shows the dialog modally and returns how it ended.
    TModalResult ShowModal();
    // A dialog no one placed opens centred over its window.
    void setVisible(bool Visible) override;
    // Ends the modal run with Result (a hidden non-modal window just hides).
    void SetModalResult(TModalResult Result);
    TModalResult ModalResult() const { return FModalResult; }

    // Esc clicks the cancel button while it is visible; Enter clicks the
    // focused push button, else the default one.
    void SetCancelButton(QAbstractButton* Button) { FCancelButton = Button; }
    QAbstractButton* CancelButton() const { return FCancelButton; }
    // Makes Button the only default button (nullptr: none).
    void SetDefaultButton(QPushButton* Button);
    // The result a button's click ends the dialog with (mrNone: none).
    static void SetButtonResult(QAbstractButton* Button, TModalResult Result);
    static TModalResult ButtonResult(const QAbstractButton* Button);

    // A push button that never becomes the default on its own.
    QPushButton* NewButton(
        QWidget* Parent, const QString& Name, const QString& Caption, TModalResult Result = mrNone);

    // The row of OK (the default button, result mrOk) and Cancel (result
    // mrCancel, clicked by Esc) at the right, with their icons, for the
    // dialog's layout.
    QHBoxLayout* NewOkCancelRow(QWidget* Parent, QPushButton*& OkButton, QPushButton*& CancelButton);

    // The F11 hint key (on unless a dialog says otherwise).
    void SetHintKey(bool On) { FHintKey = On; }

protected:
    // Sees every key of the dialog before the focused control does (the
    // form's key preview); true when it used the key.
    virtual bool FormKeyDown(QKeyEvent* Event);
    // The hint F11 shows for a control.
    virtual QString HintText(QWidget* Control) const;
    // Shows the hint of the focused control; true when there was one.
    bool ShowFocusedHint();

    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void reject() override;

private:
    void buttonClicked();

    TModalResult FModalResult = mrNone;
    QPointer<QAbstractButton> FCancelButton;
    bool FHintKey = true;
    bool FFiltering = false;
    bool FGlyphsScaled = false;
    // The dialog was moved before it showed: it stays where it was put.
    bool FPlacedByCaller = false;
};
