#pragma once
// Placeholders: names between "%" signs in paths and texts, replaced by the
// date and time, counters, user and computer names, special folders,
// environment variables and volume labels when the text is used. Names match
// without regard to case and every occurrence is replaced; a value of ''
// removes the placeholder. Texts between "%" signs that name no placeholder
// stay as they are.
//
// Counters carry their cycle after "#": "%d#7%" counts days 1..7, "%w#N%"
// ISO weeks, "%m#N%" months, "%v#N%" the caller's run counter. An
// environment placeholder is "%evar(NAME)%".
#include <QDateTime>
#include <QString>
#include <QStringList>

// The tables, in the order the placeholder dialog offers them.
extern const QStringList DatePlaceholders; // 14
extern const QStringList TimePlaceholders; // 11
extern const QStringList PathPlaceholders; // 11
extern const QStringList EnvPlaceholders; // 10
extern const QStringList MailPlaceholders; // 8, expanded by the main backup program
extern const QStringList DevicePlaceholders; // 13, "%device%" is the device program's

// S with the date, counter and time placeholders expanded for Now (the
// current local time without it); counters only when Counter > 0.
// "%volume%", "%mode%" and the counters' "?" forms vanish.
QString ReplaceDateTimePlaceholders(const QString& S, int Counter);
QString ReplaceDateTimePlaceholders(const QString& S, int Counter, const QDateTime& Now);
// The value of one date placeholder of the tables ("%date%", "%week%",
// ..., the name in lower case) on Date; '' for a name that is none.
QString DatePlaceholderValue(const QString& Name, const QDate& Date);
// S with the folder and environment placeholders expanded; '' for ''.
QString ReplacePathPlaceholders(const QString& S);
// The leading folders of Path before its first component with a "%", each
// followed by '/'; Path unchanged when it holds no "%".
QString PathBeforePlaceholder(const QString& Path);
// S with the destination placeholders expanded for the destination path
// Dest: "%dest%" is Dest, "%drive%" its mount point, "%volume%" its
// volume's label (also for a volume-label path ":LABEL:/rest").
QString ReplaceDestinationPlaceholders(const QString& S, const QString& Dest);
QString ReplaceDestinationPlaceholders(const QString& S, const QString& Dest, const QDateTime& Now);
// S with "%volume%" replaced by Volume, the "%evar(NAME)%" placeholders of
// set variables expanded, then ReplaceDateTimePlaceholders.
QString ExpandTaskPathPlaceholders(const QString& S, const QString& Volume, int Counter);
QString ExpandTaskPathPlaceholders(
    const QString& S, const QString& Volume, int Counter, const QDateTime& Now);
// The value of the environment variable named between the first "(" of T
// and the first ")" behind it; '' when either is missing.
QString EnvVarPlaceholderValue(const QString& T);
// S without any ".".
QString RemoveDots(const QString& S);
