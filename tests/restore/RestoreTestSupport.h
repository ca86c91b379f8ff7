#pragma once
// Fixtures of the restore tests: a host that answers the layer's questions
// from a script and records what it was told, and small file helpers.
#include "RestoreMain.h"
#include "RestoreRun.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <deque>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <vector>

class TScriptedHost : public IRestoreHost {
public:
    std::deque<bool> ConfirmAnswers;
    // nullopt: the prompt is cancelled.
    std::deque<std::optional<QString>> Passwords;
    QStringList Questions;
    QStringList Prompts;
    QStringList Errors;
    QStringList Infos;
    std::vector<std::pair<QString, QStringList>> Details;
    QStringList Files;
    // The count texts shown.
    QStringList Counts;
    // Runs for every file the run starts (index counted from 0).
    std::function<void(int)> OnFile;
    // Runs for every progress step of a file (percent).
    std::function<void(int)> OnPosition;
    // How often the run let the host serve its events, and what runs then.
    int MessageRounds = 0;
    std::function<void()> OnMessages;

    bool Confirm(const QString& Question) override
    {
        Questions << Question;
        if (ConfirmAnswers.empty())
            return false;
        const bool a = ConfirmAnswers.front();
        ConfirmAnswers.pop_front();
        return a;
    }
    void ShowError(const QString& Text) override { Errors << Text; }
    void ShowInfo(const QString& Text) override { Infos << Text; }
    void ShowDetails(const QString& Info, const QStringList& Lines) override
    {
        Details.emplace_back(Info, Lines);
    }
    bool AskPassword(const QString& Prompt, QString& Pwd) override
    {
        Prompts << Prompt;
        if (Passwords.empty())
            return false;
        const std::optional<QString> a = Passwords.front();
        Passwords.pop_front();
        if (!a)
            return false;
        Pwd = *a;
        return true;
    }
    void ShowFileName(const QString& Name) override
    {
        Files << Name;
        if (OnFile)
            OnFile(Files.size() - 1);
    }
    void ShowCount(const QString& Text) override { Counts << Text; }
    void ShowPosition(int Percent) override
    {
        if (OnPosition)
            OnPosition(Percent);
    }
    void ProcessMessages() override
    {
        ++MessageRounds;
        if (OnMessages)
            OnMessages();
        QCoreApplication::processEvents();
    }
};

// Sets the last-write time of Path (Unix seconds).
inline bool SetMTime(const QString& Path, qint64 Seconds)
{
    QFile f(Path);
    return f.open(QIODevice::ReadWrite)
        && f.setFileTime(QDateTime::fromSecsSinceEpoch(Seconds, Qt::UTC), QFileDevice::FileModificationTime);
}

inline qint64 MTime(const QString& Path)
{
    return QFileInfo(Path).lastModified().toSecsSinceEpoch();
}

// Writes Data to Path with the last-write time Seconds.
inline bool WriteFileAt(const QString& Path, const QByteArray& Data, qint64 Seconds)
{
    return WriteFileBytes(Path, Data) && SetMTime(Path, Seconds);
}

// Sets the modification time of Path, a folder too (Unix seconds).
inline bool SetFolderMTime(const QString& Path, qint64 Seconds)
{
    const timespec times[2] = { { 0, UTIME_OMIT }, { static_cast<time_t>(Seconds), 0 } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), times, 0) == 0;
}

// An archive made by Python's zipfile as an archiver on Unix makes it, from
// entries "name|mode|Y-M-D|data": a mode "dNNN" is a folder entry. Names,
// modes and DOS dates are stored as given, impossible ones too. 0 when made.
inline int MakeUnixZip(const QString& Path, const QStringList& Entries)
{
    static const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "for e in sys.argv[2:]:\n"
        "    name, mode, date, *data = e.split('|', 3)\n"
        "    i = zipfile.ZipInfo(name)\n"
        "    i.date_time = tuple(int(x) for x in date.split('-')) + (10, 0, 0)\n"
        "    i.create_system = 3\n"
        "    folder = mode.startswith('d')\n"
        "    i.external_attr = ((0o40000 if folder else 0o100000) | int(mode.lstrip('d'), 8)) << 16\n"
        "    i.external_attr |= 0x10 if folder else 0\n"
        "    z.writestr(i, (data[0] if data else '').encode())\n"
        "z.close()\n");
    return RunTool(
        QStringLiteral("/usr/bin/python3"), QStringList { QStringLiteral("-c"), script, Path } + Entries);
}

// The main form with a hook into the progress of the file being restored:
// OnProgress runs once, at the first progress step, while the worker waits
// and the form's event loop runs, as a user's click would.
class THookedMainForm : public TMainForm {
public:
    using TMainForm::TMainForm;
    std::function<void()> OnProgress;

    void ShowPosition(int Percent) override
    {
        TMainForm::ShowPosition(Percent);
        if (OnProgress) {
            const std::function<void()> hook = std::move(OnProgress);
            OnProgress = nullptr;
            hook();
        }
    }
};
