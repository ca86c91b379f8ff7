// lvbench_tree OUTDIR COUNT SIZE: writes the trees that `lvbench restore-dir`
// is timed on, side by side: OUTDIR/plain holds COUNT files of SIZE bytes
// (or of sizes spread evenly over MIN-MAX) of text-like data in folders of
// 100 (what cp -a copies), every fourth with the mode 0750 and every tenth
// with a user.* extended attribute, so a copy that keeps them has them to
// keep; OUTDIR/backup the same files as a backup holds them: one in five
// each plain, ".gz", ".gze", ".enc" and single zipped ".zip" (the encrypted
// ones with the password "bench"), and every tenth file with two older
// security copies ("name.bak-1", "name.bak-2"). The writer is the tests'
// writer of the suite's formats.
#include "SuiteWriter.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "FileNames.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// Words with a run of random bytes now and then, so gzip packs it to about
// 40 % as it does real documents.
QByteArray textData(std::int64_t Size, std::mt19937& Rng)
{
    static const char* words[] = { "backup ", "restore ", "folder ", "archive ", "report ", "quarterly ",
        "the ", "of ", "and ", "data ", "2024 ", "invoice ", "\n" };
    QByteArray d;
    d.reserve(Size + 32);
    while (d.size() < Size) {
        if (Rng() % 8 == 0)
            for (int i = 0; i < 16; ++i)
                d += static_cast<char>(Rng() & 0xFF);
        else
            d += words[Rng() % (sizeof(words) / sizeof(*words))];
    }
    d.truncate(Size);
    return d;
}

bool writeAt(const QString& Path, const QByteArray& Data, qint64 Seconds)
{
    QFile f;
    if (OpenFileName(f, Path, QIODevice::WriteOnly) != 0 || f.write(Data) != Data.size())
        return false;
    f.close();
    const timespec t[2] = { { Seconds, 0 }, { Seconds, 0 } };
    return utimensat(AT_FDCWD, EncodeFileName(Path).constData(), t, 0) == 0;
}

std::uint32_t dosTime(const QDateTime& T)
{
    const QDate d = T.date();
    const QTime t = T.time();
    return static_cast<std::uint32_t>(((d.year() - 1980) << 25) | (d.month() << 21) | (d.day() << 16)
        | (t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: lvbench_tree OUTDIR COUNT SIZE|MIN-MAX\n");
        return 2;
    }
    const QString out = DecodeFileName(argv[1]);
    const int count = std::atoi(argv[2]);
    const QByteArray sizes(argv[3]);
    const int dash = sizes.indexOf('-');
    const std::int64_t minSize = std::atoll(sizes.left(dash < 0 ? sizes.size() : dash).constData());
    const std::int64_t maxSize = dash < 0 ? minSize : std::atoll(sizes.mid(dash + 1).constData());
    std::mt19937 rng(7);
    const qint64 now = QDateTime::currentSecsSinceEpoch() - 86400;
    const QByteArray pwd("bench");
    for (int i = 0; i < count; ++i) {
        const QString folder = QStringLiteral("/d%1").arg(i / 100, 3, 10, QLatin1Char('0'));
        const QString plain = out + QStringLiteral("/plain") + folder;
        const QString backup = out + QStringLiteral("/backup") + folder;
        if (i % 100 == 0 && !(MakeDirPath(plain) && MakeDirPath(backup)))
            return 1;
        const QString name = QStringLiteral("file%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        const std::int64_t size = minSize + (count > 1 ? (maxSize - minSize) * i / (count - 1) : 0);
        const QByteArray data = textData(size, rng);
        const QByteArray stored = name.toLatin1();
        const auto t = static_cast<std::uint32_t>(now);
        const QByteArray plainFile = EncodeFileName(plain + u'/' + name);
        bool ok = writeAt(plain + u'/' + name, data, now);
        if (ok && i % 4 == 0)
            ok = ::chmod(plainFile.constData(), 0750) == 0;
        if (ok && i % 10 == 0)
            ok = ::setxattr(plainFile.constData(), "user.origin", "bench", 5, 0) == 0;
        switch (i % 5) {
        case 0:
            ok = ok && writeAt(backup + u'/' + name, data, now);
            break;
        case 1:
            ok = ok
                && writeAt(
                    backup + u'/' + name + QStringLiteral(".gz"), SuiteWriter::Gz(data, stored, t), now);
            break;
        case 2:
            ok = ok
                && writeAt(backup + u'/' + name + QStringLiteral(".gze"),
                    SuiteWriter::Gze(data, stored, t, pwd, 3), now);
            break;
        case 3:
            ok = ok
                && writeAt(backup + u'/' + name + QStringLiteral(".enc"),
                    SuiteWriter::Enc(data, pwd, 3, t, 0x20), now);
            break;
        default:
            ok = ok
                && writeAt(backup + u'/' + name + QStringLiteral(".zip"),
                    SuiteWriter::SingleZip(
                        data, stored, dosTime(QDateTime::fromSecsSinceEpoch(now)), 0x20, true),
                    now);
        }
        if (i % 10 == 0)
            for (int c = 1; c <= 2; ++c)
                ok = ok
                    && writeAt(backup + u'/' + name + QStringLiteral(".bak-%1").arg(c), textData(size, rng),
                        now - c * 7 * 86400);
        if (!ok) {
            std::fprintf(stderr, "cannot write below %s\n", argv[1]);
            return 1;
        }
    }
    return 0;
}
