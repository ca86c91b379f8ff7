#!/usr/bin/env bash
# Installs what is missing, configures, builds one program of the suite into
# build/ and starts it with the given arguments. The first word names the
# program (LvRestore, LvPlaner, ...); without a program name LvRestore is
# started. Relative file names are taken from the folder the script is
# called from.
#   ./scripts/run.sh LvPlaner Weekly -hide
#   ./scripts/run.sh ~/backup/report.docx.gze
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

program=LvRestore
case "${1:-}" in
  LvRestore | LvPlaner | LvDevices | LvStarter | LvMailSafe)
    program=$1
    shift
    ;;
esac

# LvPlaner runs a schedule's step, LvStarter its groups, LvMailSafe a
# profile's backup and LvDevices a device task (-force) without a display,
# as a scheduled task does; the other programs need one. LvPlaner runs a
# step only when a schedule is named (a word that is no option, or any word
# after "--"); without one it starts its editor, which needs a display.
unattended=false
if [ "$program" = LvPlaner ]; then
  options=true
  for arg in "$@"; do
    if [ "$options" = true ] && [ "$arg" = -- ]; then
      options=false
    elif [ -n "$arg" ] && { [ "$options" = false ] || [ "${arg#-}" = "$arg" ]; }; then
      unattended=true
    fi
  done
elif [ "$program" = LvStarter ] || [ "$program" = LvMailSafe ] || [ "$program" = LvDevices ]; then
  for arg in "$@"; do
    case "$arg" in -f | -fo* | --f | --fo*) unattended=true ;; esac
  done
fi
if [ "$unattended" = false ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] \
  && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "$program is a desktop program, but there is no display here (DISPLAY and WAYLAND_DISPLAY are empty)." >&2
  echo "Run it in a graphical session, or over ssh -X." >&2
  exit 1
fi

"$root/scripts/install-deps.sh"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$root/build" -j "$jobs" --target "$program"
exec "$root/build/bin/$program" "$@"
