#!/usr/bin/env bash
# Purchase alerts as a user hears and sees them. The real program runs under Xvfb in a D-Bus
# session of its own with a throw-away home, beside a sound server (PulseAudio) whose only output
# is a null sink, recorded from its monitor the whole time, and a stand-in desktop that logs every
# notification and announces wakes from sleep on a private system bus. A copy of the program sits
# beside the loopback network module, which sends its Stripe requests to a stand-in on 127.0.0.1
# that gains one payment before every wake. Checks that:
# - with alerts on, at least twelve purchases one after another each give one notification, and
#   every notification is matched by exactly one audible chime in the recording (bursts of
#   non-silent samples); the notifications offer no action but the click on them;
# - a click on a purchase notification brings the closed dashboard window back;
# - with alerts off, wakes that find new purchases give no notification and no chime.
#
#   purchase-alerts-end-to-end.sh <vembakrolt binary> <fake desktop services> <loopback network module>
#
# VK_E2E_PURCHASES sets the number of purchases (at least 12). The numbers found are printed as
# "notifications=<n> chimes=<n>" for each part.
set -uo pipefail
app=${1:?app binary}
services=${2:?fake desktop services binary}
network=${3:?loopback network module}

source "$(dirname "$0")/x-session.sh"
needTools 77 xvfb-run dbus-run-session dbus-daemon pulseaudio pactl parec python3 xwininfo \
  gnome-keyring-daemon secret-tool
makeHome

# The program and its modules in a folder of their own, the network module replaced.
mkdir -p "$work/bin"
cp "$app" "$work/bin/vembakrolt"
for module in "$(dirname "$app")"/libvembakrolt-*.so; do cp "$module" "$work/bin/"; done
cp "$network" "$work/bin/libvembakrolt-network.so"

inner=$(cat <<'INNER'
set -uo pipefail
services=$1; work=$2
app="$work/bin/vembakrolt"
purchases=${VK_E2E_PURCHASES:-12}
# Nothing started here may outlive the test: a leftover would hold the caller's output open.
trap 'exec 3>&- 2>/dev/null; pkill -9 -P $$ 2>/dev/null; wait 2>/dev/null' EXIT
fail() {
  echo "FAIL: $*"
  for log in app services stripe-requests pulse; do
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
chimes() { python3 "$here/count-chimes.py" "$1" | head -1; }
# No stream plays into the sink, and the recording is the only one that reads it.
quietOutput() { [ -z "$(pactl list short sink-inputs)" ]; }

# A system bus of our own, where the stand-in login manager announces wakes.
dbus-daemon --session --address="unix:path=$work/system-bus" --nofork >/dev/null 2>&1 &
waitfor 10 test -S "$work/system-bus" || fail "no private system bus"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system-bus"

printf 'e2e' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
waitfor 10 owned org.freedesktop.secrets || fail "no keyring"

# The sound server: its one sink is a null sink, mono at the chime's own rate.
export PULSE_SERVER="unix:$work/pulse-socket"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --load="module-native-protocol-unix socket=$work/pulse-socket auth-anonymous=1" \
  --load="module-null-sink sink_name=vk_chime rate=44100 channels=1" >"$work/pulse.log" 2>&1 &
waitfor 10 pactl info || fail "the sound server did not start"
pactl set-default-sink vk_chime || fail "no null sink"
record() {  # record <file>: the sink's monitor, from now on
  parec -d vk_chime.monitor --raw --format=s16le --rate=44100 --channels=1 >"$1" 2>>"$work/pulse.log" &
  recorder=$!
  waitfor 10 sh -c "pactl list short source-outputs | grep -q ." || fail "the recording did not start"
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

# --- Alerts on: one purchase before each wake. ---
record "$work/alerts-on.raw"
"$app" >"$work/app.log" 2>&1 &
appPid=$!
# The first automatic refresh only takes the baseline.
waitfor 60 grep -q 'stripePurchaseSnapshot' "$config" || fail "the launch refresh stored no purchase baseline"
waitfor 30 dashboardShown || fail "no dashboard window at launch"
sleep 2
[ "$(notifications)" -eq 0 ] || fail "the baseline was announced"
for n in $(seq "$purchases"); do
  echo $(( 3 + n )) >"$work/intents"
  echo wake >&3
  waitfor 20 sh -c "[ \$(grep -c '^notify ' '$work/services.log') -ge $n ]" || fail "purchase $n was not announced"
  # One purchase after another, as they come in life: each chime has played (its stream is
  # closed, or a few seconds have passed for a program that keeps its stream) before the next
  # purchase, so that every chime is a burst of its own in the recording.
  waitfor 2 quietOutput
done
sleep 3  # the last chime plays out, and nothing more comes
kill "$recorder"; wait "$recorder" 2>/dev/null
announced=$(notifications)
heard=$(chimes "$work/alerts-on.raw")
echo "alerts on: purchases=$purchases notifications=$announced chimes=$heard"
python3 "$here/count-chimes.py" "$work/alerts-on.raw" | tail -n +2 | sed 's/^/  chime at /'
[ "$announced" -eq "$purchases" ] || fail "$announced notifications for $purchases purchases"
[ "$heard" -eq "$announced" ] || fail "$heard audible chimes for $announced notifications"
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
kill "$recorder"; wait "$recorder" 2>/dev/null
kill "$appPid"; wait "$appPid" 2>/dev/null
silentNotifications=$(( $(notifications) - before ))
silentChimes=$(chimes "$work/alerts-off.raw")
echo "alerts off: purchases=3 notifications=$silentNotifications chimes=$silentChimes"
[ "$silentNotifications" -eq 0 ] || fail "$silentNotifications notifications with alerts off"
[ "$silentChimes" -eq 0 ] || fail "$silentChimes chimes with alerts off"
echo "purchase alerts end to end: passed"
INNER
)
runSession "$inner" "$services" "$work"
