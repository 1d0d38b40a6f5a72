#!/usr/bin/env bash
# Starts the real application under Xvfb, in a D-Bus session of its own with a throw-away home and
# a fake panel (the item watcher), and checks what a user would see: the tray item registers with
# the zero figure of nothing connected, the dashboard window opens at 1040 x 720 on every launch
# (once the setup is done, only after the tray shows its figure), the widget snapshot is written
# within seconds of a launch whose window was closed at once, a second start with an e-mail link
# exits at once and the running instance shows one "Email verified" window, however often the link
# comes; a second start without a link brings the closed dashboard back; after 2000 idle
# connections to its socket a second start still hands over, and so do later starts after its lock
# file is emptied, replaced or removed; one instance runs a few seconds after the lock file and the
# socket are removed together and a start follows; and ten starts at once while the first one is
# held back after it listens. It also checks that a UI-test launch leaves a real keyring item and
# a real preference as they were (it does not even open the user's preferences), and that a click
# on the tray item opens the popover window under it (with VK_SCREENSHOT_DIR set, pictures of it
# and of the first dashboard window go there as e2e-popover.png and e2e-dashboard.png).
#
#   shell-end-to-end.sh <vembakrolt binary> <fake watcher binary>
set -uo pipefail
app=${1:?app binary}
watcher=${2:?watcher binary}

source "$(dirname "$0")/x-session.sh"
needTools 77 Xvfb dbus-run-session xwininfo xprop gnome-keyring-daemon secret-tool
makeHome

inner=$(cat <<'INNER'
set -uo pipefail
app=$1; watcher=$2; work=$3
# Nothing started here may outlive the test: a leftover would hold the caller's output open.
trap 'pkill -9 -P $$ 2>/dev/null; wait 2>/dev/null' EXIT
fail() { echo "FAIL: $*"; cat "$work/watcher.log" 2>/dev/null | sed 's/^/  watcher: /'; exit 1; }
# Ceilings, not budgets: each wait ends when its condition holds, and is three times (and on the
# sanitizer build's scale more) the seconds a quiet machine needs, for a loaded one.
stretch=$(( 3 * ${VK_TEST_TIME_SCALE:-1} ))
waitfor() {  # waitfor <seconds> <command...>
  local limit=$(( $1 * 10 * stretch )); shift
  for _ in $(seq "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
windows() { xwininfo -root -tree 2>/dev/null; }

printf 'e2e' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
# Ask the bus who owns the name: a call to the name itself would have the bus start a second,
# locked keyring daemon that may win it.
keyringUp() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | grep -q true
}
waitfor 10 keyringUp || fail "no keyring"

# A real item and a real preference that a UI-test launch must leave alone.
printf 'rk_live_real' | secret-tool store --label=real service pellwynddarose.VembaKrolt account stripe.restricted-key.acct_real
mkdir -p "$XDG_CONFIG_HOME/VembaKrolt"

# The fake watcher goes by the name of a panel that draws the label (GNOME Shell's indicator
# extension lives in the shell's process); the item decides from the watcher's program name.
(exec -a gnome-shell "$watcher") >"$work/watcher.log" 2>&1 &
watcherPid=$!
waitfor 10 grep -q watching "$work/watcher.log" || fail "the fake watcher did not start"

"$app" >"$work/app.log" 2>&1 &
appPid=$!
waitfor 30 grep -q '^registered=' "$work/watcher.log" || fail "the tray item never registered"
waitfor 30 grep -q '^xayatanalabel=\$0\.00$' "$work/watcher.log" || fail "the label never read \$0.00"
waitfor 10 grep -q '^tooltip=.*: \$0\.00$' "$work/watcher.log" || fail "the tool tip never carried \$0.00"
grep -q '^title=VembaKrolt, All, \$0\.00$' "$work/watcher.log" || fail "accessible name"

waitfor 30 sh -c "xwininfo -root -tree | grep -q '\"VembaKrolt\".*1040x720'" || { windows; fail "no 1040x720 dashboard window"; }
dashboard=$(windows | grep '"VembaKrolt".*1040x720' | head -1 | awk '{print $1}')
xprop -id "$dashboard" WM_WINDOW_ROLE | grep -q '"main-dashboard"' || fail "the dashboard window's role"

for _ in 1 2; do
  timeout $(( 20 * stretch )) "$app" 'vembakrolt://auth/verified?x=1' || fail "a second start did not exit 0"
done
waitfor 10 sh -c "xwininfo -root -tree | grep -q '\"Email verified\"'" || { windows; fail "no Email verified window"; }
sleep 1
count=$(windows | grep -c '"Email verified"')
[ "$count" -eq 1 ] || { windows; fail "$count Email verified windows"; }
kill -0 "$appPid" || fail "the running instance ended"

# A start from the application menu (no link) brings the closed dashboard back.
# (A closed window may come back as another X window: it is looked for by its title and size.)
dashboardShown() {
  for id in $(windows | grep '"VembaKrolt".*1040x720' | awk '{print $1}'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && return 0
  done
  return 1
}
python3 "$here/close-window.py" "$dashboard" || fail "could not close the dashboard"
waitfor 10 sh -c "! xwininfo -id $dashboard 2>/dev/null | grep -q IsViewable" || fail "the dashboard did not close"
dashboardShown && fail "a dashboard window is still shown after closing it"
timeout $(( 20 * stretch )) "$app" || fail "a second start without a link did not exit 0"
waitfor 10 dashboardShown || { windows; fail "a second start did not bring the dashboard back"; }

# Two thousand idle connections to the running instance's socket, held past the time a client
# has to send its frame and then released: a later start still hands over and exits 0, and the
# running instance stays the only one (one tray item).
python3 "$here/hold-connections.py" "$XDG_RUNTIME_DIR/vembakrolt.socket" 2000 4 ||
  fail "could not hold 2000 connections to the running instance"
timeout $(( 30 * stretch )) "$app" 'vembakrolt://auth/verified?x=1' || fail "after the idle connections a second start did not exit 0"
kill -0 "$appPid" || fail "the running instance ended"
registrations=$(grep -c '^registered=' "$work/watcher.log")
[ "$registrations" -eq 1 ] || fail "$registrations tray items registered"

# The running instance's lock file emptied in place, replaced by an empty file an hour old, or
# removed (a temporary-file cleaner, an editor): two later starts with a link after each both hand
# over and exit 0, the link reaches the running instance (its "Email verified" window, closed
# before, comes back) and it stays the only one.
lock="$XDG_RUNTIME_DIR/vembakrolt.socket.lock"
verifiedShown() { windows | grep -q '"Email verified"'; }
for damage in 'truncate -s 0 "$lock"' 'rm -f "$lock"; touch -d "1 hour ago" "$lock"' 'rm -f "$lock"'; do
  for id in $(windows | grep '"Email verified"' | awk '{print $1}'); do python3 "$here/close-window.py" "$id"; done
  waitfor 10 sh -c "! xwininfo -root -tree | grep -q '\"Email verified\"'" || fail "the Email verified window did not close"
  eval "$damage"
  for _ in 1 2; do
    timeout $(( 20 * stretch )) "$app" 'vembakrolt://auth/verified?x=1' || fail "after '$damage' a later start did not exit 0"
  done
  waitfor 10 verifiedShown || { windows; fail "after '$damage' the link did not reach the running instance"; }
  waitfor 5 grep -q "^$appPid\$" "$lock" || fail "after '$damage' the running instance did not lock its file again"
done
kill -0 "$appPid" || fail "the running instance ended"
registrations=$(grep -c '^registered=' "$work/watcher.log")
[ "$registrations" -eq 1 ] || fail "$registrations tray items registered after the lock file was lost"

# The lock file and the socket removed together, then a start at once, half a second later or a
# second and a half later (before, about at and after the running instance's watch puts them
# back): within seconds one instance runs, either the one before (the start handed over) or the
# start (the one before saw it take both and quit), and a later start hands over to it.
socket="$XDG_RUNTIME_DIR/vembakrolt.socket"
for delay in 0 0.5 1.5; do
  rm -f "$lock" "$socket"
  sleep "$delay"
  "$app" >"$work/start-after-$delay.log" 2>&1 &
  startPid=$!
  oneRuns() {
    local count=0
    kill -0 "$appPid" 2>/dev/null && count=$((count + 1))
    kill -0 "$startPid" 2>/dev/null && count=$((count + 1))
    [ "$count" -eq 1 ]
  }
  waitfor 10 oneRuns || fail "two instances still run after a start ${delay} s after the lock file and the socket went"
  if kill -0 "$startPid" 2>/dev/null; then
    wait "$appPid" 2>/dev/null
    appPid=$startPid
  else
    wait "$startPid" || fail "a start ${delay} s after the lock file and the socket went exited $?"
  fi
  timeout $(( 20 * stretch )) "$app" || fail "a start after the ${delay} s start did not exit 0"
  waitfor 5 grep -q "^$appPid\$" "$lock" || fail "after the ${delay} s start the running instance holds no lock file"
  kill -0 "$appPid" || fail "the running instance ended after the ${delay} s start"
done
# The session's end (SIGTERM) ends the instance as Quit does: its last writes, then status 0.
kill "$appPid"; wait "$appPid" 2>/dev/null; status=$?
[ "$status" -eq 0 ] || fail "the running instance ended with status $status on SIGTERM"

# Ten starts at once, each with a link, while the one that becomes the running instance stands
# still for 20 s after it listens (a slow login): nine hand over and exit 0 meanwhile, and one
# tray item registers once it goes on.
before=$(grep -c '^registered=' "$work/watcher.log")
pids=()
for n in $(seq 10); do
  VK_TEST_HOLD_START_MS=20000 "$app" "vembakrolt://auth/verified?n=$n" >"$work/start-$n.log" 2>&1 &
  pids+=($!)
done
exited=0; running=()
for _ in $(seq 150); do
  exited=0; running=()
  for pid in "${pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then running+=("$pid"); else exited=$((exited + 1)); fi
  done
  [ "$exited" -ge 9 ] && break
  sleep 0.1
done
[ "${#running[@]}" -eq 1 ] || fail "${#running[@]} of ten starts still run during the held start"
for pid in "${pids[@]}"; do
  [ "$pid" = "${running[0]}" ] && continue
  wait "$pid" || { cat "$work"/start-*.log; fail "a start during the held start exited $?"; }
done
appPid=${running[0]}
waitfor 40 sh -c "[ \$(grep -c '^registered=' '$work/watcher.log') -gt $before ]" || fail "the held start registered no tray item"
waitfor 10 verifiedShown || { windows; fail "the links of the starts during the held start did not arrive"; }
sleep 1
registrations=$(( $(grep -c '^registered=' "$work/watcher.log") - before ))
[ "$registrations" -eq 1 ] || fail "$registrations tray items registered after ten starts at once"
kill "$appPid"; wait "$appPid" 2>/dev/null

# UI-test launches: their windows, and nothing of the user's touched.
# The user's store is not even opened: opening it leaves its lock file beside it.
rm -f "$XDG_CONFIG_HOME/VembaKrolt/VembaKrolt.conf.guard"
before=$(cat "$XDG_CONFIG_HOME/VembaKrolt/VembaKrolt.conf" 2>/dev/null; secret-tool lookup service pellwynddarose.VembaKrolt account stripe.restricted-key.acct_real)
for mode in surface:"UI Test Surface":1480x820 dashboard:"UI Test Dashboard":1040x740; do
  flag=${mode%%:*}; rest=${mode#*:}; title=${rest%:*}; size=${rest##*:}
  "$app" "--ui-test-$flag" >"$work/uitest.log" 2>&1 &
  pid=$!
  waitfor 30 sh -c "xwininfo -root -tree | grep -q '\"$title\".*$size'" || { windows; fail "no $title window of $size"; }
  kill "$pid"; wait "$pid" 2>/dev/null
done
after=$(cat "$XDG_CONFIG_HOME/VembaKrolt/VembaKrolt.conf" 2>/dev/null; secret-tool lookup service pellwynddarose.VembaKrolt account stripe.restricted-key.acct_real)
[ "$before" = "$after" ] || fail "a UI-test launch changed the user's keyring item or preferences"
[ ! -e "$XDG_CONFIG_HOME/VembaKrolt/VembaKrolt.conf.guard" ] || fail "a UI-test launch opened the user's preferences"

# A click on the tray item opens the popover at the item: a panel that clicks at (100, 10), with
# the first-run setup done (before it, the popover hands over to the dashboard and closes).
kill "$watcherPid"; wait "$watcherPid" 2>/dev/null
printf '[General]\nonboarding.completed=b:true\n' >"$XDG_CONFIG_HOME/VembaKrolt/VembaKrolt.conf"
(exec -a gnome-shell "$watcher" --activate) >"$work/watcher.log" 2>&1 &
watcherPid=$!
waitfor 10 grep -q watching "$work/watcher.log" || fail "the fake watcher did not start again"
"$app" >"$work/app.log" 2>&1 &
appPid=$!
waitfor 30 grep -q '^activated$' "$work/watcher.log" || fail "the tray item was never clicked"
waitfor 20 sh -c "xwininfo -root -tree | grep -q '650x438+0+16'" || { windows; cat "$work/app.log"; fail "no 650x438 popover under the tray item"; }
popover=$(windows | grep '650x438+0+16' | head -1 | awk '{print $1}')
xprop -id "$popover" WM_WINDOW_ROLE | grep -q '"menu-bar-popover"' || fail "the popover window's role"
# Once the setup is done a launch still opens the dashboard, beside the popover.
waitfor 10 dashboardShown || { windows; fail "a launch after the first-run setup opened no dashboard"; }
if [ -n "${shots:-}" ]; then
  sleep 1
  xwd -silent -id "$popover" -out "$work/popover.xwd" && python3 "$here/xwd-to-png.py" "$work/popover.xwd" "$shots/e2e-popover.png"
fi
kill "$appPid"; wait "$appPid" 2>/dev/null

# A launch after the setup: the tray's figure is on the panel before the dashboard window is
# there; the window is closed as soon as it shows, and the widget snapshot is still written
# within seconds (the widgets follow the models, not a window).
kill "$watcherPid"; wait "$watcherPid" 2>/dev/null
(exec -a gnome-shell "$watcher") >"$work/watcher.log" 2>&1 &
watcherPid=$!
waitfor 10 grep -q watching "$work/watcher.log" || fail "the fake watcher did not start a third time"
suite="$XDG_CONFIG_HOME/VembaKrolt/group.pellwyndarose.VembaKrolt.conf"
rm -f "$suite"
"$app" >"$work/app.log" 2>&1 &
appPid=$!
waitfor 30 dashboardShown || { windows; cat "$work/app.log"; fail "a launch after the setup opened no dashboard"; }
# The figure is sent before the window is built, but it reaches the watcher's log over the bus
# while the window reaches the X server: the log gets a moment to catch up.
waitfor 2 grep -q '^xayatanalabel=\$0\.00$' "$work/watcher.log" ||
  fail "the dashboard window came before the tray's figure"
if [ -n "${shots:-}" ]; then
  sleep 1
  first=$(windows | grep '"VembaKrolt".*1040x720' | head -1 | awk '{print $1}')
  xwd -silent -id "$first" -out "$work/dashboard.xwd" && python3 "$here/xwd-to-png.py" "$work/dashboard.xwd" "$shots/e2e-dashboard.png"
fi
for id in $(windows | grep '"VembaKrolt".*1040x720' | awk '{print $1}'); do
  python3 "$here/close-window.py" "$id" 2>/dev/null
done
dashboardGone() { ! dashboardShown; }
waitfor 10 dashboardGone || fail "the dashboard did not close"
waitfor 10 grep -q 'widget\.snapshot\.v1' "$suite" || fail "no widget snapshot after a launch whose window was closed"
kill "$appPid"; wait "$appPid" 2>/dev/null
echo "shell end to end: passed"
INNER
)
runSession "$inner" "$app" "$watcher" "$work"
