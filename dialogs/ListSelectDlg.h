#pragma once
// A borderless popup with one list: it opens below a button, reports the
// value of the item the user clicks and closes on the click or as soon as
// the user turns to another window.
#include "WinUtils.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QListWidget;
class QListWidgetItem;

// Receives the value stored with the clicked item (for the code-page list
// the code-page number).
using TOnSelect = std::function<void(int AIndex)>;

// An entry of the list: its text and the value stored with it.
struct TListSelectItem {
    QString Text;
    int Value = 0;
};
using TListSelectItems = QList<TListSelectItem>;

class TListSelectDialog : public QWidget {
    Q_OBJECT
public:
    // Every item is this high, in pixels.
    static constexpr int ItemHeight = 17;
    // The fill of the selected item (red 166, green 202, blue 240).
    static QColor SelectedColor() { return QColor(166, 202, 240); }

    explicit TListSelectDialog(QWidget* Owner = nullptr);

    void Clear();
    // The list takes the items and their values; with AIndex >= 0 that item
    // becomes the selected one.
    void Assign(const TListSelectItems& AItems, int AIndex);
    void Assign(const TCodePageList& AItems, int AIndex);
    // Appends every string with Prefix in front (value 0: values are not
    // taken over).
    void AddList(const QStringList& AItems, const QString& Prefix);
    // Appends AItem with its own list index (the count before it) as value.
    void Add(const QString& AItem);
    // Appends AItem with AIndex as value.
    void AddItem(const QString& AItem, int AIndex);
    QString GetItem(int Index) const;
    int Count() const;
    // The value stored with item Index.
    int ItemValue(int Index) const;
    // The selected item's index, -1 for none.
    int ItemIndex() const;

    // Sizes the popup for its items, places its top left corner at APos
    // (kept inside the work area) and shows it without making it modal.
    // AHeight (when not 0) limits the height; the list then scrolls.
    void ShowList(const QPoint& APos, int AHeight);

    QColor BakColor() const;
    void SetBakColor(const QColor& Color);
    bool Sorted() const { return FSorted; }
    void SetSorted(bool Value);
    // The least client width of the popup (0 after creation).
    int Width() const { return FWidth; }
    void SetWidth(int Value) { FWidth = Value; }
    const TOnSelect& OnSelect() const { return FOnSelect; }
    void SetOnSelect(TOnSelect Handler) { FOnSelect = std::move(Handler); }

    QListWidget* lbSelect = nullptr;

protected:
    void changeEvent(QEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void insertItem(const QString& Text, int Value, bool ValueIsIndex);
    void sortItems();
    void lbSelectClick();
    void FormDeactivate();

    int FWidth = 0;
    bool FSorted = true;
    TOnSelect FOnSelect;
};
