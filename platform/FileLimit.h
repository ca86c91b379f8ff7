#pragma once
// The open-file limit of a program. A desktop session starts programs with
// a soft limit of 1024 descriptors while the hard one allows far more; a
// restore of many folders or a batch of files that wait for their names
// needs more than that. The programs raise the soft limit to the hard one
// at start, and the processes they start get the limit the program got.
#include <string>

#include <sys/resource.h>

namespace FileLimit {

// Raises the soft RLIMIT_NOFILE to the hard one where it is lower; the
// limit the process was given is kept for its children. A program that
// started itself again (RestartEntry) takes the limit its first start was
// given from its environment, where soft already equals hard; the entry is
// then removed, so that no child inherits it. The soft limit now in force.
rlim_t RaiseToHard();

// The soft limit the program was given and its children get;
// RLIM_INFINITY when it raised none.
rlim_t Given();

// The environment entry ("NAME=value") that hands Given() to the program
// started again in this process (execve); '' when it raised none.
std::string RestartEntry();

// In a child after fork, before exec: the soft limit the parent was given
// (async-signal-safe; nothing when the parent raised none).
void RestoreForChild();

} // namespace FileLimit
