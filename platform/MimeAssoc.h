#pragma once
// A program's file association on a freedesktop desktop: a desktop entry
// that can open the types, a shared-mime-info package for types the system
// does not know yet, and the user's defaults in mimeapps.list. Everything is
// written below the XDG folders of the environment, so tests point them at a
// temporary home. Removing the association removes only what it had set.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace MimeAssoc {

// A type the association defines itself.
struct TNewMimeType {
    QString Type; // "application/x-lorvan-gze"
    QString Comment;
    QStringList Globs; // "*.gze"
};

struct TFileAssociation {
    // The desktop entry's file name ("LvRestore.desktop").
    QString DesktopId;
    QString Name;
    QString Comment;
    // Absolute path of the program that opens the files.
    QString Program;
    // Every type the program becomes the default application of.
    QStringList MimeTypes;
    // The package file's base name in mime/packages.
    QString PackageName;
    QList<TNewMimeType> NewTypes;
};

// $XDG_DATA_HOME/applications/<DesktopId>.
QString DesktopFileName(const TFileAssociation& A);
// $XDG_DATA_HOME/mime/packages/<PackageName>.xml.
QString PackageFileName(const TFileAssociation& A);
// $XDG_DATA_HOME/mime, the folder update-mime-database rebuilds.
QString MimeDir();
// $XDG_CONFIG_HOME/mimeapps.list.
QString MimeAppsFileName();

// The desktop entry: the program quoted in Exec, followed by %f.
QByteArray DesktopEntryText(const TFileAssociation& A);
QByteArray MimePackageXml(const TFileAssociation& A);

// mimeapps.list texts. Set makes DesktopId the only default of each type in
// [Default Applications] (the section is added when missing); Remove takes
// DesktopId out of those entries and drops an entry left empty. Every other
// line stays as it was.
QString SetDefaultApplications(const QString& Text, const QStringList& Types, const QString& DesktopId);
QString RemoveDefaultApplications(const QString& Text, const QStringList& Types, const QString& DesktopId);
// The desktop ids listed for Type in [Default Applications] of Text.
QStringList DefaultApplications(const QString& Text, const QString& Type);
// The same, read from the user's mimeapps.list.
QStringList DefaultApplications(const QString& Type);

// Writes the entry, the package and the defaults, then rebuilds the user's
// MIME database when update-mime-database is installed. A step that fails
// adds a line ("<file>: <reason>") to Errors and the others still run; true
// when every step succeeded.
bool Register(const TFileAssociation& A, QStringList& Errors);
// Deletes the entry and the package, takes the program out of the defaults
// and rebuilds the database; missing files are no failure.
bool Unregister(const TFileAssociation& A, QStringList& Errors);

// Runs update-mime-database on Dir from an argument vector; true when it
// succeeded or is not installed (Error then stays empty).
bool UpdateMimeDatabase(const QString& Dir, QString& Error);

} // namespace MimeAssoc
