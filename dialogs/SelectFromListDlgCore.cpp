// The delimited texts of SelectFromListDlg.h, widget-free.
#include "SelectFromListDlg.h"

#include <algorithm>

namespace {

// Control characters and the space count as blanks; character code 0 does not.
bool isBlank(QChar c)
{
    return c.unicode() >= 1 && c.unicode() <= u' ';
}

} // namespace

// Skips blanks around items and after each delimiter. For example, a, "b,c" ,d gives a, b,c and d,
// and a,,b gives a, an empty item and b. Empty text gives an empty list.
QStringList ReadDelimitedText(const QString& Text, QChar Delim, QChar Quote)
{
    QStringList items;
    const qsizetype n = Text.size();
    auto at = [&](qsizetype i) { return i < n ? Text.at(i) : QChar(0); };
    qsizetype p = 0;
    while (p < n && isBlank(at(p)))
        ++p;
    while (p < n) {
        QString s;
        if (at(p) == Quote) {
            ++p;
            while (p < n) {
                if (at(p) == Quote) {
                    if (at(p + 1) == Quote) {
                        s += Quote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                s += at(p++);
            }
        } else {
            const qsizetype start = p;
            while (p < n && at(p).unicode() > u' ' && at(p) != Delim)
                ++p;
            s = Text.mid(start, p - start);
        }
        items << s;
        while (p < n && isBlank(at(p)))
            ++p;
        if (p < n && at(p) == Delim) {
            // A delimiter at the very end adds a final empty item: "a," gives "a" and "".
            if (p + 1 >= n)
                items << QString();
            do
                ++p;
            while (p < n && isBlank(at(p)));
        }
    }
    return items;
}

QString MakeDelimitedText(const QStringList& List, QChar Delim, QChar Quote)
{
    // A single empty item is written as two quotes, so that reading it back gives one empty item
    // rather than none.
    if (List.size() == 1 && List.first().isEmpty())
        return QString(2, Quote);
    QStringList items;
    for (const QString& s : List) {
        const bool quote = std::any_of(
            s.begin(), s.end(), [&](QChar c) { return c.unicode() <= u' ' || c == Quote || c == Delim; });
        if (quote) {
            QString q = s;
            q.replace(Quote, QString(2, Quote));
            items << Quote + q + Quote;
        } else {
            items << s;
        }
    }
    return items.join(Delim);
}
