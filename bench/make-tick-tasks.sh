#!/bin/bash
# Writes COUNT task definitions (default 200) into the task store below
# $XDG_DATA_HOME (lorvansafe/tasks/), for timing a full tick of the task
# runner: a mix of weekly, daily, monthly and monthly-by-weekday triggers,
# most of them repeated hourly for some hours, all started in 2024. Every
# start falls at 37 seconds past a minute, so a tick run back to back with
# the previous one finds nothing due (at most one start in an hour lands in
# the second that a run spans). The action is /bin/true.
#
#   B=$(mktemp -d)
#   export HOME=$B XDG_DATA_HOME=$B/data XDG_STATE_HOME=$B/state XDG_CONFIG_HOME=$B/config
#   bench/make-tick-tasks.sh 200
set -euo pipefail

count=${1:-200}
[[ $count =~ ^[0-9]+$ ]] || { echo "usage: $0 [COUNT]" >&2; exit 64; }
[[ ${XDG_DATA_HOME:-} == /* ]] || { echo "$0: set XDG_DATA_HOME to an absolute folder" >&2; exit 64; }
store=$XDG_DATA_HOME/lorvansafe/tasks
umask 077
mkdir -p "$store"
chmod 700 "$XDG_DATA_HOME/lorvansafe" "$store"

days=(Sunday Monday Tuesday Wednesday Thursday Friday Saturday)

# The schedule of task I: a CalendarTrigger's schedule element and the
# repetition of its starts.
schedule() {
    local i=$1
    case $((i % 5)) in
    0) printf '<ScheduleByWeek><DaysOfWeek><Monday /><Friday /></DaysOfWeek><WeeksInterval>1</WeeksInterval></ScheduleByWeek>' ;;
    1) printf '<ScheduleByDay><DaysInterval>%d</DaysInterval></ScheduleByDay>' $((i % 3 + 1)) ;;
    2) printf '<ScheduleByWeek><DaysOfWeek><%s /></DaysOfWeek><WeeksInterval>%d</WeeksInterval></ScheduleByWeek>' \
        "${days[i % 7]}" $((i % 2 + 1)) ;;
    3) printf '<ScheduleByMonth><DaysOfMonth><Day>1</Day><Day>15</Day><Day>Last</Day></DaysOfMonth>'
       printf '<Months><January /><April /><July /><October /><December /></Months></ScheduleByMonth>' ;;
    4) printf '<ScheduleByMonthDayOfWeek><Weeks><Week>1</Week><Week>Last</Week></Weeks>'
       printf '<DaysOfWeek><%s /></DaysOfWeek></ScheduleByMonthDayOfWeek>' "${days[i % 7]}" ;;
    esac
}

repetition() {
    local i=$1
    case $((i % 4)) in
    0) printf '<Repetition><Interval>PT1H</Interval><Duration>PT8H</Duration></Repetition>' ;;
    1) printf '<Repetition><Interval>PT1H</Interval><Duration>PT12H</Duration></Repetition>' ;;
    2) printf '<Repetition><Interval>PT30M</Interval><Duration>PT4H</Duration></Repetition>' ;;
    3) ;;
    esac
}

for ((i = 0; i < count; i++)); do
    printf -v name 'Backup %03d' "$i"
    printf -v start '2024-%02d-%02dT%02d:%02d:37' $((i % 12 + 1)) $((i % 28 + 1)) $((i % 24)) $((i * 7 % 60))
    file=$store/$name.xml
    {
        printf '<?xml version="1.0" encoding="UTF-8"?>\n'
        printf '<Task version="1.2">\n'
        printf '<RegistrationInfo><Author>bench</Author></RegistrationInfo>\n<Triggers><CalendarTrigger>'
        repetition "$i"
        printf '<StartBoundary>%s</StartBoundary><Enabled>true</Enabled>' "$start"
        schedule "$i"
        printf '</CalendarTrigger></Triggers>\n'
        printf '<Principals><Principal id="Author"><RunLevel>LeastPrivilege</RunLevel></Principal></Principals>\n'
        printf '<Settings><MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>'
        printf '<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>'
        printf '<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><Enabled>true</Enabled>'
        printf '<ExecutionTimeLimit>PT0S</ExecutionTimeLimit></Settings>\n'
        printf '<Actions Context="Author"><Exec><Command>/bin/true</Command></Exec></Actions>\n</Task>\n'
    } >"$file"
done
