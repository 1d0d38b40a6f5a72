#!/usr/bin/env bash
# The tray on a real desktop panel: Xvfb, a real notification server (dunst) and Xfce's panel,
# which draws tray icons but no labels and fits every status-notifier icon into a square, started
# AFTER the application as a login autostart racing the panel would. Checks that the item registers
# once the panel's watcher appears and again after the panel restarts; that the figure "$0.00" of
# nothing connected is readable beside the icon in a picture of the panel (OCR) and in the item's
# tool tip; that the icon stands out from the panel's dark background by at least 3:1; and that the
# item's right-click menu over D-Bus lists "Open dashboard", "Refresh", "Settings…" and "Quit" and
# that each runs. With VK_SCREENSHOT_DIR set, the panel's picture goes there as e2e-panel.png.
#
#   panel-end-to-end.sh <vembakrolt binary>
set -uo pipefail
app=${1:?app binary}

source "$(dirname "$0")/x-session.sh"
needTools 1 Xvfb dbus-run-session gdbus xwininfo xwd python3 gnome-keyring-daemon xfce4-panel dunst tesseract
makeHome

inner=$(cat <<'INNER'
set -uo pipefail
app=$1; work=$2
# Nothing started here may outlive the test: a leftover would hold the caller's output open.
trap 'pkill -9 -P $$ 2>/dev/null; wait 2>/dev/null' EXIT
fail() {
  echo "FAIL: $*"
  for log in app panel dunst; do sed "s/^/  $log: /" "$work/$log.log" 2>/dev/null | tail -${VK_E2E_LOG_LINES:-40}; done
  exit 1
}
# The ceilings grow with VK_TEST_TIME_SCALE (the sanitizer build runs several times slower).
scale=${VK_TEST_TIME_SCALE:-1}
waitfor() {  # waitfor <seconds> <command...>: until the command succeeds, at most that long (scaled)
  local deadline=$(( SECONDS + $1 * scale )); shift
  while (( SECONDS < deadline )); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
bus() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "org.freedesktop.DBus.$@"; }
# Asks the bus who owns the name: a call to the name itself could have the bus start a service.
owned() { bus NameHasOwner "$1" | grep -q true; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
windowsNamed() { xwininfo -root -tree | grep "\"$1\": (\"" | awk '{print $1}'; }
shownNamed() { for w in $(windowsNamed "$1"); do viewable "$w" && return 0; done; return 1; }

printf 'e2e' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
waitfor 10 owned org.freedesktop.secrets || fail "no keyring"
dunst >"$work/dunst.log" 2>&1 &
dunstPid=$!
waitfor 10 owned org.freedesktop.Notifications || fail "dunst never took the notification service"

# The application first, with no panel running.
"$app" >"$work/app.log" 2>&1 &
appPid=$!
itemName() { bus ListNames | grep -o "org.kde.StatusNotifierItem-$appPid-[0-9]*" | head -1; }
waitfor 30 itemName || fail "the application never put its item on the bus"
item=$(itemName)
owned org.kde.StatusNotifierWatcher && fail "a watcher ran before the panel started"

# The panel: one dark panel along the top, 26 pixels, with the tray (Xfce's own defaults).
panelConfig="$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
mkdir -p "$panelConfig"
cat >"$panelConfig/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="true"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="size" type="uint" value="26"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
XML
registered() {
  gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems \
    | grep -q "$item"
}
startPanel() {
  xfce4-panel --disable-wm-check >>"$work/panel.log" 2>&1 &
  waitfor 30 owned org.kde.StatusNotifierWatcher || fail "the panel's watcher never came up"
  waitfor 30 registered || fail "the item did not register with the panel's watcher"
}
startPanel
echo "registered with the panel started after the application: $item"

# The figure: this panel draws no label and would shrink a wide icon to a sliver, so the item
# shows its icon alone, the figure stands beside it as an icon of its own, and the tool tip has it.
itemProperty() {
  gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"
}
waitfor 30 sh -c "gdbus call --session --dest $item --object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip | grep -qF ': \$0.00'" \
  || fail "the tool tip never carried \$0.00: $(itemProperty ToolTip)"
[ "$(itemProperty XAyatanaLabel)" = "(<''>,)" ] || fail "a label for a panel that draws none: $(itemProperty XAyatanaLabel)"

# The icon, seen on the panel.
panelGeometry() { xwininfo -root -tree | grep '"xfce4-panel": ("xfce4-panel"' | grep -o '1600x[0-9]*+0+0' | head -1; }
waitfor 20 panelGeometry || fail "no panel window along the top"
geometry=$(panelGeometry)
figureRead() {
  xwd -root -silent -out "$work/root.xwd" \
    && python3 "$here/panel-contrast.py" "$work/root.xwd" "$geometry" "$work/panel.png" "$work/ocr.png" >"$work/contrast.txt" \
    && tesseract "$work/ocr.png" - --psm 7 >"$work/ocr.txt" 2>/dev/null \
    && grep -qF '$0.00' "$work/ocr.txt"
}
waitfor 40 figureRead
read=$?
[ -n "$shots" ] && cp "$work/panel.png" "$shots/e2e-panel.png" && cp "$work/ocr.png" "$shots/e2e-panel-ocr.png"
[ "$read" -eq 0 ] || fail "\$0.00 is not readable on the panel: $(cat "$work/contrast.txt" "$work/ocr.txt" 2>/dev/null)"
echo "read on the panel: $(tr -s '\n' ' ' <"$work/ocr.txt")"
cat "$work/contrast.txt"
awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^contrast=/) { split($i, c, "="); exit !(c[2] >= 3) } exit 1 }' "$work/contrast.txt" \
  || fail "the icon's contrast on the panel is below 3:1"

# A panel that restarts gets the item again.
xfce4-panel --quit >/dev/null 2>&1
waitfor 20 sh -c '! gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher | grep -q true' \
  || fail "the panel's watcher did not go away"
startPanel
waitfor 40 figureRead || fail "\$0.00 did not come back after the panel restarted: $(cat "$work/ocr.txt" 2>/dev/null)"
echo "registered again after the panel restarted, the figure beside the icon"

# The right-click menu, as a panel reads and clicks it.
layout=$(gdbus call --session --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout 0 -- -1 '[]') \
  || fail "GetLayout failed"
labels=$(grep -o "'label': <'[^']*'>" <<<"$layout" | sed "s/'label': <'\(.*\)'>/\1/" | paste -sd '|')
[ "$labels" = "Open dashboard|Refresh|Settings…|Quit" ] || fail "the menu reads: $labels"
idOf() { grep -oP "\(\d+, \{[^}]*'label': <'$1'>" <<<"$layout" | grep -oP '^\(\d+' | tr -d '('; }
click() { gdbus call --session --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.Event "$(idOf "$1")" clicked '<0>' 0 >/dev/null; }

waitfor 30 shownNamed VembaKrolt || fail "the dashboard was not shown at start"
for w in $(windowsNamed VembaKrolt); do viewable "$w" && python3 "$here/close-window.py" "$w"; done
waitfor 10 eval '! shownNamed VembaKrolt' || fail "the dashboard did not close"
click "Open dashboard" || fail "the click on Open dashboard was refused"
waitfor 10 shownNamed VembaKrolt || fail "Open dashboard did not bring the dashboard back"

click "Settings…" || fail "the click on Settings… was refused"
waitfor 20 sh -c "xwininfo -root -tree | grep -q '\"VembaKrolt Settings\": ('" || fail "Settings… opened no settings window"

click "Refresh" || fail "the click on Refresh was refused"
# The refresh runs on the application's next turn; an answer after it shows the application lives.
gdbus call --session --dest "$item" --object-path /MenuBar --method org.freedesktop.DBus.Properties.Get \
  com.canonical.dbusmenu Version >/dev/null || fail "the application stopped answering after Refresh"
kill -0 "$appPid" 2>/dev/null || fail "the application ended after Refresh"

click "Quit" || fail "the click on Quit was refused"
waitfor 20 sh -c "! kill -0 $appPid 2>/dev/null" || fail "Quit did not end the application"
wait "$appPid"; status=$?
[ "$status" -eq 0 ] || fail "the application ended with status $status after Quit"
kill -0 "$dunstPid" 2>/dev/null || fail "the notification server ended"
echo "panel end to end: passed"
INNER
)
runSession "$inner" "$app" "$work"
