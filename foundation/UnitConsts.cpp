/*
 * Gives each shared message text, translated into the active language on every call.
 */
#include "UnitConsts.h"

#include "LangUtils.h"

QString rsFormatError()
{
    return Tr("Format error: ");
}

QString rsErrorCode()
{
    return Tr("Error code");
}

QString rsVersion()
{
    return Tr("Version");
}

QString rsWriteError()
{
    return Tr("Error writing to ");
}
