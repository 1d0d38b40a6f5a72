#!/usr/bin/env bash
# The desktop file scripts/run registers runs the built program from any build path: a program
# in folders whose names hold spaces, quotes, '$', a backquote, '\' and '%' is started with
# exactly the URL it is given, the entry passes desktop-file-validate, and a plain path stays
# unquoted (xdg-open's generic mode takes the first word of Exec as the program).
#
#   desktop-exec-escapes.sh <source root>
set -uo pipefail
root=${1:?usage: desktop-exec-escapes.sh <source root>}
source "$root/scripts/desktop-entry.sh"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The escaping itself, case by case.
check_argument() {
  local path=$1 expected=$2 actual
  actual=$(desktop_exec_argument "$path")
  [[ "$actual" == "$expected" ]] || fail "argument of <$path>: got <$actual>, expected <$expected>"
}
check_argument '/opt/vk/build/src/app/vembakrolt' '/opt/vk/build/src/app/vembakrolt'
check_argument '/home/a b/vembakrolt' '"/home/a b/vembakrolt"'
check_argument '/tmp/100%/vembakrolt' '/tmp/100%%/vembakrolt'
check_argument '/tmp/a"b/vembakrolt' '"/tmp/a\\"b/vembakrolt"'
check_argument '/tmp/$HOME/vembakrolt' '"/tmp/\\$HOME/vembakrolt"'
check_argument '/tmp/`id`/vembakrolt' '"/tmp/\\`id\\`/vembakrolt"'
check_argument '/tmp/a\b/vembakrolt' '"/tmp/a\\\\b/vembakrolt"'
check_argument "/tmp/it's/vembakrolt" "\"/tmp/it's/vembakrolt\""
check_argument '/tmp/50% "off"/vembakrolt' '"/tmp/50%% \\"off\\"/vembakrolt"'

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT

# A stand-in program that records its arguments, in a folder with every troublesome character
# but '%': GLib looks the program up before it turns "%%" back into '%', so it cannot start one
# in such a folder (the escaping of '%' is checked above and by the validator below).
folder="$sandbox/build \"q\" \$HOME \`id\` back\\slash it's"
mkdir -p "$folder"
program="$folder/vembakrolt"
marker="$sandbox/arguments"
cat >"$program" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$@" >"$marker"
SCRIPT
chmod +x "$program"

entry="$sandbox/vembakrolt.desktop"
desktop_entry_for_program "$root/packaging/vembakrolt.desktop" "$program" >"$entry"
grep -c '^Exec=' "$entry" | grep -qx 1 || fail "the entry has not exactly one Exec line"

if command -v desktop-file-validate >/dev/null 2>&1; then
  output=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $output"
  desktop_entry_for_program "$root/packaging/vembakrolt.desktop" "$sandbox/50% off/vembakrolt" \
    >"$sandbox/percent.desktop"
  output=$(desktop-file-validate "$sandbox/percent.desktop" 2>&1) ||
    fail "desktop-file-validate with '%' in the path: $output"
else
  fail "desktop-file-validate is missing (scripts/setup installs desktop-file-utils)"
fi

# GLib's launcher reads Exec as the desktop-entry format describes it.
if command -v gio >/dev/null 2>&1; then
  url='vembakrolt://revenuecat/oauth?code=a&state=b'
  gio launch "$entry" "$url" >/dev/null 2>&1 || fail "gio launch could not start the entry"
  for _ in $(seq 200); do
    [[ -s "$marker" ]] && break
    sleep 0.05
  done
  if [[ ! -s "$marker" ]]; then
    fail "the program never ran; Exec line: $(grep '^Exec=' "$entry")"
  elif [[ "$(cat "$marker")" != "$url" ]]; then
    fail "the program got <$(cat "$marker")> instead of <$url>"
  fi
else
  fail "gio is missing (scripts/setup installs libglib2.0-bin)"
fi

if ((failures > 0)); then
  exit 1
fi
echo "desktop Exec escapes: all cases pass"
