#!/usr/bin/env bash
# The application alone under a wall clock that is not the computer's: libfaketime, preloaded
# into the program only, moves its wall clock by the offset in a file the test rewrites (a step
# of the clock, as time synchronisation or the user makes one); the monotonic clocks stay true.
# The Stripe stand-in answers on the computer's own clock, as Stripe does. Checks that:
# - with the program's clock 2 h behind, the Stripe sales of the last hour by Stripe's clock are in
#   the tray's total of today;
# - a step forward past midnight is one day change, within a minute of the step, and the midnight
#   the step left behind brings none;
# - a crossing of midnight, a step back across it and a second crossing: one day change each
#   (the step back moves the date as well), each within a minute, and no other.
# Each automatic refresh logs one line naming its trigger; the day changes are counted there.
#
#   clock-steps-end-to-end.sh <vembakrolt binary> <loopback network module> <system log preload>
#     <fake status notifier watcher>
#
# The figures found are printed: the tray's tool tip, and for each day change how many seconds
# after its step or crossing it was logged.
set -uo pipefail
app=${1:?app binary}
network=${2:?loopback network module}
syslogShim=${3:?system log preload}
watcher=${4:?fake status notifier watcher}

source "$(dirname "$0")/x-session.sh"
needTools 77 Xvfb dbus-run-session gdbus python3 gnome-keyring-daemon secret-tool faketime
makeHome

mkdir -p "$work/bin"
cp "$app" "$work/bin/vembakrolt"
for module in "$(dirname "$app")"/libvembakrolt-*.so; do cp "$module" "$work/bin/"; done
cp "$network" "$work/bin/libvembakrolt-network.so"
cp "$syslogShim" "$work/bin/syslog-to-file.so"

inner=$(cat <<'INNER'
set -uo pipefail
work=$1; watcher=$2
app="$work/bin/vembakrolt"
trap 'exec 3>&- 2>/dev/null; pkill -9 -P $$ 2>/dev/null; wait 2>/dev/null' EXIT
fail() {
  echo "FAIL: $*"
  for log in app syslog stripe-requests; do
    sed "s/^/  $log: /" "$work/$log.log" 2>/dev/null | tail -${VK_E2E_LOG_LINES:-30}
  done
  exit 1
}
scale=${VK_TEST_TIME_SCALE:-1}
waitfor() {  # waitfor <seconds> <command...>: until the command succeeds, at most that long (scaled)
  local deadline=$(( SECONDS + $1 * scale )); shift
  while (( SECONDS < deadline )); do "$@" >/dev/null 2>&1 && return 0; sleep 0.2; done
  return 1
}
owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}

libfaketime=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -1)
[ -n "$libfaketime" ] || fail "no libfaketime"
# The program's wall clock: the computer's plus the offset in this file, read at most once a
# second; its monotonic clocks are the computer's.
export TZ=UTC
# Always signed: libfaketime reads a number with a sign as an offset, one without as a date.
setOffset() { printf '%+d\n' "$1" >"$work/offset.tmp" && mv "$work/offset.tmp" "$work/offset"; }
# offsetTo <epoch seconds>: the offset that puts the program's clock there now.
offsetTo() { echo $(( $1 - $(date +%s) )); }
launch() {
  : >"$work/syslog.log"
  LD_PRELOAD="$libfaketime:$work/bin/syslog-to-file.so" FAKETIME_TIMESTAMP_FILE="$work/offset" \
    FAKETIME_CACHE_DURATION=1 FAKETIME_DONT_FAKE_MONOTONIC=1 "$app" >"$work/app.log" 2>&1 &
  appPid=$!
}
quit() { kill "$appPid" 2>/dev/null; wait "$appPid" 2>/dev/null; }
dayChanges() { grep -c 'automatic refresh (day change)' "$work/syslog.log"; }
# awaitDayChange <count> <from epoch> <limit seconds>: until the log holds <count> day changes,
# at most <limit> seconds after <from>; prints how long after <from> it came.
awaitDayChange() {
  while [ "$(dayChanges)" -lt "$1" ]; do
    [ $(( $(date +%s) - $2 )) -le "$3" ] || return 1
    sleep 0.2
  done
  echo $(( $(date +%s) - $2 ))
}

printf 'e2e' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
waitfor 10 owned org.freedesktop.secrets || fail "no keyring"
"$watcher" >"$work/watcher.log" 2>&1 &
waitfor 10 grep -q watching "$work/watcher.log" || fail "the fake panel did not start"

# The Stripe account's sales of today by the stand-in's clock: $49.99 three hours ago and $3.00
# one hour ago. The program's clock, two hours behind, puts the second an hour in its future.
hour=$(date -u +%H)
[ "${hour#0}" -ge 4 ] || { echo "skipped: today must have begun 4 h ago (it is $hour h UTC)"; exit 77; }
printf '4999 10800\n300 3600\n' >"$work/sales"
echo 0 >"$work/intents"
python3 "$here/stripe-stand-in.py" "$work/intents" "$work/stripe-requests.log" "$work/sales" \
  >"$work/stripe.port" &
waitfor 10 test -s "$work/stripe.port" || fail "the Stripe stand-in did not start"
export VK_E2E_STRIPE_ORIGIN="http://127.0.0.1:$(cat "$work/stripe.port")"
export VK_E2E_SYSLOG="$work/syslog.log"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

printf 'rk_live_e2eStandInKey000000000000' | secret-tool store --label=e2e \
  xdg:schema app.vembakrolt.GenericPassword service pellwynddarose.VembaKrolt \
  account stripe.restricted-key.E2E00000-0000-0000-0000-000000000001
config="$XDG_CONFIG_HOME/VembaKrolt/VembaKrolt.conf"
mkdir -p "$(dirname "$config")"
printf '[General]\nonboarding.completed=b:true\nstripe.menuBar.period=today\n' >"$config"

# --- The program's clock two hours behind. ---
setOffset -7200
launch
itemName() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ListNames | grep -o "org.kde.StatusNotifierItem-$appPid-[0-9]*" | head -1
}
waitfor 30 itemName || fail "the application never put its item on the bus"
item=$(itemName)
toolTip() {
  gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip
}
waitfor 60 sh -c "gdbus call --session --dest $item --object-path /StatusNotifierItem --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip | grep -qF '\$52.99'"
shown=$(toolTip | grep -o '\$[0-9][0-9.,]*' | head -1)
echo "clock 2 h behind: tray total $shown (sales of \$49.99 3 h ago and \$3.00 1 h ago by Stripe's clock)"
[ "$shown" = '$52.99' ] || fail "the tray's total is $shown, not \$52.99: $(toolTip)"
quit

# --- A step forward past midnight: one day change within a minute, none at the midnight left
# behind. The program starts at 23:58:00; once it has refreshed, its clock is set 5 min on. ---
midnight=$(( ($(date +%s) / 86400 + 1) * 86400 ))
setOffset "$(offsetTo $(( midnight - 120 )))"
oldMidnight=$(( $(date +%s) + 120 ))
launch
waitfor 30 grep -q 'automatic refresh' "$work/syslog.log" || fail "no automatic refresh after the launch"
sleep 5
steppedAt=$(date +%s)
[ $(( oldMidnight - steppedAt )) -ge 60 ] || fail "the launch took too long to step the clock before midnight"
setOffset "$(( $(cat "$work/offset") + 300 ))"
took=$(awaitDayChange 1 "$steppedAt" 60) || fail "no day change within a minute of a step past midnight"
echo "step forward past midnight ($(( oldMidnight - steppedAt )) s before it): day change logged ${took} s after the step"
# The midnight the program would have reached without the step, and a minute beyond it.
while [ "$(date +%s)" -lt $(( oldMidnight + 60 )) ]; do sleep 1; done
[ "$(dayChanges)" -eq 1 ] || fail "$(dayChanges) day changes for one step past midnight"
echo "  and none at the midnight left behind, nor in the minute after it (day changes: $(dayChanges))"
grep 'wall clock was set' "$work/syslog.log" | sed 's/^/  logged: /'
quit

# --- A crossing at midnight, a step back across it, a second crossing. The program starts at
# 23:59:30; at 00:00:40 its clock is set back 90 s to 23:59:10. ---
midnight=$(( ($(date +%s) / 86400 + 1) * 86400 ))
setOffset "$(offsetTo $(( midnight - 30 )))"
crossing=$(( $(date +%s) + 30 ))
launch
took=$(awaitDayChange 1 "$crossing" 60) || fail "no day change within a minute of the first crossing"
echo "first crossing: day change logged ${took} s after it"
while [ "$(date +%s)" -lt $(( crossing + 40 )) ]; do sleep 0.2; done
steppedAt=$(date +%s)
setOffset "$(( $(cat "$work/offset") - 90 ))"
took=$(awaitDayChange 2 "$steppedAt" 60) || fail "no day change within a minute of the step back across midnight"
echo "step back across midnight: day change logged ${took} s after the step"
crossing=$(( steppedAt + 50 ))
took=$(awaitDayChange 3 "$crossing" 60) || fail "no day change within a minute of the second crossing"
echo "second crossing: day change logged ${took} s after it"
while [ "$(date +%s)" -lt $(( crossing + 90 )) ]; do sleep 1; done
[ "$(dayChanges)" -eq 3 ] || fail "$(dayChanges) day changes for two crossings and a step back"
echo "  day changes in all: $(dayChanges); logged:"
grep 'wall clock was set' "$work/syslog.log" | sed 's/^/    /'
grep 'automatic refresh' "$work/syslog.log" | sort | uniq -c | sed 's/^/   /'
quit
echo "clock steps end to end: passed"
INNER
)
runSession "$inner" "$work" "$watcher"
