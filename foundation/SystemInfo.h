#pragma once
// Facts about the running desktop that the forms adapt to.
#include <QString>

// True when a screen reader runs: the desktop's reader (Orca) is found among
// the running processes. Cheap enough to ask once at start.
bool IsScreenReaderActive();
