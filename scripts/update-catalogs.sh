#!/usr/bin/env bash
# Extracts the translatable texts into one template per text domain
# (locale/DOMAIN.pot) and merges them into the catalog of that domain in
# every language folder locale/LANG/LC_MESSAGES/, making the catalogs that
# are missing. Run it again whenever texts change: translations are kept,
# new texts come in untranslated, and a text translated in one catalog of a
# language is taken over by the other catalogs of that language where they
# have it untranslated. It ends with each catalog's count of untranslated
# texts (msgattrib --untranslated FILE lists them).
# With --check it changes nothing: it ends with 1, naming each text, when a
# template lacks a text of the code (or keeps one the code no longer has), or
# a catalog has a text of the code untranslated, fuzzy or not at all. The
# catalog test runs it so.
#   Units   - Tr("...") in the shared units (foundation, fileengine); Tr
#             finds them after the program's own domain
#   dialogs - Tr("...") in the dialog kit (dialogs, fileengine/dialogs) and
#             DlgTr("...") / DTr("dialogs", "...") / DTrN("dialogs", "...",
#             "...", n) wherever they are written
#   a program's own domain (its program name) - Tr("...") in its folder;
#             the task classes, the task wizard and its dialogs (scheduler/,
#             built into LvPlaner, LvStarter and LvMailSafe) translate in
#             the default domain and so are in all three. The mail sender
#             and the end actions (starter/) are in LvStarter's domain only:
#             LvMailSafe adds that domain.
# The task runner (scheduler/runner) and platform/ show no translated texts.
# Some texts reach Tr or DlgTr through a helper that takes the literal as an
# argument, or lie in a table that a helper translates item by item; they are
# listed below (wrappers, tables) so that the templates hold every text.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1-}" in
  --check) check=1 ;;
  "") ;;
  *)
    echo "usage: $0 [--check]" >&2
    exit 2
    ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Helpers that hand a literal argument on to Tr or DlgTr: FILE KEYWORD:ARG.
# A helper translating two of its arguments is listed twice.
wrappers=(
  foundation/NumberUtils.cpp:raiseConvert:1
  fileengine/ZipRead.cpp:ErrorText:1
  dialogs/PhDlg.cpp:addPage:3
  dialogs/ShellDirDlg.cpp:rootButton:2
  dialogs/ShellDirDlg.cpp:toolButton:2
  dialogs/SelectFromListDlg.cpp:editButton:2
  dialogs/SelectFromListDlg.cpp:editButton:3
  dialogs/ShowMemo.cpp:jump:3
)
# Tables of texts translated item by item: FILE:NAME, where NAME is a helper
# called with a braced list ("trList({ ... })") or an array ("NAME[] = {").
tables=(
  dialogs/PhDlg.cpp:trList
  dialogs/PhDlg.cpp:dateItems
  scheduler/WinTaskConsts.cpp:names
  scheduler/WinTaskConsts.cpp:oneNames
  scheduler/WinTaskConsts.cpp:manyNames
)

# The .cpp and .h files directly in the given folders.
sources() {
  local dir
  for dir in "$@"; do
    [ -d "$dir" ] || continue
    find "$dir" -maxdepth 1 \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z | tr '\0' '\n'
  done
}

# Every folder with sources of the suite, without tests and benchmarks.
source_dirs() {
  find foundation platform dialogs fileengine restore devices scheduler starter mailprofiles \
    -type d 2>/dev/null | sort
}

# Runs a gettext tool; the texts keep their "\r\n" line breaks on purpose, so
# the tools' warning about them is left out of what they report.
quiet() {
  local rc=0
  "$@" 2>"$work/stderr" || rc=$?
  grep -vF "should not contain the '\\r' escape sequence" "$work/stderr" >&2 || true
  return $rc
}

xgt() { # POT [XGETTEXT OPTIONS...] FILES...: adds the texts to POT
  local pot=$1
  shift
  local join=()
  [ -e "$pot" ] && join=(--join-existing)
  quiet xgettext "${join[@]}" --language=C++ --from-code=UTF-8 --keyword= \
    --package-name=LorvanSuite --package-version=6 --add-location=file --sort-by-file \
    --force-po --output="$pot" "$@"
}

# The string literals of the tables in FILE, one Tr("...") a line, in a copy
# of FILE below $work/tables so that the template names the real file.
table_stub() { # FILE NAME...
  local file=$1
  shift
  mkdir -p "$work/tables/$(dirname "$file")"
  NAMES="$*" perl -0777 -ne '
    my @names = split " ", $ENV{NAMES};
    for my $n (@names) {
      while (/\b\Q$n\E\s*(?:\(\s*\{|\[\s*\]\s*=\s*\{)(.*?)\}/gs) {
        my $list = $1;
        print "Tr($1);\n" while $list =~ /("(?:[^"\\\n]|\\.)*")/g;
      }
    }' "$file" >"$work/tables/$file"
}

extras() { # POT FILE...: wrapper and table texts of those FILEs
  local pot=$1
  shift
  local f entry file spec stubs=()
  for f in "$@"; do
    for entry in "${wrappers[@]}"; do
      file=${entry%%:*}
      spec=${entry#*:}
      [ "$file" = "$f" ] && xgt "$pot" --keyword="$spec" "$file"
    done
    local names=()
    for entry in "${tables[@]}"; do
      [ "${entry%%:*}" = "$f" ] && names+=("${entry#*:}")
    done
    if [ ${#names[@]} -gt 0 ]; then
      table_stub "$f" "${names[@]}"
      stubs+=("$f")
    fi
  done
  if [ ${#stubs[@]} -gt 0 ]; then
    xgt "$pot" --keyword=Tr --directory="$work/tables" "${stubs[@]}"
  fi
  return 0
}

# A listed helper or table that is gone would silently lose its texts.
for entry in "${wrappers[@]}" "${tables[@]}"; do
  file=${entry%%:*}
  name=${entry#*:}
  name=${name%%:*}
  if ! grep -qE "\b$name\b" "$file" 2>/dev/null; then
    echo "$file no longer has $name: update the lists in $0" >&2
    exit 1
  fi
done

# DTr names its domain in the call; the templates only know "dialogs".
other=$(grep -rnE '\bDTrN?\(\s*"' $(source_dirs) --include='*.cpp' --include='*.h' \
  | grep -vE '\bDTrN?\(\s*"dialogs"' || true)
if [ -n "$other" ]; then
  echo "DTr with a text domain this script does not extract:" >&2
  echo "$other" >&2
  exit 1
fi

# The units of the task classes, the wizard and the task dialogs, as
# scheduler/CMakeLists.txt lists them for its libraries.
task_units() {
  local units
  # A list may go on over several lines.
  units=$(tr '\n' ' ' < scheduler/CMakeLists.txt \
    | grep -oE 'set\(lv_(tasks|task_wizard|task_dialog)_units [^)]*\)' \
    | sed -E 's/^set\(lv_[a-z_]+_units (.*)\)$/\1/')
  if [ -z "$units" ]; then
    echo "scheduler/CMakeLists.txt no longer lists the task units as $0 reads them" >&2
    exit 1
  fi
  local unit
  for unit in $units; do
    printf 'scheduler/%s.cpp\nscheduler/%s.h\n' "$unit" "$unit"
  done
}

# A domain's template from Tr in its own folders; "dialogs" also gets DlgTr.
extract() { # DOMAIN FOLDER...
  local domain=$1
  shift
  local files=()
  mapfile -t files < <(sources "$@")
  extract_files "$domain" "${files[@]}"
}

extract_files() { # DOMAIN FILE...
  local domain=$1
  shift
  local pot="$work/$domain.pot" files=("$@")
  [ ${#files[@]} -gt 0 ] || return 0
  if [ "$domain" = dialogs ]; then
    xgt "$pot" --keyword=Tr --keyword=DlgTr --keyword=DTr:2 --keyword=DTrN:2,3 "${files[@]}"
  else
    xgt "$pot" --keyword=Tr "${files[@]}"
  fi
  extras "$pot" "${files[@]}"
}

extract Units foundation fileengine
extract dialogs dialogs fileengine/dialogs
# The dialog kit's texts written in the other folders.
mapfile -t rest < <(source_dirs | grep -vxE 'dialogs|fileengine/dialogs' | while read -r d; do sources "$d"; done)
xgt "$work/dialogs.pot" --keyword=DlgTr --keyword=DTr:2 --keyword=DTrN:2,3 "${rest[@]}"
# Each program's own texts; the folder's program name is its text domain.
for pair in restore:LvRestore devices:LvDevices scheduler:LvPlaner starter:LvStarter mailprofiles:LvMailSafe; do
  extract "${pair#*:}" "${pair%%:*}"
done
# The task wizard's texts in the other two programs that schedule tasks.
mapfile -t tasks < <(task_units)
for pair in starter:LvStarter mailprofiles:LvMailSafe; do
  if [ -d "${pair%%:*}" ]; then
    extract_files "${pair#*:}" "${tasks[@]}"
  fi
done

for pot in "$work"/*.pot; do
  domain=$(basename "$pot" .pot)
  # Sorted once more: the texts of wrappers and tables were added last.
  quiet msgcat --sort-by-file --output-file="$work/$domain.sorted" "$pot"
done

if [ "$check" = 1 ]; then
  # The texts of a catalog, one a line, without its header.
  texts() {
    awk 'function flush() { if (inid && id != "") print "    \"" id "\""; inid = 0 }
      /^msgid / { flush(); s = substr($0, 7); id = substr(s, 2, length(s) - 2); inid = 1; next }
      inid && /^"/ { id = id substr($0, 2, length($0) - 2); next }
      { flush() }
      END { flush() }'
  }
  failed=0
  for fresh in "$work"/*.sorted; do
    domain=$(basename "$fresh" .sorted)
    # The code is UTF-8; a template leaves its charset open.
    sed -i 's/charset=CHARSET/charset=UTF-8/' "$fresh"
    pot="locale/$domain.pot"
    if ! [ -e "$pot" ]; then
      echo "$pot is missing: run $0" >&2
      failed=1
      continue
    fi
    drift=$(quiet msgcomm --unique --no-location "$pot" "$fresh" | texts)
    if [ -n "$drift" ]; then
      printf '%s differs from the code in these texts: run %s\n%s\n' "$pot" "$0" "$drift" >&2
      failed=1
    fi
    for dir in locale/*/LC_MESSAGES; do
      [ -d "$dir" ] || continue
      po="$dir/$domain.po"
      if ! [ -e "$po" ]; then
        echo "$po is missing: run $0" >&2
        failed=1
        continue
      fi
      quiet msgmerge --quiet --no-fuzzy-matching --output-file="$work/merged.po" "$po" "$fresh"
      lacking=$( {
        msgattrib --untranslated --no-obsolete "$work/merged.po"
        msgattrib --only-fuzzy --no-obsolete "$work/merged.po"
      } 2>/dev/null | texts)
      if [ -n "$lacking" ]; then
        printf '%s has no translation of these texts of the code:\n%s\n' "$po" "$lacking" >&2
        failed=1
      fi
    done
  done
  for pot in locale/*.pot; do
    if ! [ -e "$work/$(basename "$pot" .pot).sorted" ]; then
      echo "$pot belongs to no text domain of the code" >&2
      failed=1
    fi
  done
  exit $failed
fi

for pot in "$work"/*.pot; do
  domain=$(basename "$pot" .pot)
  # A template whose texts did not change keeps its date, and so do its catalogs.
  if ! [ -e "locale/$domain.pot" ] \
    || ! cmp -s <(grep -v '^"POT-Creation-Date:' "locale/$domain.pot") \
      <(grep -v '^"POT-Creation-Date:' "$work/$domain.sorted"); then
    cp "$work/$domain.sorted" "locale/$domain.pot"
  fi
  echo "locale/$domain.pot"
done

# Each language's translations so far, the first one of a text winning:
# what its catalogs take over where they leave a text untranslated.
compendium() { # LANG: writes $work/LANG.compendium
  local lang=$1 po parts=()
  for po in locale/"$lang"/LC_MESSAGES/*.po; do
    [ -e "$po" ] || continue
    quiet msgattrib --force-po --translated --no-fuzzy --no-obsolete --output-file="$work/$lang.$(basename "$po")" "$po"
    parts+=("$work/$lang.$(basename "$po")")
  done
  if [ ${#parts[@]} -gt 0 ]; then
    quiet msgcat --force-po --use-first --output-file="$work/$lang.compendium" "${parts[@]}"
  fi
  [ -e "$work/$lang.compendium" ] || cp /dev/null "$work/$lang.compendium"
}

for dir in locale/*/LC_MESSAGES; do
  [ -d "$dir" ] || continue
  lang=$(basename "$(dirname "$dir")")
  compendium "$lang"
  for pot in locale/*.pot; do
    domain=$(basename "$pot" .pot)
    po="$dir/$domain.po"
    if ! [ -e "$po" ]; then
      quiet msginit --no-translator --locale="$lang" --input="$pot" --output-file="$po"
    fi
    quiet msgmerge --quiet --update --backup=none --no-fuzzy-matching --compendium="$work/$lang.compendium" \
      "$po" "$pot"
    printf '%s: ' "$po"
    LC_ALL=C msgfmt --statistics --output-file=/dev/null "$po" 2>&1
  done
done
