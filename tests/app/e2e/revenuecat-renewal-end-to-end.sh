#!/usr/bin/env bash
# RevenueCat refusing the access token for a while, end to end. The real program runs under Xvfb in
# a D-Bus session of its own with a throw-away home and keyring, beside a stand-in desktop that
# logs every notification, with its Stripe and RevenueCat requests sent to the loopback stand-ins
# (see revenuecat-alerts-end-to-end.sh). RevenueCat starts connected (an OAuth grant whose access
# token lasts a year, as the application stores it), alerts on.
#
# Once the program has read RevenueCat and looked up its customers' events, RevenueCat answers 401
# to the token for VK_E2E_REFUSE_SECONDS (240) s, then takes it again; a RevenueCat purchase is
# made as soon as it does. Run twice, each in a fresh home: with no hosted backend, and with one
# configured that cannot be reached (so the token cannot be renewed). With VK_SCREENSHOT_DIR set,
# the dashboard window while the token is refused goes there as renewing-<mode>.png.
#
# Passes when, in each run: RevenueCat was asked in every minute of the refusal (printed: when
# each refused request came, grouped into refreshes); the grant is still in the keyring at the
# end; and the purchase made after the token is taken again is announced within 180 s, exactly
# once. What the window says meanwhile is in the picture, for a person to look at.
#
#   revenuecat-renewal-end-to-end.sh <vembakrolt binary> <fake desktop services>
#     <loopback network module> <system log preload>
#
# The targets are built by
#   cmake --build build --target vembakrolt vk_fake_desktop_services \
#     vk_e2e_stripe_network_module vk_e2e_syslog_to_file
# Settings: VK_E2E_REFUSE_SECONDS (240), VK_E2E_CUSTOMERS (20), VK_E2E_MODES ("none unreachable"),
# VK_E2E_RESTART_AT (none: see below), VK_E2E_KEEP=<folder> (the logs of each run are copied
# there).
# Exits 0 when every check holds, 1 when one fails, 77 when a tool is missing.
set -uo pipefail
app=${1:?app binary}
services=${2:?fake desktop services binary}
network=${3:?loopback network module}
syslogShim=${4:?system log preload}

source "$(dirname "$0")/x-session.sh"
needTools 77 Xvfb dbus-run-session dbus-daemon python3 curl gnome-keyring-daemon secret-tool \
  xwininfo xwd
operations=$(cd "$(dirname "$0")/../../fixtures/revenuecat" && pwd)/api-v2-operations.json
[ -f "$operations" ] || { echo "FAIL: no $operations"; exit 1; }
export VK_E2E_OPERATIONS=$operations

inner=$(cat <<'INNER'
set -uo pipefail
mode=$1; services=$2; work=$3
app="$work/bin/vembakrolt"
refuse=${VK_E2E_REFUSE_SECONDS:-240}
trap 'exec 3>&- 2>/dev/null; pkill -9 -P $$ 2>/dev/null; wait 2>/dev/null' EXIT
failures=()
check() {  # check <condition text> <test...>
  local what=$1; shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what"; failures+=("$what"); fi
}
fail() {
  echo "FAIL: $*"
  for log in app syslog services; do
    sed "s/^/  $log: /" "$work/$log.log" 2>/dev/null | tail -${VK_E2E_LOG_LINES:-30}
  done
  exit 1
}
waitfor() {  # waitfor <seconds> <command...>
  local limit=$(( $1 * 10 * ${VK_TEST_TIME_SCALE:-1} )); shift
  for _ in $(seq "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}
control() { curl -sf --noproxy '*' "http://127.0.0.1:$controlPort/$1"; }
elapsed() { control "mark?text=$(sed 's/ /%20/g' <<<"$1")" | python3 -c 'import json,sys; print(json.load(sys.stdin)["elapsed_ms"])'; }
eventLookups() { grep -c '/events?' "$work/revenuecat-requests.log" 2>/dev/null; }
grantStored() {
  secret-tool lookup service pellwyndarose.VembaKrolt account revenuecat.oauth.tokens |
    grep -q "$token"
}

dbus-daemon --session --address="unix:path=$work/system-bus" --nofork >/dev/null 2>&1 &
waitfor 10 test -S "$work/system-bus" || fail "no private system bus"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system-bus"
printf 'e2e' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
waitfor 10 owned org.freedesktop.secrets || fail "no keyring"
export VK_E2E_SYSLOG="$work/syslog.log"
: >"$work/syslog.log"

mkfifo "$work/commands"
"$services" <"$work/commands" >"$work/services.log" 2>&1 &
exec 3>"$work/commands"
waitfor 10 grep -q '^serving$' "$work/services.log" || fail "the stand-in desktop did not start"

echo 3 >"$work/intents"
python3 "$here/stripe-stand-in.py" "$work/intents" "$work/stripe-requests.log" >"$work/stripe.port" &
waitfor 10 test -s "$work/stripe.port" || fail "the Stripe stand-in did not start"
export VK_E2E_STRIPE_ORIGIN="http://127.0.0.1:$(cat "$work/stripe.port")"
token=e2e-revenuecat-access-token-0000000000000000
python3 "$here/revenuecat-stand-in.py" --operations "$VK_E2E_OPERATIONS" \
  --log "$work/revenuecat-requests.log" --customers "${VK_E2E_CUSTOMERS:-20}" \
  --token "$token" >"$work/revenuecat.port" &
waitfor 20 test -s "$work/revenuecat.port" || fail "the RevenueCat stand-in did not start"
read -r apiPort controlPort <"$work/revenuecat.port"
export VK_E2E_REVENUECAT_ORIGIN="http://127.0.0.1:$apiPort"

if [ "$mode" = unreachable ]; then
  # A hosted backend configured; the loopback network module fails every request to it, as a
  # network that is down would.
  export BACKEND_URL=https://e2e-unreachable.supabase.co BACKEND_PUBLISHABLE_KEY=e2e-publishable-key
else
  unset BACKEND_URL BACKEND_PUBLISHABLE_KEY
fi

printf 'rk_live_e2eStandInKey000000000000' | secret-tool store --label=e2e \
  xdg:schema app.vembakrolt.GenericPassword service pellwynddarose.VembaKrolt \
  account stripe.restricted-key.E2E00000-0000-0000-0000-000000000001
expires=$(( $(date +%s) + 365 * 86400 - 978307200 ))
scopes="charts_metrics:charts:read charts_metrics:overview:read customer_information:customers:read"
scopes="$scopes customer_information:subscriptions:read project_configuration:apps:read"
scopes="$scopes project_configuration:projects:read"
printf '{"accessToken":"%s","refreshToken":"e2e-refresh-token","accessTokenExpiresAt":%s,"grantedScopes":"%s"}' \
  "$token" "$expires" "$scopes" | secret-tool store --label=e2e \
  xdg:schema app.vembakrolt.GenericPassword service pellwyndarose.VembaKrolt \
  account revenuecat.oauth.tokens
config="$XDG_CONFIG_HOME/VembaKrolt/VembaKrolt.conf"
mkdir -p "$(dirname "$config")"
printf '[General]\nonboarding.completed=b:true\nnotifications.purchaseAlertsEnabled=b:true\n' >"$config"

echo "== $mode backend: RevenueCat refuses the token for $refuse s"
control "mark?text=launch" >/dev/null
LD_PRELOAD="$work/bin/syslog-to-file.so" "$app" >>"$work/app.log" 2>&1 &
appPid=$!
launched=$(date +%s)
# The launch has read RevenueCat and looked up its customers' events (the alerts' baseline), and
# the first scheduled refresh has come and gone.
waitfor 90 sh -c "[ \$(grep -c '/events?' '$work/revenuecat-requests.log') -ge ${VK_E2E_CUSTOMERS:-20} ]" ||
  fail "the launch looked up no events"
wait=$(( launched + 75 - $(date +%s) ))
[ "$wait" -gt 0 ] && sleep "$wait"
kill -0 "$appPid" 2>/dev/null || fail "the application ended"
refusedAt=$(control "refuse?seconds=$refuse" | python3 -c 'import json,sys; print(json.load(sys.stdin)["elapsed_ms"])')
echo "  refusing from $(( refusedAt / 1000 )) s (stand-in clock)"

# With VK_E2E_RESTART_AT set: the program is ended (SIGTERM) that many seconds into the refusal
# and started again, and the picture is taken 70 s after the new start.
shotDelay=$(( refuse > 200 ? 130 : refuse / 2 ))
if [ -n "${VK_E2E_RESTART_AT:-}" ]; then
  sleep "$VK_E2E_RESTART_AT"
  kill "$appPid"; wait "$appPid" 2>/dev/null
  LD_PRELOAD="$work/bin/syslog-to-file.so" "$app" >>"$work/app.log" 2>&1 &
  appPid=$!
  echo "  restarted at $(( $(elapsed restarted) / 1000 )) s"
  shotDelay=70
fi
# A picture of the dashboard while the token is refused, once two refreshes have been refused.
sleep "$shotDelay"
dashboard=$(xwininfo -root -tree | grep '"VembaKrolt".*1040x720' | head -1 | awk '{print $1}')
if [ -n "${shots:-}" ] && [ -n "$dashboard" ]; then
  xwd -silent -id "$dashboard" -out "$work/dashboard.xwd" &&
    python3 "$here/xwd-to-png.py" "$work/dashboard.xwd" "$shots/renewing-$mode.png" &&
    echo "  the dashboard while refused: $shots/renewing-$mode.png"
fi
now=$(elapsed "picture taken")
wait=$(( (refusedAt + refuse * 1000 - now) / 1000 + 1 ))
[ "$wait" -gt 0 ] && sleep "$wait"
acceptedAt=$(elapsed "token taken again")
notified=$(grep -c '^notify ' "$work/services.log")
added=$(control "add?customer=next&gap=20")
echo "  a purchase made at $(( acceptedAt / 1000 )) s: $added"
waitfor 180 sh -c "[ \$(grep -c '^notify ' '$work/services.log') -gt $notified ]"
announcedAt=$(elapsed "announced")
sleep 60
kill -0 "$appPid" 2>/dev/null || fail "the application ended"

python3 - "$work/revenuecat-requests.log" "$refusedAt" "$refuse" <<'PY'
import sys
log, start, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
refused = []
for line in open(log):
    if line.startswith("#"):
        continue
    at, domain, status, path = line.split(" ", 3)
    if status == "401":
        refused.append((int(at), path.strip()))
bursts = []
for at, path in refused:
    if not bursts or at - bursts[-1][-1][0] > 20_000:
        bursts.append([])
    bursts[-1].append((at, path))
print(f"  {len(refused)} requests answered 401, in {len(bursts)} refreshes:")
for burst in bursts:
    paths = sorted({p.split("?")[0].split("/customers/")[0] for _, p in burst})
    print(f"    {(burst[0][0] - start) / 1000:6.1f} s after the refusal began: {len(burst)} "
          f"requests ({', '.join(paths)})")
minutes = {(at - start) // 60_000 for at, _ in refused}
with open(log + ".minutes", "w") as f:
    f.write(f"{len(minutes)} {seconds // 60}\n")
PY
read -r refusedMinutes wholeMinutes <"$work/revenuecat-requests.log.minutes"
alerts=$(tail -n +"$(( notified + 1 ))" "$work/services.log" | grep '^notify ')
echo "$alerts" | sed 's/^/  alert: /'
newAlerts=$(grep -c 'RevenueCat' <<<"$alerts")
check "RevenueCat asked in every minute of the refusal ($refusedMinutes of $wholeMinutes)" \
  test "$refusedMinutes" -ge "$wholeMinutes"
check "the grant is still in the keyring" grantStored
check "the purchase made after the token was taken again announced within 180 s ($(( (announcedAt - acceptedAt) / 1000 )) s)" \
  test "$newAlerts" -ge 1 -a $(( announcedAt - acceptedAt )) -le 180000
check "announced once ($newAlerts alerts name RevenueCat)" test "$newAlerts" -eq 1
kill "$appPid"; wait "$appPid" 2>/dev/null
if [ -n "${VK_E2E_KEEP:-}" ]; then
  mkdir -p "$VK_E2E_KEEP" && cp "$work"/*.log "$VK_E2E_KEEP/" 2>/dev/null
fi
if [ ${#failures[@]} -gt 0 ]; then
  echo "FAIL: ${#failures[@]} check(s) failed"
  exit 1
fi
echo "passed"
INNER
)

{
status=0
for mode in ${VK_E2E_MODES:-none unreachable}; do
  makeHome
  mkdir -p "$work/bin"
  cp "$app" "$work/bin/vembakrolt"
  for module in "$(dirname "$app")"/libvembakrolt-*.so; do cp "$module" "$work/bin/"; done
  cp "$(dirname "$app")/vembakrolt-chime" "$work/bin/" 2>/dev/null
  cp "$network" "$work/bin/libvembakrolt-network.so"
  cp "$syslogShim" "$work/bin/syslog-to-file.so"
  keep=${VK_E2E_KEEP:-}
  [ -n "$keep" ] && export VK_E2E_KEEP="$keep/$mode"
  runSession "$inner" "$mode" "$services" "$work" || status=1
  export VK_E2E_KEEP="$keep"
  rm -rf "$work"
done
[ "$status" -eq 0 ] && echo "RevenueCat renewal end to end: passed"
exit "$status"
}
