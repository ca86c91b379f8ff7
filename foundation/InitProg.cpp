#include "InitProg.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString executablePath()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString initPath()
{
    const QString exe = executablePath();
    return exe.isEmpty() ? QStringLiteral("./") : QFileInfo(exe).absolutePath() + u'/';
}

QString initName()
{
    return QFileInfo(executablePath()).completeBaseName();
}

} // namespace

QString PrgPath = initPath();
QString PrgName = initName();
