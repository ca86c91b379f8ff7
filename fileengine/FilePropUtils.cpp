/*
 * Copies desktop document metadata held in extended attributes. ReadFileSummary lists a file's
 * attributes, groups those under the two known prefixes into one property set per prefix in order
 * of first appearance, and reads each value. WriteFileSummary writes such sets back under prefix
 * plus name. Both report errno values converted by HResultFromErrno.
 */
#include "FilePropUtils.h"

#include "ExtAttrs.h"
#include "WinShell.h"

#include <QStringList>

#include <algorithm>
#include <cerrno>

const QString FmtIdXdg = QStringLiteral("user.xdg.");
const QString FmtIdDublinCore = QStringLiteral("user.dublincore.");

namespace {

QString namespaceOf(const QString& attr)
{
    if (attr.startsWith(FmtIdXdg))
        return FmtIdXdg;
    if (attr.startsWith(FmtIdDublinCore))
        return FmtIdDublinCore;
    return QString();
}

// Both numbers are checked because the standard lets ENOTSUP and EOPNOTSUPP differ.
bool isUnsupported(int err)
{
    return err == ENOTSUP || err == EOPNOTSUPP;
}

} // namespace

int ReadFileSummary(const QString& FileName, TFileSummary& Summary)
{
    Summary.clear();
    QStringList names;
    int rc = ExtAttrs::List(FileName, names);
    if (isUnsupported(rc))
        return 0; // no extended attributes here: nothing to read
    if (rc != 0)
        return HResultFromErrno(rc);
    for (const QString& attr : std::as_const(names)) {
        const QString ns = namespaceOf(attr);
        // Skips attributes outside the two namespaces, and one that is only the prefix with no
        // name after it.
        if (ns.isEmpty() || attr.size() == ns.size())
            continue;
        auto set = std::find_if(
            Summary.begin(), Summary.end(), [&](const TFilePropertySet& s) { return s.FormatId == ns; });
        if (set == Summary.end()) {
            Summary.append(TFilePropertySet { ns, {} });
            set = Summary.end() - 1;
        }
        TFileProperty prop;
        // Properties are numbered from 2 within each set in the order they arrive: the first
        // property of a set gets 2, the third gets 4.
        prop.PropId = static_cast<std::uint32_t>(set->PropArray.size()) + 2;
        prop.Name = attr.mid(ns.size());
        // A value that vanished or cannot be read stays empty, as an
        // unreadable property did.
        rc = ExtAttrs::Read(FileName, attr, prop.PropVariant);
        if (rc != 0)
            prop.PropVariant.clear();
        set->PropArray.append(prop);
    }
    return 0;
}

int WriteFileSummary(const QString& FileName, const TFileSummary& Summary)
{
    if (Summary.isEmpty())
        return 0;
    for (const TFilePropertySet& set : Summary) {
        if (set.FormatId != FmtIdXdg && set.FormatId != FmtIdDublinCore)
            continue; // a set this system cannot hold is skipped
        for (const TFileProperty& prop : set.PropArray) {
            if (prop.Name.isEmpty())
                continue;
            const int rc = ExtAttrs::Write(FileName, set.FormatId + prop.Name, prop.PropVariant);
            if (rc == 0)
                continue;
            // A file system without attributes, or a missing file, ends the whole write with an
            // error; any other failure ends only the current set.
            if (isUnsupported(rc) || rc == ENOENT)
                return HResultFromErrno(rc);
            break; // a failing write ends this set without error
        }
    }
    return 0;
}
