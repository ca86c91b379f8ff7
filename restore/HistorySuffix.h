#pragma once
// The suffix that the main backup program appends to the security copies of
// replaced files ("report.bak-3.docx" or "report.docx.bak-3" for the suffix
// pattern "bak-#"), and how a restore finds the original name again.
#include <QString>

// The fixed part of a suffix pattern: the text before its first "%" (before
// its first "#" when there is none); all of Suffix when it has neither.
QString SuffixStem(const QString& Suffix);
// Name without its security-copy suffix: the first "." + stem (letter case
// ignored) up to, not including, the next "." is removed; Name unchanged
// when it holds no such suffix.
QString RemoveSuffix(const QString& Name, const QString& Suffix);
