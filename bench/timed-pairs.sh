#!/bin/sh
# Two commands timed in turn, each run after the same reset, the reset not
# timed: the figures of a restore over older files, whose destination must
# be put back before every run of either side.
#
#   bench/timed-pairs.sh PAIRS 'RESET' 'A' 'B' > times.txt
#
# Before each pair RESET runs (sh -c, untimed: put back both destinations
# and flush them). Then A and B run as whole processes under /usr/bin/time,
# pinned to one core (taskset -c $CPU, default 5); odd pairs run B first.
# Each run starts with nothing left to write: a `sync`, untimed, before
# each, so that a side that flushes its file system never writes the
# other side's output. Pair 0 is a warm-up.
# One line per run: PAIR SIDE WALL USER SYS MAXRSS_KB EXIT. The ratio A/B
# is taken pair by pair, and its median quoted.
set -eu
[ $# -eq 4 ] || {
    echo "usage: $0 PAIRS 'RESET' 'A' 'B'" >&2
    exit 2
}
pairs=$1 reset=$2 a=$3 b=$4 cpu=${CPU:-5}
t=$(mktemp)
trap 'rm -f "$t"' EXIT
timed() { # PAIR SIDE COMMAND
    sync
    /usr/bin/time -o "$t" -f "%e %U %S %M %x" taskset -c "$cpu" sh -c "$3" >/dev/null 2>&1 || true
    echo "$1 $2 $(cat "$t")"
}
i=0
while [ "$i" -le "$pairs" ]; do
    sh -c "$reset"
    if [ $((i % 2)) -eq 0 ]; then
        timed "$i" A "$a"
        timed "$i" B "$b"
    else
        timed "$i" B "$b"
        timed "$i" A "$a"
    fi
    i=$((i + 1))
done
