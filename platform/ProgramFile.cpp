/*
 * Reads the kernel's link to the running executable and returns it decoded, dropping the "
 * (deleted)" mark unless a file with that full name is the running one itself.
 */
#include "ProgramFile.h"

#include "FileNames.h"

#include <sys/stat.h>
#include <unistd.h>

namespace ProgramFile {

QString Path()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return QString();
    QByteArray path(buf, n);
    static constexpr char Deleted[] = " (deleted)";
    if (path.endsWith(Deleted)) {
        // A file that is truly called so is the running one itself.
        struct stat self { };
        struct stat named { };
        const bool same = ::stat("/proc/self/exe", &self) == 0 && ::stat(path.constData(), &named) == 0
            && self.st_dev == named.st_dev && self.st_ino == named.st_ino;
        // Only the ten bytes of the mark go: "/opt/x (deleted)" becomes "/opt/x".
        if (!same)
            path.chop(int(sizeof Deleted) - 1);
    }
    return DecodeFileName(path);
}

} // namespace ProgramFile
