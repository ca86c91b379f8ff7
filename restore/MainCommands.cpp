#include "MainCommands.h"

#include "FileErrors.h"
#include "LangUtils.h"
#include "PathUtils.h"
#include "ZipRead.h"

#include <QScopeGuard>

namespace {

QString slashed(const QString& Name)
{
    QString s = Name;
    s.replace(u'\\', u'/');
    return s;
}

} // namespace

int TMainCommands::RestoreForOpening(
    TRestoreRun& Run, const QString& Path, const QString& TempDir, QString& Restored, int& Count)
{
    Restored.clear();
    Count = 0;
    QString archive = Path;
    QString inner;
    int result = 0;
    const bool inZip = ExtractZipPath(archive, inner);
    // Read as a run reads: below the folder the list showed, opened once
    // and checked to be that folder, the file or archive in it only while
    // it is the one listed, never through a link.
    const QString root = TRestoreRun::HoldingFolder(inZip ? archive : Path);
    const auto release = qScopeGuard([&Run] { Run.ReleaseSourceRoot(); });
    if (const int error = Run.HoldSourceRoot(root)) {
        Run.ClearPassword();
        return Run.SourceFolderError(error);
    }
    if (!inZip) {
        result = Run.RestoreFile(Path, TempDir, Restored, true, root);
        Run.ClearPassword();
        return RestoredWithWarning(result) ? 0 : result;
    }
    try {
        Run.FZip = std::make_unique<TZipRead>(Run.FSourceRoot, archive.mid(archive.lastIndexOf(u'/') + 1),
            Run.ListedId(archive), QByteArray(), 0, RestoreBufferSize);
        TZipRead& zip = *Run.FZip;
        zip.ReadDirectory();
        const int entries = static_cast<int>(zip.Directory().size());
        int index = -1;
        if (!inner.isEmpty()) {
            // The entry of exactly this name; another spelling only where
            // the archive has none ("a.txt" is never its "A.txt").
            const QString wanted = slashed(inner);
            for (const Qt::CaseSensitivity cs : { Qt::CaseSensitive, Qt::CaseInsensitive })
                for (int i = 0; i < entries && index < 0; ++i)
                    if (!zip.Directory()[i].second->IsDir
                        && slashed(zip.Filename(i)).compare(wanted, cs) == 0)
                        index = i;
            if (index < 0)
                result = orEntryMissing;
        } else {
            // Folder entries are no files of the archive.
            for (int i = 0; i < entries; ++i)
                if (!zip.Directory()[i].second->IsDir) {
                    ++Count;
                    index = i;
                }
            if (Count != 1) {
                index = -1;
                result = orNoSingleFile;
            }
        }
        if (index >= 0) {
            const QString name = slashed(zip.Filename(index));
            // Only the base name goes into the temporary folder.
            const QString base = ConfinedArchivePath(name.mid(name.lastIndexOf(u'/') + 1));
            if (base.isEmpty()) {
                result = eaZip | ekError | errUnsafeName;
            } else {
                Restored = AddPath(TempDir, base);
                result = Run.RestoreZipEntry(index, name, Restored, true);
            }
        }
    } catch (const EZipError& e) {
        result = e.ZipError;
    }
    Run.FZip.reset();
    Run.ClearPassword();
    // A file whose attributes could not be set is there to be opened.
    return RestoredWithWarning(result) ? 0 : result;
}

MimeAssoc::TFileAssociation TMainCommands::Association(const QString& Program)
{
    MimeAssoc::TFileAssociation a;
    a.DesktopId = QStringLiteral("LvRestore.desktop");
    a.Name = QStringLiteral("LvRestore");
    a.Comment = Tr("Restore files from backup");
    a.Program = Program;
    a.MimeTypes = { QStringLiteral("application/gzip"), QStringLiteral("application/x-lorvan-gze"),
        QStringLiteral("application/x-lorvan-enc") };
    a.PackageName = QStringLiteral("LvRestore");
    a.NewTypes = {
        { QStringLiteral("application/x-lorvan-gze"), QStringLiteral("Encrypted gzip backup file"),
            { QStringLiteral("*.gze") } },
        { QStringLiteral("application/x-lorvan-enc"), QStringLiteral("Encrypted backup file"),
            { QStringLiteral("*.enc") } },
    };
    return a;
}
