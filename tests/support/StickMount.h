#pragma once
// A real stick file system for tests, as a desktop mounts one: an image
// made with mkfs, attached to a loop device and mounted through FUSE
// (exfat-fuse, or fusefat for FAT32). Both fold the case of names and have
// neither hard links, files without a name nor the kernel's no-replace
// rename; their drivers ignore a change of the modification time alone,
// and fusefat gives a renamed file the current time. fusefat runs in UTC
// unless asked to run in the tests' zone (Fat32InZone), where it shifts
// every time it is given by the zone's offset. The object unmounts the file
// system and detaches the loop device when it goes.
//
// Mounting needs root and the tools (scripts/install-deps.sh); where the
// machine cannot mount one, Mounted() is false and Why() says why, for the
// test to skip with that reason.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A tool of the system, also where it lies in sbin, which an ordinary
// account's PATH may lack ('' when it is missing).
QString FindSystemTool(const QString& Name);
// Runs Tool (a path) to its end: '' when it ended with status 0, else what
// went wrong. Utc: in the time zone UTC (a FUSE driver started so keeps it).
QString RunSystemTool(
    const QString& Tool, const QStringList& Args, QByteArray* Output = nullptr, bool Utc = false);
// Path is a FUSE mount, or the mount point of a FUSE driver that ended
// and is not unmounted yet.
bool IsFuseMount(const QString& Path);

enum class TStickFs { Exfat, Fat32, Fat32InZone };

class TStickMount {
public:
    // Options: mount options given to the driver (-o), as "dmask=0444".
    explicit TStickMount(TStickFs Fs = TStickFs::Exfat, const QString& Options = QString());
    ~TStickMount();
    TStickMount(const TStickMount&) = delete;
    TStickMount& operator=(const TStickMount&) = delete;

    bool Mounted() const { return FMounted; }
    // The mount point ('' when not mounted).
    QString Path() const { return FMounted ? FMountPoint : QString(); }
    // Path joined with Rel.
    QString File(const QString& Rel) const { return Path() + u'/' + Rel; }
    QString Why() const { return FWhy; }
    // Unmounts the file system and mounts the same image again with its
    // driver running in the time zone Zone (as a stick taken to a desktop
    // elsewhere), through a new loop device as a stick plugged in again
    // gets a device of its own; '' once its driver answers, else what went
    // wrong.
    QString Remount(const QString& Zone);
    // The stick is pulled out: its driver's process is killed at once, so
    // whatever the driver kept in memory is lost (Remount then shows what
    // reached the stick). '' when done, else what went wrong.
    QString Pull();
    // "exFAT through FUSE", "FAT32 through FUSE" ...
    const char* What() const;

private:
    QString Mount(const QString& Zone);
    void Unmount();

    TStickFs FFs;
    QString FOptions;
    QTemporaryDir FDir;
    QString FMountPoint;
    QString FLoop;
    QString FWhy;
    bool FMounted = false;
};

// Skips the test, with the reason, when Mount could not be made.
#define LV_SKIP_WITHOUT_STICK(Mount)                                                                         \
    do {                                                                                                     \
        if (!(Mount).Mounted())                                                                              \
            GTEST_SKIP() << "no " << (Mount).What() << " to test on: " << (Mount).Why().toStdString();       \
    } while (false)
