#!/usr/bin/env bash
# An installation under a prefix of its own works: the widget host installed there finds the
# plug-in installed beside it (not the build tree's, not a system one), and the desktop files,
# the metainfo and the application icon at every hicolor size land where desktops look.
#
#   install-elsewhere.sh <build dir>
set -uo pipefail
build=${1:?usage: install-elsewhere.sh <build dir>}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

for component in widgets desktop; do
  if ! cmake --install "$build" --component "$component" --prefix "$prefix" >/dev/null; then
    echo "FAIL: cmake --install of $component into $prefix"
    exit 1
  fi
done

host="$prefix/bin/vembakrolt-widget-host"
[[ -x "$host" ]] || fail "no widget host at $host"
# The host lists its widgets only when it loaded the plug-in; it exits 3 when it finds none.
output=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$host" --list 2>&1)
host_status=$?
if [[ $host_status -ne 0 ]]; then
  fail "the installed widget host exited $host_status: $output"
elif [[ $(grep -c '^VembaKrolt\.' <<<"$output") -ne 6 ]]; then
  fail "the installed widget host listed: $output"
fi
# The plug-in it loads is the installed one: with it gone, the host finds none.
mv "$prefix"/lib*/vembakrolt/widgets "$prefix/widgets-moved" 2>/dev/null ||
  mv "$prefix"/lib/*/vembakrolt/widgets "$prefix/widgets-moved"
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$host" --list >/dev/null 2>&1
[[ $? -eq 3 ]] || fail "the installed host found a plug-in other than the installed one"

[[ -f "$prefix/share/applications/vembakrolt.desktop" ]] || fail "no vembakrolt.desktop"
[[ -f "$prefix/share/metainfo/app.vembakrolt.VembaKrolt.metainfo.xml" ]] || fail "no metainfo"
[[ -f "$prefix/share/icons/hicolor/scalable/apps/vembakrolt.svg" ]] || fail "no scalable icon"
# Nothing for the autostart: the widget host adds its own entry per user once widgets are placed.
[[ ! -e "$prefix/etc" ]] || fail "something was installed under $prefix/etc"
for size in 16 22 24 32 48 64 128 256; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/vembakrolt.png"
  if [[ ! -f "$png" ]]; then
    fail "no ${size}x${size} icon"
    continue
  fi
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
    awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }')
  [[ "$width" == "$size" && "$height" == "$size" ]] ||
    fail "the ${size}x${size} icon is ${width}x${height}"
done

exit $status
