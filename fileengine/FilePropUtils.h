#pragma once
// Document summary information of a file: title, author, keywords and the
// like, copied from a backed-up file to the restored one.
//
// Windows keeps these as OLE property sets. Linux has no such sets; their
// counterpart is the document metadata that desktops keep in extended
// attributes after the freedesktop "common extended attributes" convention:
// user.xdg.* (comment, origin.url, tags, ...) and user.dublincore.* (title,
// creator, subject, ...). Here a property set is one of those attribute
// namespaces (FormatId is its prefix, "user.xdg." or "user.dublincore.") and
// a property is one attribute of it (Name is the part after the prefix, the
// value its bytes as stored). PropId numbers the properties of a set in the
// order the file system lists them.
//
// Results are 0 or an HRESULT-style code (HResultFromErrno). A file system
// without extended attributes has an empty summary; writing to one fails
// with "not supported" only when there is something to write.
#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

struct TFileProperty {
    std::uint32_t PropId = 0;
    QString Name;
    QByteArray PropVariant;
};
using TFilePropertyArray = QList<TFileProperty>;

struct TFilePropertySet {
    QString FormatId;
    TFilePropertyArray PropArray;
};
using TFileSummary = QList<TFilePropertySet>;

// The two namespaces this unit reads and writes.
extern const QString FmtIdXdg; // "user.xdg."
extern const QString FmtIdDublinCore; // "user.dublincore."

// Empties Summary, then reads every property set of FileName (following a
// symbolic link to its file).
int ReadFileSummary(const QString& FileName, TFileSummary& Summary);
// Writes the sets of Summary into FileName. An empty Summary touches nothing
// and returns 0. A set of another namespace is skipped without error; a
// property that cannot be written ends its set without error, except that a
// file system without extended attributes gives the "not supported" code.
int WriteFileSummary(const QString& FileName, const TFileSummary& Summary);
