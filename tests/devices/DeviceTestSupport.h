#pragma once
// Devices of the folder backend made at test time: a folder whose
// subfolders are devices, named by LV_DEVICE_FOLDER while the object lives.
#include "BuConsts.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QString>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

class TDeviceFolder {
public:
    TDeviceFolder()
        : FEnv("LV_DEVICE_FOLDER", FDir.path())
    {
    }
    QString path() const { return FDir.path(); }
    QString file(const QString& Relative) const { return FDir.filePath(Relative); }

    // A folder (and its parents) below the root.
    bool dir(const QString& Relative) const { return QDir(FDir.path()).mkpath(Relative); }
    // A file with Data; with Modified >= 0 its last-write time in Unix seconds.
    bool put(const QString& Relative, const QByteArray& Data, qint64 Modified = -1) const
    {
        if (!WriteFileBytes(file(Relative), Data))
            return false;
        if (Modified < 0)
            return true;
        const utimbuf t { static_cast<time_t>(Modified), static_cast<time_t>(Modified) };
        return ::utime(QFile::encodeName(file(Relative)).constData(), &t) == 0;
    }
    bool settings(const QString& Device, const QByteArray& Text) const
    {
        return put(Device + QStringLiteral("/device.ini"), Text);
    }
    bool fifo(const QString& Relative) const
    {
        return ::mkfifo(QFile::encodeName(file(Relative)).constData(), 0600) == 0;
    }
    bool link(const QString& Target, const QString& Relative) const
    {
        return ::symlink(QFile::encodeName(Target).constData(), QFile::encodeName(file(Relative)).constData())
            == 0;
    }

private:
    QTemporaryDir FDir;
    ScopedEnv FEnv;
};

// The locale a process runs under, for the core made in it (QLocale()) and
// for LvDevices started from it (the environment); the old one comes back.
class ScopedRunLocale {
public:
    explicit ScopedRunLocale(const QString& Name)
        : FOld(QLocale())
    {
        QLocale::setDefault(Name == QLatin1String("C") ? QLocale::c() : QLocale(Name));
        InitDateTimeFormats();
    }
    ~ScopedRunLocale()
    {
        QLocale::setDefault(FOld);
        InitDateTimeFormats();
    }
    ScopedRunLocale(const ScopedRunLocale&) = delete;
    ScopedRunLocale& operator=(const ScopedRunLocale&) = delete;

private:
    QLocale FOld;
};
