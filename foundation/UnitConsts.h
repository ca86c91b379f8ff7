#pragma once
// Translatable texts of the foundation's start-up, settings, process and
// formatting units. Each returns the text in the active language.
#include <QString>

// Prefix of a pattern whose formatting fails.
QString rsFormatError();
// Before " = 0x%.8x" when the system has no text for an error number.
QString rsErrorCode();
// The word before a program's version number.
QString rsVersion();
// Prefix of the message of a settings file that could not be written; the
// quoted file name follows.
QString rsWriteError();
