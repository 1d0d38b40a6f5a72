#!/usr/bin/env bash
# The tray item on a panel as a new user gets it: Xvfb, a window manager (Openbox), a private
# bus and keyring, the panel started from the configuration its Debian package ships, then the
# application with its first-run setup done and nothing connected (its figure is "$0.00").
#
#   tray-panel.sh <vembakrolt binary> <panel> [<seeding program>]
#
# panel is one of
#   xfce            Xfce's default panel (square tray icons)
#   xfce-wide       the same with the tray's square-icons off
#   xfce-indicator  the same with the indicator plug-in and the Ayatana application indicators
#   lxqt            LXQt's default panel (status notifier and tray plug-ins)
#   trayer          trayer, an XEmbed tray alone
#   none            no panel at start: the dashboard shows; a panel started later gets the item
#
# For a panel: a picture of the screen before the application and one with its item (the
# dashboard a launch opens closed again) give the item's place; OCR of its figure must read
# exactly the text the item means to show (the figure whole or a shorter form of it, as the
# docked window's icon name or the label says), never another number. Where the tray gives the
# figure no room it can be read in (Xfce's square items, LXQt's tray, which shrinks what it
# embeds to its icon size), its docked window must be withdrawn, not left as an empty cell
# beside the icon, the item must read as the icon alone, and the tool tip carries the figure; the icon's ink must stand
# out from the panel around it by 3:1, the figure's by 4.5:1. Then the panel's look is switched
# (dark to light, or light to dark) while the application runs, and the same is checked again.
# Last, a click on the item's icon opens the popover against the panel's edge, not over the
# panel and wholly on the screen (where the click opens the item's menu, as on the indicator
# plug-in, through the menu's first entry); on Xfce and trayer at its largest, in a new launch
# with a month of "$1,234,567.89" at 15 pt (the seeding program, the benchmarks'
# vk_bench_seed_cached_report, puts the month in place).
# With VK_SCREENSHOT_DIR set, the item's pictures go there.
#
# The panels' clocks are held still (faketime), so that only the item changes between pictures.
set -uo pipefail
app=${1:?app binary}
panel=${2:?panel}
seed=${3:-}

tools=(Xvfb dbus-run-session gdbus xwininfo xprop xwd python3 gnome-keyring-daemon openbox tesseract faketime)
case $panel in
  xfce | xfce-wide | xfce-indicator | none) tools+=(xfce4-panel xfconf-query) ;;
  lxqt) tools+=(lxqt-panel) ;;
  trayer) tools+=(trayer) ;;
  *) echo "FAIL: unknown panel $panel"; exit 1 ;;
esac
source "$(dirname "$0")/x-session.sh"
needTools 1 "${tools[@]}"
makeHome

inner=$(cat <<'INNER'
set -uo pipefail
app=$1; panel=$2; work=$3; seed=$4
trap 'pkill -9 -P $$ 2>/dev/null; wait 2>/dev/null' EXIT
fail() {
  echo "FAIL ($panel): $*"
  for log in app panel; do sed "s/^/  $log: /" "$work/$log.log" 2>/dev/null | tail -30; done
  exit 1
}
# The ceilings grow with VK_TEST_TIME_SCALE (the sanitizer build runs several times slower).
scale=${VK_TEST_TIME_SCALE:-1}
waitfor() {  # waitfor <seconds> <command...>: until the command succeeds, at most that long (scaled)
  local deadline=$(( SECONDS + $1 * scale )); shift
  while (( SECONDS < deadline )); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}
bus() { gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "org.freedesktop.DBus.$@"; }
owned() { bus NameHasOwner "$1" | grep -q true; }
# The clock of a panel stands still; its timers run on as usual. Started in the background, the
# process is the panel's own. The library keeps a semaphore and a shared memory segment named
# after the process id, which a killed panel leaves behind; one whose id comes round again keeps
# the next panel from starting, so those of processes that are gone are cleared first.
libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -1)
[ -n "$libfaketime" ] || fail "no libfaketime"
for left in /dev/shm/faketime_shm_* /dev/shm/sem.faketime_sem_*; do
  [ -e "$left" ] && ! kill -0 "${left##*_}" 2>/dev/null && rm -f "$left"
done
still() {
  LD_PRELOAD="$libfaketime${LD_PRELOAD:+:$LD_PRELOAD}" FAKETIME="2026-01-01 12:00:00" \
    FAKETIME_DONT_FAKE_MONOTONIC=1 exec "$@"
}

printf 'e2e' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
waitfor 10 owned org.freedesktop.secrets || fail "no keyring"
openbox --sm-disable >/dev/null 2>&1 &
waitfor 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window' || fail "no window manager"
mkdir -p "$XDG_CONFIG_HOME/VembaKrolt"
printf '[General]\nonboarding.completed=b:true\n' >"$XDG_CONFIG_HOME/VembaKrolt/VembaKrolt.conf"

xfconf="$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
startPanel() {
  case $panel in
    xfce | xfce-wide | xfce-indicator | none)
      mkdir -p "$xfconf"
      # The configuration a new user gets: the package's default panel layout, as is.
      cp /etc/xdg/xfce4/panel/default.xml "$xfconf/xfce4-panel.xml"
      if [ "$panel" = xfce-wide ]; then
        sed -i 's|name="square-icons" type="bool" value="true"|name="square-icons" type="bool" value="false"|' "$xfconf/xfce4-panel.xml"
      elif [ "$panel" = xfce-indicator ]; then
        sed -i 's|<value type="int" value="6"/>|<value type="int" value="6"/>\n        <value type="int" value="23"/>|;
                s|<property name="plugin-8" |<property name="plugin-23" type="string" value="indicator"/>\n    <property name="plugin-8" |' "$xfconf/xfce4-panel.xml"
        /usr/libexec/ayatana-indicator-application/ayatana-indicator-application-service >"$work/indicator.log" 2>&1 &
      fi
      still xfce4-panel --disable-wm-check >>"$work/panel.log" 2>&1 &
      panelPid=$!
      waitfor 30 owned org.kde.StatusNotifierWatcher || fail "no watcher of xfce4-panel"
      ;;
    lxqt)
      # The shipped settings, copied where the user's go: the panel watches that file for a
      # change of theme.
      mkdir -p "$XDG_CONFIG_HOME/lxqt"
      [ -e "$XDG_CONFIG_HOME/lxqt/lxqt.conf" ] || cp /usr/share/lxqt/lxqt.conf "$XDG_CONFIG_HOME/lxqt/"
      # As LXQt's session starts it: the shipped settings are found under /usr/share.
      XDG_CONFIG_DIRS=/etc:/etc/xdg:/usr/share still lxqt-panel >>"$work/panel.log" 2>&1 &
      panelPid=$!
      waitfor 30 owned org.kde.StatusNotifierWatcher || fail "no watcher of lxqt-panel"
      ;;
    trayer)
      # trayer's own defaults: a strip along the bottom edge in the toolkit's colour.
      still trayer $trayerLook >>"$work/panel.log" 2>&1 &
      panelPid=$!
      waitfor 30 sh -c "xwininfo -root -tree | grep -qi 'panel'" || fail "no trayer window"
      ;;
  esac
}
trayerLook=""
dump() { xwd -root -silent -out "$1"; }
# readsLongFigure <name> <crop WxH+X+Y>: whether the screen shows $1,234,567.89 in that part, read
# by one OCR thread (many only contend on a loaded machine); the shot stays as $work/<name>.xwd.
readsLongFigure() {
  dump "$work/$1.xwd" &&
    python3 "$here/tray-shot.py" crop "$work/$1.xwd" "$2" "$work/$1.png" &&
    OMP_THREAD_LIMIT=1 timeout 60 tesseract "$work/$1.png" - 2>/dev/null | grep -qF '1,234,567.89'
}
# The dashboard windows on screen (not the docked icon, which has the application's name too).
dashboards() { xwininfo -root -tree | grep '"VembaKrolt": (".*1040x720' | awk '{print $1}' | while read -r w; do xwininfo -id "$w" | grep -q IsViewable && echo "$w"; done; }

if [ "$panel" = none ]; then
  "$app" >"$work/app.log" 2>&1 &
  start=$SECONDS
  waitfor 5 eval '[ -n "$(dashboards)" ]' || fail "no dashboard on screen within $(( 5 * scale )) s of a start without a tray"
  echo "dashboard on screen after $(( SECONDS - start )) s"
  startPanel
  itemName() { bus ListNames | grep -o 'org.kde.StatusNotifierItem-[0-9]*-[0-9]*' | head -1; }
  registered() {
    gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
      --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems \
      | grep -q "$(itemName)"
  }
  waitfor 30 registered || fail "the panel started later did not get the item"
  echo "tray-panel none: passed"
  exit 0
fi

startPanel
# The panel as it settles: its windows on screen (Xfce's two come one after the other), and two
# pictures two seconds apart alike.
case $panel in
  xfce*) panelName=xfce4-panel; panels=2 ;;
  lxqt) panelName="LXQt Panel"; panels=1 ;;
  trayer) panelName=panel; panels=1 ;;
esac
panelsShown() {
  local shown=0 w
  for w in $(xwininfo -root -tree | grep "\"$panelName\": (\"" | awk '{print $1}'); do
    xwininfo -id "$w" | grep -q IsViewable && shown=$((shown + 1))
  done
  [ "$shown" -ge "$panels" ]
}
settled() {
  panelsShown && dump "$work/bare.xwd" && sleep 2 && dump "$work/again.xwd" && cmp -s "$work/bare.xwd" "$work/again.xwd"
}
stopPanel() { pkill -P "$panelPid"; kill "$panelPid" 2>/dev/null; wait "$panelPid" 2>/dev/null; sleep 0.5; }
if ! waitfor 45 settled; then
  # Now and then, on a loaded machine, a panel never puts its windows up; it is started once
  # more, as a user would log in again.
  echo "the panel did not settle within 45 s; starting it again" >&2
  stopPanel
  startPanel
  if ! waitfor 45 settled; then
    panelsShown && shown=yes || shown=no
    fail "the panel never settled (its windows shown: $shown; bytes that differed between the last two pictures: $(cmp -l "$work/bare.xwd" "$work/again.xwd" 2>/dev/null | wc -l))"
  fi
fi
"$app" >"$work/app.log" 2>&1 &
appPid=$!
# The dashboard a launch opens is closed (the application stays in the tray): its task button
# and the pager's picture of it are no part of the item.
waitfor 30 eval '[ -n "$(dashboards)" ]' || fail "no dashboard at launch"
sleep 1
for w in $(dashboards); do python3 "$here/close-window.py" "$w"; done
waitfor 10 eval '[ -z "$(dashboards)" ]' || fail "the dashboard did not close"

# Panels whose tray gives the figure no room it can be read in: its docked window is withdrawn.
case $panel in
  lxqt) withdrawn=yes ;;
  *) withdrawn=no ;;
esac
itemName() { bus ListNames | grep -o 'org.kde.StatusNotifierItem-[0-9]*-[0-9]*' | head -1; }
# The item's tool tip (its title), as the panel reads it.
toolTip() {
  gdbus call --session --dest "$(itemName)" --object-path /StatusNotifierItem \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip
}

# What the item means to show: the label where the panel draws one, else the icon name of the
# figure's docked window (the form that fits the room the tray gave it); empty where the window
# is withdrawn.
companion() {
  xwininfo -root -tree | grep '"VembaKrolt": (' | while read -r id rest; do
    xprop -id "$id" WM_ICON_NAME | grep -q '^WM_ICON_NAME(STRING) = ' && echo "$id"
  done | head -1
}
meant() {
  if [ "$panel" = xfce-indicator ]; then
    local item; item=$(bus ListNames | grep -o 'org.kde.StatusNotifierItem-[0-9]*-[0-9]*' | head -1)
    gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
      --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem XAyatanaLabel | sed "s/^(<'\(.*\)'>,)$/\1/"
  elif [ "$withdrawn" = yes ]; then
    # Withdrawn, not left in the tray empty or unreadable; the figure is in the tool tip.
    [ -z "$(companion)" ] && toolTip | grep -qF '$0.00'
  else
    local w name; w=$(companion); [ -n "$w" ] || return 1
    name=$(xprop -id "$w" WM_ICON_NAME) || return 1
    grep -q '^WM_ICON_NAME(STRING) = ' <<<"$name" || return 1
    sed -n 's/^WM_ICON_NAME(STRING) = "\(.*\)"$/\1/p' <<<"$name"
  fi
}
digits() { tr -cd '0-9' <<<"$1"; }

check() {  # check <name>: the item read and measured on the screen as it is now
  local name=$1 box
  expected=$(meant) || return 1
  [ -n "$expected" ] || [ "$withdrawn" = yes ] || return 1
  dump "$work/shown.xwd" || return 1
  if [ "$name" = "start-$look" ]; then
    # The item's place once it holds still (the icon and the figure may come one after the
    # other); kept for the rest, when there is no picture of the panel without the item.
    box=$(python3 "$here/tray-shot.py" area "$work/bare.xwd" "$work/shown.xwd") || return 1
    [ "$box" = "${itemBox:-}" ] || { itemBox=$box; return 1; }
  fi
  python3 "$here/tray-shot.py" measure "$work/shown.xwd" "$itemBox" "$work/$name.png" "$work/$name-ocr" >"$work/measure.txt" || return 1
  # Each part read on its own: the figure is the one that reads exactly the text meant (the
  # same digits in the same order, and the text itself); the others are icons, and read as no
  # amount. The icon stands out by 3:1, the figure, being text, by 4.5:1.
  local line part contrast text figures=0 ok=0
  : >"$work/parts.txt"
  while read -r line; do
    part=$(sed 's/^part=\([0-9]*\) .*/\1/' <<<"$line")
    contrast=$(sed 's/.* contrast=//' <<<"$line")
    text=$(tesseract "$work/$name-ocr-$part.png" - --psm 7 2>/dev/null | tr -d '\n\f')
    if [ -n "$expected" ] && [ "$(digits "$text")" = "$(digits "$expected")" ] && grep -qF -- "$expected" <<<"$text"; then
      figures=$((figures + 1))
      awk -v c="$contrast" 'BEGIN { exit !(c >= 4.5) }' && ok=$((ok + 1))
      echo "figure \"$text\" $line" >>"$work/parts.txt"
    else
      [[ "$text" != *'$'* ]] && awk -v c="$contrast" 'BEGIN { exit !(c >= 3) }' && ok=$((ok + 1))
      echo "icon \"$text\" $line" >>"$work/parts.txt"
    fi
  done <"$work/measure.txt"
  if [ "$withdrawn" = yes ]; then
    # The icon alone: no figure, and nothing beside it.
    [ "$figures" -eq 0 ] && [ "$ok" -eq "$(wc -l <"$work/parts.txt")" ] && [ "$ok" -eq 1 ]
  else
    [ "$figures" -eq 1 ] && [ "$ok" -eq "$(wc -l <"$work/parts.txt")" ] && [ "$ok" -ge 2 ]
  fi
}
report() {
  local name=$1
  [ -n "$shots" ] && cp "$work/$name.png" "$shots/tray-$panel-$name.png" 2>/dev/null
  echo "$panel, $name: meant \"${expected:-}\", in ${itemBox:-no place found}"
  sed 's/^/  /' "$work/parts.txt" 2>/dev/null
  if [ "$withdrawn" = yes ]; then
    echo "  the figure's docked window: $(companion); tool tip: $(toolTip 2>&1)"
  fi
}

# The look each panel starts in, and the switch to the other one while the application runs.
case $panel in
  xfce*) look=dark ;;
  *) look=light ;;
esac
shipped=$(sed -n 's/^theme=//p' "$XDG_CONFIG_HOME/lxqt/lxqt.conf" 2>/dev/null)
switchLook() {
  look=$([ "$look" = dark ] && echo light || echo dark)
  case $panel in
    xfce*)
      xfconf-query -c xfce4-panel -p /panels/dark-mode -s "$([ "$look" = dark ] && echo true || echo false)" ||
        fail "could not switch the panel's look"
      ;;
    lxqt)
      # Its theme: the shipped one, or LXQt's dark one.
      sed -i "s/^theme=.*/theme=$([ "$look" = dark ] && echo dark || echo "$shipped")/" "$XDG_CONFIG_HOME/lxqt/lxqt.conf"
      ;;
    trayer)
      # trayer has no settings to change while it runs: it is started again, tinted or not.
      stopPanel
      trayerLook=$([ "$look" = dark ] && echo "--transparent true --alpha 0 --tint 0x202020")
      startPanel
      ;;
  esac
  sleep 1
}

waitfor 40 check "start-$look"
status=$?
report "start-$look"
[ $status -eq 0 ] || fail "the item does not read as meant, or stands out too little, on the panel as it starts"
for step in switched back; do
  switchLook
  waitfor 30 check "$step-$look"
  status=$?
  report "$step-$look"
  [ $status -eq 0 ] || fail "after the panel's look changed to $look, the item does not read as meant or stands out too little"
done

# The popover, opened by a click on the item's icon as the user's pointer makes it, lies wholly on
# the screen, against the panel's edge and never over the panel (the panel's window at the click):
# as it first shows and once it settled. On Xfce and trayer the application is started again
# first, with a Stripe month of "$1,234,567.89" (the Stripe model's own connect flow against a
# loopback Stripe, as the start-up benchmarks seed it) and the desktop's font at 15 pt (through the
# GTK platform theme), so that the opening measured is the first one of a launch, at the
# popover's largest; the figure must be read in it, and with VK_SCREENSHOT_DIR set the screen with
# it goes there as tray-<panel>-popover-15pt.png.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print x, y, w, h}'
}
popoverShown() {
  xwininfo -root -tree | grep '"VembaKrolt": (' | while read -r id rest; do
    xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null | grep -q menu-bar-popover &&
      xwininfo -id "$id" | grep -q IsViewable && echo "$id"
  done | head -1
}
# Where the item stands once it holds still, against the panel without it.
itemStill() {
  local first second
  dump "$work/shown.xwd" && first=$(python3 "$here/tray-shot.py" area "$work/bare.xwd" "$work/shown.xwd") || return 1
  sleep 1
  dump "$work/shown.xwd" && second=$(python3 "$here/tray-shot.py" area "$work/bare.xwd" "$work/shown.xwd") || return 1
  [ "$first" = "$second" ] && itemBox=$first
}
case $panel in
  xfce | trayer) longFigure=yes ;;
  *) longFigure=no ;;
esac
if [ "$panel" != xfce-indicator ] && [ "$longFigure" = yes ]; then
  [ -x "$seed" ] || fail "no seeding program (the benchmarks' vk_bench_seed_cached_report) given"
  # The made-up key only ever reaches the loopback Stripe: the application runs without a network
  # where the system allows it, else only where the providers' hosts do not resolve.
  isolate=()
  if unshare -rn true 2>/dev/null; then
    isolate=(unshare -rn)
  elif getent hosts api.stripe.com >/dev/null 2>&1; then
    fail "Stripe is reachable and no private network is allowed: the application would send it a made-up key"
  fi
  kill "$appPid"; wait "$appPid" 2>/dev/null
  # The panel without the item again, for the item's place.
  waitfor 45 settled || fail "the panel did not settle once the application ended"
  "$seed" --sale 123456789 >"$work/seed.log" 2>&1 || { cat "$work/seed.log"; fail "seeding the month failed"; }
  grep -qxF 'figure=$1,234,567.89' "$work/seed.log" || { cat "$work/seed.log"; fail "the seeded figure"; }
  mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
  printf '[Settings]\ngtk-font-name=Sans 15\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"
  QT_QPA_PLATFORMTHEME=gtk3 "${isolate[@]}" "$app" >"$work/app.log" 2>&1 &
  appPid=$!
  waitfor 30 eval '[ -n "$(dashboards)" ]' || fail "no dashboard at the second launch"
  # The dashboard's first opening of this launch: wholly on the screen, with the month's figure
  # read in its upper half; with VK_SCREENSHOT_DIR set, the screen with it goes there as
  # tray-<panel>-dashboard-15pt.png.
  dashboard=$(dashboards | head -1)
  read -r rootW rootH < <(xwininfo -root | awk '/^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print w, h}')
  read -r dx dy dw dh < <(geometry "$dashboard")
  echo "dashboard of the launch at ${dw}x${dh}+$dx+$dy on a ${rootW}x${rootH} screen"
  if ((dx < 0 || dy < 0 || dx + dw > rootW || dy + dh > rootH)); then
    fail "the dashboard of the launch lies partly outside the screen"
  fi
  waitfor 30 readsLongFigure dashboard "${dw}x$((dh / 2))+$dx+$dy" || fail "the dashboard of the launch does not show \$1,234,567.89"
  [ -n "$shots" ] && python3 "$here/xwd-to-png.py" "$work/dashboard.xwd" "$shots/tray-$panel-dashboard-15pt.png"
  for w in $(dashboards); do python3 "$here/close-window.py" "$w"; done
  waitfor 10 eval '[ -z "$(dashboards)" ]' || fail "the dashboard did not close"
  waitfor 40 itemStill || fail "the item of the second launch never held still"
  echo "$panel: the item of the launch with \$1,234,567.89 at 15 pt in $itemBox"
fi
# An application indicator opens the item's menu on a click: the popover is its first entry.
menus() {  # the top-level windows on screen, of some size, that are none of the application's
  local id x y w h
  xwininfo -root -children | grep -E '^ +0x[0-9a-f]+ ' | grep -v '"VembaKrolt"' | awk '{print $1}' |
    while read -r id; do
      xwininfo -id "$id" 2>/dev/null | grep -q IsViewable || continue
      read -r x y w h < <(geometry "$id")
      ((x >= 0 && y >= 0 && w >= 40 && h >= 20)) && echo "$id"
    done | sort
}
read -r boxW boxH boxX boxY < <(sed 's/[x+]/ /g' <<<"$itemBox")
clickX=$((boxX + boxW - 6)); clickY=$((boxY + boxH / 2))
clickedPanel=""
for w in $(xwininfo -root -tree | grep "\"$panelName\": (\"" | awk '{print $1}'); do
  read -r px py pw ph < <(geometry "$w")
  if ((clickX >= px && clickX < px + pw && clickY >= py && clickY < py + ph)); then
    clickedPanel="$px $py $pw $ph"
  fi
done
[ -n "$clickedPanel" ] || fail "no panel window at the item ($clickX, $clickY)"
read -r screenW screenH < <(xwininfo -root | awk '/^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print w, h}')
read -r px py pw ph <<<"$clickedPanel"
placed() {  # placed <when> <x y w h>: wholly on the screen, and not over the panel
  local when=$1 qx=$2 qy=$3 qw=$4 qh=$5
  echo "popover $when at ${qw}x${qh}+$qx+$qy; the panel clicked at ${pw}x${ph}+$px+$py; the screen ${screenW}x${screenH}"
  if ((qx < 0 || qy < 0 || qx + qw > screenW || qy + qh > screenH)); then
    fail "the popover $when lies partly outside the screen"
  fi
  if ((qx < px + pw && px < qx + qw && qy < py + ph && py < qy + qh)); then
    fail "the popover $when covers the panel"
  fi
}
menusBefore=$(menus)
python3 "$here/click.py" "$clickX" "$clickY" || fail "could not click the item"
if [ "$panel" = xfce-indicator ]; then
  newMenu() { comm -13 <(echo "$menusBefore") <(menus) | head -1; }
  waitfor 15 eval '[ -n "$(newMenu)" ]' || fail "no menu after a click on the item at ($clickX, $clickY)"
  sleep 1
  read -r mx my mw mh < <(geometry "$(newMenu)")
  echo "the item's menu at ${mw}x${mh}+$mx+$my; its first entry clicked"
  [ -n "$shots" ] && dump "$work/menu.xwd" && python3 "$here/tray-shot.py" crop "$work/menu.xwd" \
    "${mw}x${mh}+$mx+$my" "$shots/tray-$panel-menu.png"
  python3 "$here/click.py" $((mx + mw / 2)) $((my + 14)) || fail "could not click the menu's first entry"
fi
waitfor 15 eval '[ -n "$(popoverShown)" ]' || fail "no popover after a click on the item at ($clickX, $clickY)"
popover=$(popoverShown)
placed "as it first shows" $(geometry "$popover")
# Settled: the same place twice, a second apart.
settledPopover() {
  local before after
  before=$(geometry "$popover") && sleep 1 && after=$(geometry "$popover") && [ "$before" = "$after" ]
}
waitfor 15 settledPopover || fail "the popover never held still"
read -r qx qy qw qh < <(geometry "$popover")
placed "once settled" "$qx" "$qy" "$qw" "$qh"
if [ "$longFigure" = yes ]; then
  # The month's figure in it, read off the screen: the upper third, where the total stands.
  waitfor 20 readsLongFigure popover "${qw}x$((qh / 3))+$qx+$qy" || fail "the popover does not show \$1,234,567.89"
  [ -n "$shots" ] && python3 "$here/xwd-to-png.py" "$work/popover.xwd" "$shots/tray-$panel-popover-15pt.png"
fi

kill "$appPid"; wait "$appPid" 2>/dev/null
echo "tray-panel $panel: passed"
INNER
)
runSession "$inner" "$app" "$panel" "$work" "$seed"
