/*
 * Detects a running screen reader by looking for its process.
 */
#include "SystemInfo.h"

#include "WinApiUtils.h"

bool IsScreenReaderActive()
{
    return IsProcessRunning(QStringLiteral("orca"), false);
}
