#pragma once
// The file the running program was started from.
#include <QString>

namespace ProgramFile {

// The absolute path of the running executable; '' when the system does not
// say. A file deleted or replaced since the start (an install, a rebuild)
// is named by the kernel "PATH (deleted)": its name and folder are those
// of PATH all the same, where a new build of the program may stand.
QString Path();

} // namespace ProgramFile
