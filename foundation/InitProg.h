#pragma once
// Program identity: where the running executable lies and what it is called.
#include <QString>

// Folder of the running executable, with a trailing "/".
extern QString PrgPath;
// File name of the running executable without folder and extension.
extern QString PrgName;
