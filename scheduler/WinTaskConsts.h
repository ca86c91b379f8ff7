#pragma once
// Translatable texts of the task classes: the names of statuses, action and
// trigger types, weeks of the month and compatibility levels, the patterns
// of trigger descriptions and the words of their time amounts. Each returns
// the text in the active language.
#include <QString>

#include <cstdint>

QString TaskStatusName(int Status);
QString ActionTypeName(int ActionType);
QString TriggerTypeName(int TriggerType);
QString WeekOfMonthName(int Week); // 0 first .. 4 last
QString CompatibilityName(int Compatibility);

QString rsTrgOneTime(); // "At %0:s on %1:s"
QString rsTrgDaily(); // "At %s every day"
QString rsTrgDays(); // "At %0:s every %1:u days"
QString rsTrgRepeat(); // " - After triggered, repeat every %0:s for a duration of %1:s"
QString rsTrgWeekly(); // "At %0:s every %1:s of every week, starting %2:s"
QString rsTrgWeeks(); // "At %0:s every %1:s of every %2:u weeks, starting %3:s"
QString rsTrgMonthly(); // "At %0:s on %1:s of %2:s, starting %3:s"
QString rsTrgMonthlyDow(); // "Runs on the %0:s %1:s, each %2:s starting %3:s"
QString rsTrgLogonAny();
QString rsTrgLogonUser(); // "At logon of %s"
QString rsTrgBoot();
QString rsTrgIdle();
QString rsTrgEvent();
QString rsTrgStartAt(); // ", starting at %0:s on %1:s"
QString rsTrgRegistration();
QString rsTrgUnknown();
QString rsLastDay(); // "Last" in the day-of-month list

// A time amount of a repetition in the largest unit that holds it exactly
// (days, hours, minutes, seconds), in the singular for one.
QString TimeAmountText(std::uint32_t Seconds);

// Why scheduled tasks may not start although they are stored; empty when
// the ticker runs.
QString rsTickerNotInstalled();
QString rsTickerInactive();
QString rsTickerRunnerMissing();
QString rsTickerUnavailable();
QString rsTickerCronStopped();
// %s: the user's login name.
QString rsTickerNoUserManager();
// %s: the user's login name.
QString rsRunsOnlyLoggedOn();
