#!/usr/bin/env bash
# scripts/run.sh without a display: a start that needs one says so before
# anything is installed or built; an unattended one goes on to the build
# (here a stand-in that only marks that it was reached).
set -u
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts"
cp "$source_dir/scripts/run.sh" "$work/scripts/"
printf '#!/bin/sh\necho BUILD-REACHED >&2\nexit 3\n' > "$work/scripts/install-deps.sh"
chmod +x "$work/scripts/"*.sh

failed=0
# arguments | what happens: display (says there is none) or build
check() {
  local want=$1
  shift
  local out rc
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$work/scripts/run.sh" "$@" 2>&1)
  rc=$?
  local got=other
  if [ $rc -eq 1 ] && [[ $out == *"no display here"* ]] && [[ $out != *BUILD-REACHED* ]]; then
    got=display
  elif [ $rc -eq 3 ] && [[ $out == *BUILD-REACHED* ]]; then
    got=build
  fi
  if [ "$got" != "$want" ]; then
    echo "run.sh $*: expected $want, got $got (status $rc): $out" >&2
    failed=1
  fi
}
check display LvPlaner
check display LvPlaner -hide -dark
check display LvPlaner ""
check build LvPlaner Weekly -hide
check build LvPlaner -hide Weekly
check build LvPlaner -- -odd-name
check display LvRestore
check display LvStarter
check build LvStarter Nightly -force
check display LvDevices phone
check build LvDevices phone -f
exit $failed
