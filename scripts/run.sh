#!/usr/bin/env bash
# Installs what is missing, configures, builds LvRestore into build/ and
# starts it with the given arguments (file names, -dir, -zip, -path:DIR, ...).
# Relative file names are taken from the folder the script is called from.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "LvRestore is a desktop program, but there is no display here (DISPLAY and WAYLAND_DISPLAY are empty)." >&2
  echo "Run it in a graphical session, or over ssh -X." >&2
  exit 1
fi

"$root/scripts/install-deps.sh"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$root/build" -j "$jobs" --target LvRestore
exec "$root/build/bin/LvRestore" "$@"
