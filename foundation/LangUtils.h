#pragma once
// Start-up language and the lookup of translated texts.
#include <QString>
#include <QStringList>

// The text domain of the running program's own texts: its program name.
QString DefaultTextDomain();

// A text of the program or of a shared unit: looked up in the default text
// domain, then in every domain added with AddTextDomain, first hit wins.
QString Tr(const char* MsgId);

// A text of one text domain ("dialogs", ...).
QString DTr(const char* Domain, const char* MsgId);

// Adds a domain to those Tr searches (kept once, in the order added) and
// binds it to the catalogs of the program folder.
void AddTextDomain(const QString& Domain);

// The folder the catalogs are read from: PrgPath + "locale".
QString LocaleFolder();
