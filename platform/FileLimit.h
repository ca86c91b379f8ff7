#pragma once
// The open-file limit of a program. A desktop session starts programs with
// a soft limit of 1024 descriptors while the hard one allows far more; a
// restore of many folders or a batch of files that wait for their names
// needs more than that. The programs raise the soft limit to the hard one
// at start, and the processes they start get the limit the program got.
#include <sys/resource.h>

namespace FileLimit {

// Raises the soft RLIMIT_NOFILE to the hard one where it is lower; the
// limit the process was given is kept for its children. The soft limit now
// in force.
rlim_t RaiseToHard();

// In a child after fork, before exec: the soft limit the parent was given
// (async-signal-safe; nothing when the parent raised none).
void RestoreForChild();

} // namespace FileLimit
