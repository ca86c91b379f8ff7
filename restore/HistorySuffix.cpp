/*
 * Derives the fixed stem of a security-copy suffix pattern and strips such a suffix from a file
 * name.
 */
#include "HistorySuffix.h"

#include "StringUtils.h"

QString SuffixStem(const QString& Suffix)
{
    int p = Suffix.indexOf(u'%');
    if (p < 0)
        p = Suffix.indexOf(u'#');
    return p < 0 ? Suffix : Suffix.left(p);
}

QString RemoveSuffix(const QString& Name, const QString& Suffix)
{
    const QString stem = SuffixStem(Suffix);
    const int p = TextPos(QStringLiteral(".") + stem, Name);
    if (p == 0)
        return Name;
    int e = TextPosEx(QStringLiteral("."), Name, p + stem.size() + 1);
    if (e == 0)
        e = Name.size() + 1;
    QString s = Name;
    // TextPos positions are 1-based (0: none): for "report.bak-3.docx", p 7 and e 13 remove
    // ".bak-3".
    s.remove(p - 1, e - p);
    return s;
}
