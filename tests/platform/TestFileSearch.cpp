#include "FileSearch.h"

#include "FileAttributes.h"
#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QStringList Found(const QString& Path, int Attr)
{
    QStringList names;
    FileSearch::TSearchRec rec;
    for (int rc = FileSearch::FindFirst(Path, Attr, rec); rc == 0; rc = FileSearch::FindNext(rec))
        names << rec.Name;
    FileSearch::FindClose(rec);
    return names;
}

} // namespace

// A run visits folders in the same order on every file system, so what it
// asks and logs does not depend on where the backup lies.
TEST(FileSearch, NamesComeSortedWithoutRegardToCase)
{
    QTemporaryDir dir;
    for (const char* n : { "zeta.txt", "Beta.txt", "alpha.txt", "beta.txt", "Gamma", "delta.gz" })
        ASSERT_TRUE(WriteFileBytes(dir.filePath(QLatin1String(n)), "x"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("cfolder")));

    EXPECT_EQ(Found(dir.filePath(QStringLiteral("*.*")), FileAttributes::faAnyFile),
        (QStringList { QStringLiteral("."), QStringLiteral(".."), QStringLiteral("alpha.txt"),
            QStringLiteral("Beta.txt"), QStringLiteral("beta.txt"), QStringLiteral("cfolder"),
            QStringLiteral("delta.gz"), QStringLiteral("Gamma"), QStringLiteral("zeta.txt") }));
    // Folders are passed over unless asked for; masks still apply.
    EXPECT_EQ(Found(dir.filePath(QStringLiteral("*.txt")), 0),
        (QStringList { QStringLiteral("alpha.txt"), QStringLiteral("Beta.txt"), QStringLiteral("beta.txt"),
            QStringLiteral("zeta.txt") }));
    EXPECT_TRUE(Found(dir.filePath(QStringLiteral("*.none")), FileAttributes::faAnyFile).isEmpty());
}
