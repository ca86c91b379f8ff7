#!/usr/bin/env bash
# Extracts the translatable texts into one template per text domain
# (locale/templates/DOMAIN.pot) and merges them into every catalog
# locale/LANG/LC_MESSAGES/DOMAIN.po that exists.
#   Units   - shared units (foundation, fileengine): Tr("...")
#   dialogs - the dialog kit: DTr("dialogs", "...")
#   a program's own domain (its program name): Tr("...") in its folder
set -euo pipefail
cd "$(dirname "$0")/.."

templates=locale/templates
mkdir -p "$templates"

extract() { # DOMAIN KEYWORD FOLDER...
  local domain=$1 keyword=$2
  shift 2
  local files=()
  for dir in "$@"; do
    [ -d "$dir" ] || continue
    while IFS= read -r -d '' f; do files+=("$f"); done \
      < <(find "$dir" -maxdepth 1 \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
  done
  [ ${#files[@]} -gt 0 ] || return 0
  xgettext --language=C++ --from-code=UTF-8 --keyword= --keyword="$keyword" \
    --package-name=LorvanSuite --add-location=file --sort-by-file \
    --output="$templates/$domain.pot" "${files[@]}"
  echo "$templates/$domain.pot"
}

extract Units Tr foundation fileengine
extract dialogs DTr:2 dialogs
# Each program's own texts; the folder's program name is its text domain.
for pair in restore:LvRestore devices:LvDevices scheduler:LvPlaner starter:LvStarter mailprofiles:LvMailSafe; do
  extract "${pair#*:}" Tr "${pair%%:*}"
done

for pot in "$templates"/*.pot; do
  domain=$(basename "$pot" .pot)
  for po in locale/*/LC_MESSAGES/"$domain".po; do
    [ -e "$po" ] || continue
    msgmerge --quiet --update --backup=none --no-fuzzy-matching "$po" "$pot"
    echo "$po"
  done
done
