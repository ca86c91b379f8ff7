#pragma once
// A drop-down list whose items carry check boxes, and a group box whose
// caption is a check box that enables or disables the controls inside it.
//
// A check combo's item text may hold a long and a short form separated by
// "|" ("Monday|Mo"): the list shows the long forms, the closed control the
// short forms of the ticked items joined by "," (or a fixed caption), and
// its hint the long forms. The list stays open while items are ticked.
#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QString>
#include <QStringList>

#include <bitset>
#include <cstdint>

class QCheckBox;

// The indexes of ticked items (0 to 255).
using TSelected = std::bitset<256>;

class TCheckComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TCheckComboBox(QWidget* Parent = nullptr);

    // Takes over the list anew (after the list view was replaced).
    void Init();

    // The item texts with their long and short forms; setting them clears
    // every tick.
    QStringList Items() const;
    void SetItems(const QStringList& Items);

    // Ticks or clears an item and reports it (CheckClick); indexes outside
    // the list change nothing.
    void SetChecked(int nIndex, bool checked);
    // Appends an item with its tick; the new index.
    int AddChecked(const QString& value, bool checked);
    bool IsChecked(int nIndex) const;
    // Ticks or clears every item without reporting it.
    void CheckAll(bool checked);
    QString GetLongString(int AIndex) const;
    QString GetShortString(int AIndex) const;

    // The number of ticked items (after ticking the default item when none
    // was ticked before).
    int CheckedCount();
    // The short forms of the ticked items, as the closed control shows them
    // when it has no caption.
    QString DisplayText();
    // What the closed control shows: the caption, else the display text.
    QString ShownText();

    // Bit i for item i of the first 32 items; later items are left out and
    // keep their ticks when it is written.
    std::uint32_t Selected();
    void SetSelected(std::uint32_t Mask);
    TSelected SelectedIndexes() const;
    void SetSelectedIndexes(const TSelected& Value);

    // A fixed text shown instead of the ticked items when not empty.
    QString Caption() const { return FFixedText; }
    void SetCaption(const QString& Value);
    QString HintPrefix() const { return FHintPrefix; }
    void SetHintPrefix(const QString& Value);
    // The item ticked when a computation of the text finds none ticked.
    int DefaultIndex() const { return FDefaultIndex; }
    void SetDefaultIndex(int Value);
    QColor ColorFocus() const { return FColorFocus; }
    void SetColorFocus(const QColor& Value);
    QColor ColorNotFocus() const { return FColorNotFocus; }
    void SetColorNotFocus(const QColor& Value);
    // The hint lists the ticked items.
    bool ShowHint() const { return FShowHint; }
    void SetShowHint(bool Value);

    void showPopup() override;
    void hidePopup() override;

signals:
    void CheckClick();
    void DropDown();
    void CloseUp();

protected:
    void paintEvent(QPaintEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void markText();
    void calcText();
    void setTick(int Index, bool Checked);
    void adoptRows(int First, int Last);
    void toggle(int Index);
    void closeUp();

    QColor FColorFocus;
    QColor FColorNotFocus;
    int FDefaultIndex = -1;
    int FCheckedCount = 0;
    QString FFixedText;
    QString FHintPrefix;
    QString sHint;
    bool bCalcText = true;
    bool FShowHint = true;
    bool FDropped = false;
};

class TCheckGroupBox : public QGroupBox {
    Q_OBJECT
public:
    explicit TCheckGroupBox(QWidget* Parent = nullptr);

    // The caption is the check box's.
    QString Caption() const;
    void SetCaption(const QString& Value);
    // Ticked: the named controls inside are enabled. A new state is reported
    // through CheckClick; the present one only applies the children's state.
    bool GetChecked() const;
    bool Checked() const { return GetChecked(); }
    void SetChecked(bool Value);

    // The caption's check box; it has no name, so controls without a name
    // keep their state.
    QCheckBox* CheckBox;

signals:
    void CheckClick();

protected:
    bool event(QEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    void applyChecked();
    void placeCheckBox();
    void CheckBoxClick();
};
