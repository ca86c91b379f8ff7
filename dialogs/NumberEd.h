#pragma once
// Numeric input controls of the forms: an edit that holds a 64-bit integer
// and shows it in decimal, hexadecimal, octal or binary (optionally with a
// prefix character, digit groups or one group per byte), the same with a
// minimum and a maximum, and a pair of small up and down buttons beside such
// an edit.
#include "ExtSysUtils.h"
#include "NumberUtils.h"

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>

class QFocusEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMouseEvent;
class QPaintEvent;

// Text alignment inside a field; left and right are mirrored under
// right-to-left reading.
enum TAlignment { taLeftJustify, taRightJustify, taCenter };
// The side of the edit the up and down buttons sit on.
enum TUDAlignButton { udLeft, udRight };
enum TButtonState { bsUp, bsDown };

// Leaving a range edit with a value outside its range.
class EUserRangeError : public Exception {
public:
    EUserRangeError(int Min, int Max, TNumMode NumMode);
};

// Filters typed characters and offers a step for the up and down buttons.
class TCustomNumEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TCustomNumEdit(QWidget* Parent = nullptr);

    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment Value);

    // Whether a typed character is accepted.
    virtual bool IsValidChar(QChar Ch);
    // Steps the value by Delta.
    virtual void IncrementValue(int Delta);

protected:
    void keyPressEvent(QKeyEvent* Event) override;
    void inputMethodEvent(QInputMethodEvent* Event) override;

private:
    TAlignment FAlignment = taLeftJustify;
};

class TNumberEdit : public TCustomNumEdit {
    Q_OBJECT
public:
    explicit TNumberEdit(QWidget* Parent = nullptr);

    // Reading parses the current text (it never raises: a group that cannot
    // be converted counts 0, beeps and sets the conversion-error flag);
    // writing shows the value.
    std::int64_t Value() const { return GetValue(); }
    std::int64_t GetValue() const;
    virtual void SetValue(std::int64_t V);
    // The conversion-error flag of the last reading of a non-empty text.
    bool CheckError() const { return FConvertError; }

    int Bits() const { return FBits; }
    void SetBits(int Value);
    int Digits() const { return FDigits; }
    void SetDigits(int Value);
    int GroupDigits() const { return FGroupDigits; }
    void SetGroupDigits(int Value);
    bool Prefix() const { return FPrefix; }
    void SetPrefix(bool Value);
    bool Bytes() const { return FBytes; }
    void SetBytes(bool Value);
    TNumMode NumMode() const { return FNumMode; }
    void SetNumMode(TNumMode Value);
    // The mode typed text is read in while no prefix decides it.
    TNumMode InputMode() const { return FInpNumMd; }
    bool AutoSelect() const { return FAutoSelect; }
    void SetAutoSelect(bool Value) { FAutoSelect = Value; }

    // The number of digits shown for Bits in Mode when no digit count is set.
    static int AutoDigits(int Bits, TNumMode Mode);

    bool IsValidChar(QChar Ch) override;
    void IncrementValue(int Delta) override;

    // What leaving the edit does: the text is read and shown again. A range
    // edit raises EUserRangeError here (after the beep, with the focus put
    // back) when the value lies outside its range.
    virtual void Exit();

protected:
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    void keyReleaseEvent(QKeyEvent* Event) override;

    QString formatNumber(std::int64_t X, int Digits, TNumMode Mode) const;
    // Puts the focus back into the edit after a refused leaving.
    void TakeFocusBack();

    std::int64_t FValue = 0;

private:
    void exitFailed(const QString& Message, Qt::FocusReason Reason);

    int FBits = 32;
    int FDigits = 0;
    int FGroupDigits = 0;
    mutable bool FConvertError = false;
    bool FPrefix = true;
    bool FBytes = false;
    bool FAutoSelect = true;
    TNumMode FInpNumMd = nmDecimal;
    TNumMode FNumMode = nmDecimal;
    bool FInFocusOut = false;
    QPointer<QObject> FClickBlocker;
};

class TRangeEdit : public TNumberEdit {
    Q_OBJECT
public:
    explicit TRangeEdit(QWidget* Parent = nullptr);

    std::int64_t MinValue() const { return FMinValue; }
    void SetMinValue(std::int64_t Value);
    std::int64_t MaxValue() const { return FMaxValue; }
    void SetMaxValue(std::int64_t Value);
    // The value read when the edit was last left lay outside the range.
    bool RangeError() const { return FRangeError; }
    bool RangeCheck() const { return FRangeCheck; }
    void SetRangeCheck(bool Value) { FRangeCheck = Value; }

    // Clamps into the range unless both bounds are equal.
    void SetValue(std::int64_t V) override;
    void Exit() override;

private:
    std::int64_t FMinValue = 0;
    std::int64_t FMaxValue = 100;
    bool FRangeError = false;
    bool FRangeCheck = true;
};

// A range edit of a form: its object name, range and value, 55 pixels wide.
TRangeEdit* NewRangeEdit(QWidget* Parent, const char* Name, int Min, int Max, int Value);

// Small up and down buttons attached beside a numeric edit of the same
// parent; they place themselves beside it and follow it when it moves.
class TNumUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TNumUpDown(QWidget* Parent = nullptr);
    ~TNumUpDown() override;

    QWidget* Associate() const { return FAssociate; }
    // Attaches to Value when it is a numeric edit of the same parent; raises
    // Exception when another up-down of that parent is attached to it.
    void SetAssociate(QWidget* Value);
    int Increment() const { return FIncrement; }
    void SetIncrement(int Value) { FIncrement = Value; }
    TUDAlignButton AlignButton() const { return FAlignButton; }
    void SetAlignButton(TUDAlignButton Value);

    TButtonState UpState() const { return FUpState; }
    TButtonState DownState() const { return FDownState; }
    QRect UpRect() const;
    QRect DownRect() const;

    void StepUp();
    void StepDown();

signals:
    void UpClick();
    void DownClick();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void placeButtons();
    // The attached edit, which SetAssociate only sets to a numeric edit.
    TCustomNumEdit* associateEdit() const { return static_cast<TCustomNumEdit*>(FAssociate.data()); }

    // Held as a widget: the edit's filtered events reach eventFilter while
    // it is being destroyed, when it is no numeric edit any more.
    QPointer<QWidget> FAssociate;
    int FIncrement = 1;
    TButtonState FUpState = bsUp;
    TButtonState FDownState = bsUp;
    TUDAlignButton FAlignButton = udRight;
};

// Up and down buttons named Name attached to Edit.
TNumUpDown* NewUpDown(QWidget* Parent, const char* Name, TCustomNumEdit* Edit);
