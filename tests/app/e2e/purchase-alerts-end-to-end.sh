#!/usr/bin/env bash
# Purchase alerts as a user hears and sees them. The real program runs under Xvfb in a D-Bus
# session of its own with a throw-away home, beside a sound server (PulseAudio) whose only output
# is a null sink, recorded from its monitor the whole time, and a stand-in desktop that logs every
# notification and announces wakes from sleep on a private system bus. A copy of the program sits
# beside the loopback network module, which sends its Stripe requests to a stand-in on 127.0.0.1
# that gains one payment before every wake. Checks that:
# - with alerts on, at least twelve purchases one after another each give one notification, and
#   every notification is matched by exactly one whole chime: one stream into the sink, whose chime
#   program reported it played whole (no "could not play" line), heard in the recording where the
#   stream began (a chime alone is one burst of non-silent samples as long as the chime; chimes
#   that overlap make one longer burst, told apart by their streams), none broken up or cut, and
#   nothing heard that no chime began; the notifications offer no action but the click on them;
# - a purchase announced while the sound server is stopped shows without a chime and logs one
#   line, and once the server is started again on the same socket every later purchase chimes;
#   so does every purchase after a server that starts only after the program's first alert;
# - a sound server that stops answering (SIGSTOP) holds nothing up: its alerts show, the tray menu
#   answers, each chime fails once at its deadline, no stream is left on it once it runs again,
#   and Quit with a chime under way on it ends the program within two seconds;
# - a click on a purchase notification brings the closed dashboard window back;
# - with alerts off, wakes that find new purchases give no notification and no chime.
#
#   purchase-alerts-end-to-end.sh <vembakrolt binary> <fake desktop services> <loopback network module>
#     <system log preload> <fake status notifier watcher>
#
# The program's system log goes to a file through the preloaded module. VK_E2E_PURCHASES sets the
# number of purchases (at least 12); VK_E2E_STALL_SECONDS the least length of the stall. The
# numbers found are printed as "notifications=<n> chimes=<n>" for each part, with each burst's
# start and length and the starts of the chimes in it.
set -uo pipefail
app=${1:?app binary}
services=${2:?fake desktop services binary}
network=${3:?loopback network module}
syslogShim=${4:?system log preload}
watcher=${5:?fake status notifier watcher}

source "$(dirname "$0")/x-session.sh"
needTools 77 Xvfb dbus-run-session dbus-daemon pulseaudio pactl parec python3 xwininfo \
  gnome-keyring-daemon secret-tool
makeHome

# The program, its modules and its chime program in a folder of their own, the network module
# replaced.
mkdir -p "$work/bin"
cp "$app" "$work/bin/vembakrolt"
for module in "$(dirname "$app")"/libvembakrolt-*.so; do cp "$module" "$work/bin/"; done
cp "$(dirname "$app")/vembakrolt-chime" "$work/bin/"
cp "$network" "$work/bin/libvembakrolt-network.so"
cp "$syslogShim" "$work/bin/syslog-to-file.so"

inner=$(cat <<'INNER'
set -uo pipefail
services=$1; work=$2; watcher=$3
app="$work/bin/vembakrolt"
purchases=${VK_E2E_PURCHASES:-12}
# Nothing started here may outlive the test: a leftover would hold the caller's output open.
trap 'exec 3>&- 2>/dev/null; pkill -9 -P $$ 2>/dev/null; wait 2>/dev/null' EXIT
fail() {
  echo "FAIL: $*"
  for log in app syslog services stripe-requests pulse valgrind; do
    sed "s/^/  $log: /" "$work/$log.log" 2>/dev/null | tail -${VK_E2E_LOG_LINES:-30}
  done
  exit 1
}
stretch=$(( 3 * ${VK_TEST_TIME_SCALE:-1} ))
waitfor() {  # waitfor <seconds> <command...>: until the command succeeds, at most that long
  local limit=$(( $1 * 10 * stretch )); shift
  for _ in $(seq "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}
notifications() { grep -c '^notify ' "$work/services.log"; }
paymentReads() { grep -c '^/v1/payment_intents$' "$work/stripe-requests.log" 2>/dev/null; }
dashboardShown() {
  for id in $(xwininfo -root -tree | grep '"VembaKrolt".*1040x720' | awk '{print $1}'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && return 0
  done
  return 1
}
# The chimes heard in a recording, told apart by the streams logged beside it.
chimes() { python3 "$here/count-chimes.py" "$1" "${1%.raw}.streams" "$2" | head -1; }
# No stream plays into the sink, and the recording is the only one that reads it.
quietOutput() { [ -z "$(pactl list short sink-inputs)" ]; }

# A system bus of our own, where the stand-in login manager announces wakes.
dbus-daemon --session --address="unix:path=$work/system-bus" --nofork >/dev/null 2>&1 &
waitfor 10 test -S "$work/system-bus" || fail "no private system bus"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system-bus"

printf 'e2e' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
waitfor 10 owned org.freedesktop.secrets || fail "no keyring"

# The sound server: its one sink is a null sink, mono at the chime's own rate. It is stopped and
# started again on the same socket, as a desktop's server is when it restarts.
export PULSE_SERVER="unix:$work/pulse-socket"
startSound() {
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --load="module-native-protocol-unix socket=$work/pulse-socket auth-anonymous=1" \
    --load="module-null-sink sink_name=vk_chime rate=44100 channels=1" >>"$work/pulse.log" 2>&1 &
  soundServer=$!
  waitfor 10 pactl info || fail "the sound server did not start"
  pactl set-default-sink vk_chime || fail "no null sink"
}
stopSound() {
  kill "$soundServer"; wait "$soundServer" 2>/dev/null
  soundGone() { ! pactl info; }
  waitfor 10 soundGone || fail "the sound server did not stop"
}
# record <name>.raw: the sink's monitor, from now on, and beside it in <name>.streams when each
# stream into the sink opens and closes. The recording asks for a short latency, so that the sink
# mixes in small steps and each chime is heard where its stream began.
record() {
  parec -d vk_chime.monitor --latency-msec=20 --raw --format=s16le --rate=44100 --channels=1 \
    >"$1" 2>>"$work/pulse.log" &
  recorder=$!
  recording=$1
  python3 "$here/watch-streams.py" >"${1%.raw}.streams" 2>>"$work/pulse.log" &
  streamWatch=$!
  waitfor 10 sh -c "pactl list short source-outputs | grep -q ." || fail "the recording did not start"
  waitfor 10 sh -c "pactl info && grep -q watching '${1%.raw}.streams'" ||
    fail "the sink's streams are not watched"
  # A null sink's monitor misses what plays in its first seconds: the first chime waits.
  sleep 6
}
# stopRecording <chimes expected>: once that many chimes have played out (their streams are
# closed; fewer fail the count afterwards), the recording ends.
stopRecording() {
  waitfor 10 sh -c "[ \$(grep -c ' remove ' '${recording%.raw}.streams') -ge $1 ]"
  waitfor 10 quietOutput || fail "a chime's stream stayed open"
  sleep 1
  kill "$recorder" "$streamWatch"; wait "$recorder" "$streamWatch" 2>/dev/null
}
# wholeChimes <recording> <expected count> <what>: each expected chime one stream, heard whole
# where it began, and nothing else heard (count-chimes.py tells why not).
wholeChimes() {
  local report
  report=$(python3 "$here/count-chimes.py" "$1" "${1%.raw}.streams" "$2")
  local status=$?
  tail -n +2 <<<"$report" | grep -v '^fault: ' | sed "s/^/  $3: burst at /"
  [ "$status" -eq 0 ] || fail "$(tail -1 <<<"$report" | sed 's/^fault: //') ($3)"
}
failedChimes() { grep -c 'could not play' "$work/syslog.log" 2>/dev/null; }
export VK_E2E_SYSLOG="$work/syslog.log"
: >"$work/syslog.log"
# The preloaded logger is not instrumented: a sanitizer build is told not to mind its place.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
startSound
# announce <n>: one more purchase and a wake, until its notification shows
announce() {
  echo $(( 3 + $1 )) >"$work/intents"
  echo wake >&3
  waitfor 20 sh -c "[ \$(grep -c '^notify ' '$work/services.log') -ge $1 ]" || fail "purchase $1 was not announced"
  # The next purchase comes as soon as this one shows, its chime under way or not: chimes that
  # overlap are told apart by their streams.
}

mkfifo "$work/commands"
"$services" <"$work/commands" >"$work/services.log" 2>&1 &
exec 3>"$work/commands"
waitfor 10 grep -q '^serving$' "$work/services.log" || fail "the stand-in desktop did not start"

echo 3 >"$work/intents"
python3 "$here/stripe-stand-in.py" "$work/intents" "$work/stripe-requests.log" >"$work/stripe.port" &
waitfor 10 test -s "$work/stripe.port" || fail "the Stripe stand-in did not start"
export VK_E2E_STRIPE_ORIGIN="http://127.0.0.1:$(cat "$work/stripe.port")"

# One live Stripe account (the registry comes back from its key item, stored as the application
# stores it), the setup done, alerts on.
printf 'rk_live_e2eStandInKey000000000000' | secret-tool store --label=e2e \
  xdg:schema app.vembakrolt.GenericPassword service pellwynddarose.VembaKrolt \
  account stripe.restricted-key.E2E00000-0000-0000-0000-000000000001
config="$XDG_CONFIG_HOME/VembaKrolt/VembaKrolt.conf"
mkdir -p "$(dirname "$config")"
printf '[General]\nonboarding.completed=b:true\nnotifications.purchaseAlertsEnabled=b:true\n' >"$config"

# --- Alerts on: one purchase before each wake; the sound server restarts in between. ---
# The server is stopped before the purchase that follows the first third, that alert shows
# without a chime, and the server is started again before the next one.
silentAt=$(( purchases / 3 + 1 ))
record "$work/alerts-on.raw"
LD_PRELOAD="$work/bin/syslog-to-file.so" "$app" >"$work/app.log" 2>&1 &
appPid=$!
# The first automatic refresh only takes the baseline.
waitfor 60 grep -q 'stripePurchaseSnapshot' "$config" || fail "the launch refresh stored no purchase baseline"
waitfor 30 dashboardShown || fail "no dashboard window at launch"
sleep 2
[ "$(notifications)" -eq 0 ] || fail "the baseline was announced"
for n in $(seq $(( silentAt - 1 ))); do announce "$n"; done
stopRecording $(( silentAt - 1 ))
stopSound
announce "$silentAt"
waitfor 10 sh -c "[ \$(grep -c 'could not play' '$work/syslog.log') -ge 1 ]" ||
  fail "an alert without a sound server logged nothing"
startSound
record "$work/alerts-after-restart.raw"
for n in $(seq $(( silentAt + 1 )) "$purchases"); do announce "$n"; done
sleep 2  # nothing more comes
stopRecording $(( purchases - silentAt ))
announced=$(notifications)
echo "alerts on: purchases=$purchases notifications=$announced chimes=$(chimes "$work/alerts-on.raw" $(( silentAt - 1 )))+0+$(chimes "$work/alerts-after-restart.raw" $(( purchases - silentAt ))) failed=$(failedChimes)"
[ "$announced" -eq "$purchases" ] || fail "$announced notifications for $purchases purchases"
wholeChimes "$work/alerts-on.raw" $(( silentAt - 1 )) "before the restart"
wholeChimes "$work/alerts-after-restart.raw" $(( purchases - silentAt )) "after the restart"
[ "$(failedChimes)" -eq 1 ] || fail "$(failedChimes) log lines for the one chime without a server"
grep '^notify ' "$work/services.log" | grep -v ' actions=default,[^,]* title=Cha-ching! ' &&
  fail "a purchase notification with another title or other actions than the click"

# --- A click on the last purchase notification brings the closed dashboard back. ---
for id in $(xwininfo -root -tree | grep '"VembaKrolt".*1040x720' | awk '{print $1}'); do
  python3 "$here/close-window.py" "$id" 2>/dev/null
done
dashboardGone() { ! dashboardShown; }
waitfor 10 dashboardGone || fail "the dashboard did not close"
last=$(grep '^notify ' "$work/services.log" | tail -1 | awk '{print $2}')
echo "click $last" >&3
waitfor 10 dashboardShown || fail "a click on a purchase notification did not bring the dashboard"
kill "$appPid"; wait "$appPid" 2>/dev/null

# --- A sound server that starts only after the program's first alert; then Quit at once after
# a chime, while it sounds. A fake panel takes the tray item, whose menu has the Quit. With
# VK_E2E_VALGRIND=1 this launch runs under valgrind (give VK_TEST_TIME_SCALE=10 or so), and
# no read or write of freed memory may be reported. ---
stopSound
: >"$work/syslog.log"
base=$(notifications)
"$watcher" >"$work/watcher.log" 2>&1 &
waitfor 10 grep -q watching "$work/watcher.log" || fail "the fake panel did not start"
launcher=()
if [ "${VK_E2E_VALGRIND:-0}" = 1 ]; then
  launcher=(valgrind --log-file="$work/valgrind.log")
fi
LD_PRELOAD="$work/bin/syslog-to-file.so" "${launcher[@]}" "$app" >"$work/app.log" 2>&1 &
appPid=$!
waitfor 30 dashboardShown || fail "no dashboard window at the launch without a sound server"
sleep 2
announce $(( base + 1 ))
waitfor 10 sh -c "[ \$(grep -c 'could not play' '$work/syslog.log') -ge 1 ]" ||
  fail "the first alert without a sound server logged nothing"
startSound
record "$work/late-server.raw"
for n in 2 3; do announce $(( base + n )); done
stopRecording 2
echo "late sound server: notifications=$(( $(notifications) - base )) chimes=0+$(chimes "$work/late-server.raw" 2) failed=$(failedChimes)"
wholeChimes "$work/late-server.raw" 2 "server started late"
[ "$(failedChimes)" -eq 1 ] || fail "$(failedChimes) log lines for the one chime before the server started"
item=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.ListNames | grep -o "org.kde.StatusNotifierItem-[0-9]*-[0-9]*" | head -1)
[ -n "$item" ] || fail "the tray item is not on the bus"
trayMenu() { timeout $(( 2 * stretch )) gdbus call --session --dest "$item" --object-path /MenuBar \
  --method com.canonical.dbusmenu.GetLayout 0 -- -1 '[]'; }
layout=$(trayMenu) || fail "the tray menu could not be read"
quitId=$(grep -oP "\(\d+, \{[^}]*'label': <'Quit'>" <<<"$layout" | grep -oP '^\(\d+' | tr -d '(')
# A sound server that stops answering (SIGSTOP) across three alerts: each shows, the tray menu
# answers after each, and each chime fails once at its deadline; once the server runs again no
# chime's stream is left on it and the next chime is heard. (The server's own client, pactl,
# would wait on it: nothing asks it anything while it is stopped.)
announced() { waitfor 20 sh -c "[ \$(grep -c '^notify ' '$work/services.log') -ge $1 ]"; }
kill -STOP "$soundServer"
stalledAt=$(date +%s)
for n in 4 5 6; do
  echo $(( 3 + base + n )) >"$work/intents"
  echo wake >&3
  announced $(( base + n )) || fail "purchase $n was not announced while the sound server was stalled"
  trayMenu >/dev/null || fail "the tray menu did not answer while the sound server was stalled"
done
waitfor 20 sh -c "[ \$(grep -c 'could not play' '$work/syslog.log') -ge 4 ]" ||
  fail "the chimes of a stalled sound server were not given up at their deadline"
# VK_E2E_STALL_SECONDS holds the stall at least that long, the tray menu asked every second.
while [ $(( $(date +%s) - stalledAt )) -lt "${VK_E2E_STALL_SECONDS:-0}" ]; do
  trayMenu >/dev/null || fail "the tray menu did not answer while the sound server was stalled"
  sleep 1
done
kill -CONT "$soundServer"
stalled=$(( $(date +%s) - stalledAt ))
waitfor 10 quietOutput || fail "a chime's stream was left on the sound server after its stall"
record "$work/after-stall.raw"
announce $(( base + 7 ))
stopRecording 1
echo "stalled sound server: ${stalled} s, notifications=3 chimes=0+$(chimes "$work/after-stall.raw" 1) failed=$(( $(failedChimes) - 1 ))"
wholeChimes "$work/after-stall.raw" 1 "after the stall"
[ "$(failedChimes)" -eq 4 ] || fail "$(failedChimes) log lines for one chime without a server and three stalled"
# One more purchase while the server is stalled again, and Quit from the tray menu as soon as its
# notification shows: the application ends at once, its chime under way or not; the server drops
# the chime's stream once it runs again.
kill -STOP "$soundServer"
echo $(( 3 + base + 8 )) >"$work/intents"
echo wake >&3
announced $(( base + 8 )) || fail "the last purchase was not announced"
quitAt=$(date +%s%N)
gdbus call --session --dest "$item" --object-path /MenuBar --method com.canonical.dbusmenu.Event \
  "$quitId" clicked '<0>' 0 >/dev/null || fail "the click on Quit was refused"
waitfor 30 sh -c "! kill -0 $appPid 2>/dev/null" || fail "Quit right after a chime did not end the application"
quitTook=$(( ($(date +%s%N) - quitAt) / 1000000 ))
kill -CONT "$soundServer"
wait "$appPid"; status=$?
echo "quit with the sound server stalled: ${quitTook} ms"
[ "$quitTook" -le $(( 2000 * stretch / 3 )) ] || fail "Quit with the sound server stalled took $quitTook ms"
[ "$status" -eq 0 ] || fail "the application ended with status $status after Quit right after a chime"
waitfor 10 quietOutput || fail "the last chime's stream was left on the sound server after Quit"
if [ "${VK_E2E_VALGRIND:-0}" = 1 ]; then
  # Each invalid access, and among them those of memory already freed. (Qt's vector string code
  # reads whole 16-byte words, and valgrind reports the bytes past a string's block as invalid
  # reads of live memory; what matters here is memory that was freed.)
  freed=$(awk '/== Invalid (read|write)/ { inError = 1; next }
               inError && /free.d/ { count++; inError = 0 }
               /==[0-9]+== $/ { inError = 0 }
               END { print count + 0 }' "$work/valgrind.log")
  echo "valgrind: $(grep -c '== Invalid read' "$work/valgrind.log") invalid reads, $freed of freed memory; $(grep 'ERROR SUMMARY' "$work/valgrind.log")"
  [ "$freed" -eq 0 ] || fail "$freed reads or writes of freed memory after Quit right after a chime"
fi
purchases=$(( purchases + 8 ))

# --- Alerts off: purchases are read, and neither shown nor heard. ---
sed -i 's/^notifications.purchaseAlertsEnabled=.*/notifications.purchaseAlertsEnabled=b:false/' "$config"
before=$(notifications)
record "$work/alerts-off.raw"
"$app" >"$work/app.log" 2>&1 &
appPid=$!
waitfor 30 dashboardShown || fail "no dashboard window at the second launch"
for n in 1 2 3; do
  reads=$(paymentReads)
  echo $(( 3 + purchases + n )) >"$work/intents"
  echo wake >&3
  waitfor 20 sh -c "[ \$(grep -c '^/v1/payment_intents\$' '$work/stripe-requests.log') -gt $reads ]" ||
    fail "the wake $n with alerts off read no payments"
  sleep 2  # longer than an alert would take
done
stopRecording 0
kill "$appPid"; wait "$appPid" 2>/dev/null
silentNotifications=$(( $(notifications) - before ))
silentChimes=$(python3 "$here/count-chimes.py" "$work/alerts-off.raw" | head -1)
echo "alerts off: purchases=3 notifications=$silentNotifications chimes=$silentChimes"
[ "$silentNotifications" -eq 0 ] || fail "$silentNotifications notifications with alerts off"
[ "$silentChimes" -eq 0 ] || fail "$silentChimes chimes with alerts off"
wholeChimes "$work/alerts-off.raw" 0 "alerts off"
echo "purchase alerts end to end: passed"
INNER
)
runSession "$inner" "$services" "$work" "$watcher"
