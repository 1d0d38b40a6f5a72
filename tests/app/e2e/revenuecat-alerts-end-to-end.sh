#!/usr/bin/env bash
# RevenueCat purchase alerts end to end, at a thousand customers. The real program runs under Xvfb
# in a D-Bus session of its own with a throw-away home and keyring, beside a stand-in desktop that
# logs every notification (and a fake panel that logs the tray item's tool tip). A copy of the
# program sits beside the loopback network module, which sends its Stripe requests to
# stripe-stand-in.py and its RevenueCat requests to revenuecat-stand-in.py: a stand-in of
# RevenueCat's published API v2 that validates every request against the description's
# operations, holds the program to the per-minute limits of each rate-limiting domain (429 with
# Retry-After beyond them), and lists VK_E2E_CUSTOMERS customers, each with VK_E2E_OLD_PURCHASES
# old purchases (a day and more ago, $4.99 each). RevenueCat starts connected (a long-lived OAuth
# grant in the keyring, as the application stores it), one live Stripe account too, alerts on.
#
# For each number of old purchases in VK_E2E_OLD_PURCHASES, in a home of its own:
# 1. the program runs VK_E2E_MINUTES minutes with no new purchase: every alert is one of old
#    purchases (with VK_E2E_SPREAD set: a RevenueCat purchase every that many seconds by customers
#    spread over the listing, and a Stripe one each minute, each announced once and timed);
# 2. then for VK_E2E_NEW_CYCLES refresh cycles, one new purchase on each side per cycle: a
#    Stripe payment ($10.00) and a RevenueCat purchase ($1,000.00 plus a cent per purchase
#    number), both made once a cycle has read the payments and looked up its customers' events;
#    the RevenueCat one by whichever customer the program looks up first in the next cycle
#    (VK_E2E_NEW_CUSTOMER=next), or by the customer of that listing index (e.g. 899);
# then, when VK_E2E_LAUNCHES is above 0, in another fresh home: that many launches of
# VK_E2E_LAUNCH_SECONDS each (by default ending before the first scheduled refresh), counting the
# project list reads of each and when they came.
#
# Passes when: no alert in step 1; in step 2 each alert names only new purchases, each new
# purchase is announced exactly once, and there are as many alerts as cycles, each with both a
# Stripe and a RevenueCat line; no request was answered 429.
#
# Printed: every alert (time since launch, its text, whether it names only purchases made after
# launch and how many old ones it names), the requests a minute of each rate-limiting domain, the
# 429s, when the first RevenueCat revenue total was served and when the tray tool tip first showed
# a figure (the program logs no totals), and the project list reads of each launch.
#
#   revenuecat-alerts-end-to-end.sh <vembakrolt binary> <fake desktop services>
#     <loopback network module> <system log preload> <fake status notifier watcher>
#
# The targets are built by
#   cmake --build build --target vembakrolt vk_fake_desktop_services \
#     vk_e2e_stripe_network_module vk_e2e_syslog_to_file vk_fake_status_notifier_watcher
# and ctest runs a short form (app.revenueCatAlertsEndToEnd). The long form is run by hand from
# the checkout, e.g. the 30-minute run with one and then two old purchases per customer:
#   VK_E2E_MINUTES=30 VK_E2E_OLD_PURCHASES="1 2" VK_E2E_NEW_CYCLES=10 \
#   tests/app/e2e/revenuecat-alerts-end-to-end.sh build/src/app/vembakrolt \
#     build/tests/vk_fake_desktop_services build/tests/e2e-network/libvembakrolt-network.so \
#     build/tests/libvk_e2e_syslog_to_file.so build/tests/vk_fake_status_notifier_watcher
# (about 2 x 42 minutes), and the project list reads of five launches alone:
#   VK_E2E_MINUTES=0 VK_E2E_NEW_CYCLES=0 VK_E2E_LAUNCHES=5 tests/app/e2e/revenuecat-alerts-...
# Settings, with their defaults:
#   VK_E2E_CUSTOMERS=1000      customers of the one project
#   VK_E2E_OLD_PURCHASES=1     old purchases per customer; a list ("1 2") runs once for each
#   VK_E2E_MINUTES=30          minutes without new purchases
#   VK_E2E_NEW_CYCLES=10       cycles with a new purchase on each side (0: none)
#   VK_E2E_NEW_CUSTOMER=next   who makes the RevenueCat purchases: "next" or a listing index
#   VK_E2E_SPREAD=0            seconds between RevenueCat purchases in step 1 (0: none); they
#                              start VK_E2E_SPREAD_START (240) s after launch and stop 4 minutes
#                              before its end, and the delay of each (made -> announced) is
#                              printed, with the subscription reads a minute
#   VK_E2E_LAUNCHES=0          launches whose project list reads are counted (0: none)
#   VK_E2E_LAUNCH_SECONDS=55   how long each of those launches runs (the first scheduled refresh
#                              comes a minute after launch)
#   VK_E2E_LAUNCH_PAUSE=65     seconds between those launches, so each starts with the rate
#                              limits' windows empty
#   VK_E2E_SETTLE_SECONDS=40   how long alerts are awaited after the last cycle
#   VK_E2E_KEEP=<folder>       the logs (requests of each stand-in, notifications, tool tips,
#                              program output, statistics) are copied there
# Exits 0 when every check holds, 1 when one fails, 77 when a tool is missing.
set -uo pipefail
app=${1:?app binary}
services=${2:?fake desktop services binary}
network=${3:?loopback network module}
syslogShim=${4:?system log preload}
watcher=${5:?fake status notifier watcher}

source "$(dirname "$0")/x-session.sh"
needTools 77 Xvfb dbus-run-session dbus-daemon python3 curl gnome-keyring-daemon secret-tool
operations=$(cd "$(dirname "$0")/../../fixtures/revenuecat" && pwd)/api-v2-operations.json
[ -f "$operations" ] || { echo "FAIL: no $operations"; exit 1; }
export VK_E2E_OPERATIONS=$operations

inner=$(cat <<'INNER'
set -uo pipefail
phase=$1; services=$2; work=$3; watcher=$4; oldPurchases=$5
app="$work/bin/vembakrolt"
customers=${VK_E2E_CUSTOMERS:-1000}
trap 'exec 3>&- 2>/dev/null; pkill -9 -P $$ 2>/dev/null; wait 2>/dev/null' EXIT
failures=()
check() {  # check <condition text> <test...>: a failed check is counted and reported at the end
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
waitfor() {  # waitfor <seconds> <command...>: until the command succeeds, at most that long
  local limit=$(( $1 * 10 * ${VK_TEST_TIME_SCALE:-1} )); shift
  for _ in $(seq "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}
nowMs() { echo $(( $(date +%s%N) / 1000000 )); }
notifications() { grep -c '^notify ' "$work/services.log"; }
control() { curl -sf --noproxy '*' "http://127.0.0.1:$controlPort/$1"; }
mark() { control "mark?text=$(sed 's/ /%20/g' <<<"$1")" >/dev/null; }
paymentReads() { grep -c '^/v1/payment_intents$' "$work/stripe-requests.log" 2>/dev/null; }
eventLookups() { grep -c '/events?' "$work/revenuecat-requests.log" 2>/dev/null; }
# lookupsEnded <count>: until events lookups beyond that count came and then none for 8 s (at
# most 45 s)
lookupsEnded() {
  local last=$1 quiet=0 now
  for _ in $(seq 45); do
    sleep 1
    now=$(eventLookups)
    if [ "$now" -gt "$1" ] && [ "$now" -eq "$last" ]; then
      quiet=$(( quiet + 1 ))
      [ "$quiet" -ge 8 ] && return 0
    else
      quiet=0
    fi
    last=$now
  done
}

dbus-daemon --session --address="unix:path=$work/system-bus" --nofork >/dev/null 2>&1 &
waitfor 10 test -S "$work/system-bus" || fail "no private system bus"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system-bus"
printf 'e2e' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
waitfor 10 owned org.freedesktop.secrets || fail "no keyring"
export VK_E2E_SYSLOG="$work/syslog.log"
: >"$work/syslog.log"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

mkfifo "$work/commands"
"$services" <"$work/commands" >"$work/services.log" 2>&1 &
exec 3>"$work/commands"
waitfor 10 grep -q '^serving$' "$work/services.log" || fail "the stand-in desktop did not start"
servicesStarted=$(nowMs)

echo 3 >"$work/intents"
python3 "$here/stripe-stand-in.py" "$work/intents" "$work/stripe-requests.log" >"$work/stripe.port" &
waitfor 10 test -s "$work/stripe.port" || fail "the Stripe stand-in did not start"
export VK_E2E_STRIPE_ORIGIN="http://127.0.0.1:$(cat "$work/stripe.port")"
token=e2e-revenuecat-access-token-0000000000000000
python3 "$here/revenuecat-stand-in.py" --operations "$VK_E2E_OPERATIONS" \
  --log "$work/revenuecat-requests.log" --customers "$customers" --old-purchases "$oldPurchases" \
  --token "$token" >"$work/revenuecat.port" &
waitfor 20 test -s "$work/revenuecat.port" || fail "the RevenueCat stand-in did not start"
read -r apiPort controlPort <"$work/revenuecat.port"
export VK_E2E_REVENUECAT_ORIGIN="http://127.0.0.1:$apiPort"

# One live Stripe account (its key item, as the application stores it) and a RevenueCat grant
# whose access token lasts a year: the application's token item holds the tokens as JSON, the
# expiry in seconds since 2001-01-01 UTC, and the six scopes a grant must include.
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

# The tray item's tool tip and label as they change, each line after the ms since the stand-ins
# started.
started=$(nowMs)
"$watcher" 2>/dev/null | while IFS= read -r line; do
  echo "$(( $(nowMs) - started )) $line"
done >"$work/watcher.log" &
waitfor 10 grep -q watching "$work/watcher.log" || fail "the fake panel did not start"

launch() {  # launch <what>: the application, marked in the RevenueCat request log
  launchedInStandIn=$(control "mark?text=$(sed 's/ /%20/g' <<<"$1")" |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["elapsed_ms"])')
  LD_PRELOAD="$work/bin/syslog-to-file.so" "$app" >>"$work/app.log" 2>&1 &
  appPid=$!
  launchedAt=$(( $(nowMs) - started ))
  # The notification server counts its ms from its own start: the launch in its clock.
  launchedInServices=$(( $(nowMs) - servicesStarted ))
}

# Reads the notifications from line $1 on; for each prints its time since launch, its text, and
# the verdict on its purchases, and leaves the sums in $work/verdict (one line:
# "<alerts> <with old purchases> <old purchases named> <RevenueCat new> <sum of their numbers>
#  <Stripe new> <alerts with both lines>").
judge() {
  tail -n +"$1" "$work/services.log" | grep '^notify ' | python3 -c '
import re, sys
launched, out = int(sys.argv[1]), sys.argv[2]
alerts = with_old = old_named = rc_new = rc_numbers = stripe_new = both = 0
for line in sys.stdin:
    found = re.match(r"notify (\d+) (\d+) actions=\S* title=(.*?) body=(.*)$", line.strip())
    if not found:
        continue
    alerts += 1
    at = (int(found.group(2)) - launched) / 1000
    old = new = 0
    sources = set()
    for part in found.group(4).split(" / "):
        fields = [f.strip() for f in part.split("\u00b7")]
        if len(fields) != 3:
            continue
        source, count, amount = fields
        n = int(count.split()[0])
        total = float(re.sub(r"[^0-9.]", "", amount) or "nan")
        sources.add(source)
        if source == "RevenueCat" and total != total:
            old += n  # no sum to tell them by: counted as old
        elif source == "RevenueCat":
            # Old purchases cost 4.99, the k-th new one 1000 + k/100.
            b = int((total - n * 4.99 + 0.005) // 995.01)
            rest = round((total - n * 4.99 - b * 995.01) * 100)
            old += n - b
            new += b
            rc_new += b
            rc_numbers += rest
        elif source == "Stripe":
            stripe_new += n
    if old:
        with_old += 1
        old_named += old
    if {"RevenueCat", "Stripe"} <= sources:
        both += 1
    verdict = "names only purchases made after launch" if old == 0 else f"names {old} OLD purchases"
    print(f"  alert at {at:7.1f} s: {found.group(4)}  [{verdict}]")
with open(out, "w") as f:
    f.write(f"{alerts} {with_old} {old_named} {rc_new} {rc_numbers} {stripe_new} {both}\n")
' "$launchedInServices" "$work/verdict"
}

report() {  # the stand-in's statistics: requests a minute a domain, 429s, the first total
  control stats >"$work/stats.json"
  python3 - "$work/stats.json" "$launchedInStandIn" "$work/watcher.log" "$launchedAt" <<'PY'
import json, sys
stats = json.load(open(sys.argv[1]))
launched, shownFrom = int(sys.argv[2]), int(sys.argv[4])
print("  RevenueCat requests a minute (minute since the stand-in started: domain=count):")
for minute, row in stats["per_minute"].items():
    cells = " ".join(f"{k}={v}" for k, v in sorted(row.items()))
    print(f"    {int(minute):3d}: {cells}")
print(f"  busiest minute: {stats['busiest_minute']}")
print(f"  requests={stats['requests']} answered 429={stats['rejected_429']}")
first = stats["first_total_ms"]
print("  first revenue total served: " +
      ("never" if first is None else f"{(first - launched) / 1000:.1f} s after launch"))
# The tray tool tip's first figure (the total of every source, RevenueCat's among them).
for line in open(sys.argv[3]):
    at, _, text = line.rstrip("\n").partition(" ")
    if text.startswith("tooltip=") and int(at) >= shownFrom and any(c.isdigit() for c in text):
        print(f"  first figure in the tray tool tip {(int(at) - shownFrom) / 1000:.1f} s after "
              f"launch: {text}")
        break
PY
}

if [ "$phase" = run ]; then
  minutes=${VK_E2E_MINUTES:-30}
  cycles=${VK_E2E_NEW_CYCLES:-10}
  who=${VK_E2E_NEW_CUSTOMER:-next}
  spread=${VK_E2E_SPREAD:-0}
  spreadText=""
  [ "$spread" -gt 0 ] && spreadText=" (but one every $spread s by customers spread over the listing)"
  echo "== $customers customers with $oldPurchases old purchase(s) each: $minutes minutes without new purchases$spreadText, then $cycles cycles with one on each side"
  launch "launch"
  first=$(( $(wc -l <"$work/services.log") + 1 ))
  launchedS=$(date +%s)
  end=$(( launchedS + minutes * 60 ))
  minute=0
  nextMinute=$(( launchedS + 60 ))
  nextBuy=$(( launchedS + ${VK_E2E_SPREAD_START:-240} ))
  bought=0
  intents=3
  while [ "$(date +%s)" -lt "$end" ]; do
    kill -0 "$appPid" 2>/dev/null || fail "the application ended"
    wake=$(( nextMinute < end ? nextMinute : end ))
    [ "$spread" -gt 0 ] && [ "$nextBuy" -lt "$wake" ] && wake=$nextBuy
    [ "$wake" -gt "$(date +%s)" ] && sleep $(( wake - $(date +%s) ))
    now=$(date +%s)
    if [ "$spread" -gt 0 ] && [ "$now" -ge "$nextBuy" ]; then
      if [ "$now" -lt $(( end - 240 )) ]; then
        # Customers spread over the listing: each purchase lands elsewhere in the pass.
        index=$(( (bought * 389 + 17) % customers ))
        control "add?customer=$index" >/dev/null || fail "the RevenueCat purchase was refused"
        bought=$(( bought + 1 ))
      fi
      nextBuy=$(( nextBuy + spread ))
    fi
    if [ "$now" -ge "$nextMinute" ]; then
      minute=$(( minute + 1 ))
      nextMinute=$(( nextMinute + 60 ))
      if [ "$spread" -gt 0 ] && [ "$now" -ge $(( launchedS + ${VK_E2E_SPREAD_START:-240} )) ] &&
         [ "$now" -lt $(( end - 240 )) ]; then
        intents=$(( intents + 1 ))
        echo "$intents" >"$work/intents"
      fi
      echo "  minute $minute: alerts so far $(notifications), requests $(wc -l <"$work/revenuecat-requests.log") RevenueCat, $(paymentReads) Stripe payment reads"
    fi
  done
  if [ "$spread" -gt 0 ]; then
    echo "-- with a RevenueCat purchase every $spread s and a Stripe one a minute:"
    judge "$first"
    read -r quietAlerts quietOld quietOldNamed rcNew rcNumbers stripeNew both <"$work/verdict"
    echo "  alerts=$quietAlerts with both lines=$both naming old purchases=$quietOld RevenueCat new=$rcNew of $bought Stripe new=$stripeNew of $(( intents - 3 ))"
    # Each purchase's delay: made (the stand-in's clock) -> first served to the program, and
    # -> the alert that names it (alerts naming one RevenueCat purchase, told by its cents).
    control stats >"$work/stats.json"
    tail -n +"$first" "$work/services.log" | grep '^notify ' | python3 -c '
import json, re, statistics, sys
stats = json.load(open(sys.argv[1]))
launched_rc, launched_services = int(sys.argv[2]), int(sys.argv[3])
alerted = {}
for line in sys.stdin:
    found = re.match(r"notify (\d+) (\d+) actions=\S* title=(.*?) body=(.*)$", line.strip())
    if not found:
        continue
    at = (int(found.group(2)) - launched_services) / 1000
    for part in found.group(4).split(" / "):
        fields = [f.strip() for f in part.split("\u00b7")]
        if len(fields) == 3 and fields[0] == "RevenueCat" and fields[1].startswith("1 "):
            number = round((float(re.sub(r"[^0-9.]", "", fields[2])) - 1000) * 100)
            alerted.setdefault(number, at)
served, announced = [], []
for p in stats["purchases"]:
    made = (p["added_ms"] - launched_rc) / 1000
    first = p["first_served_ms"]
    s = None if first is None else (first - p["added_ms"]) / 1000
    a = alerted.get(p["number"])
    a = None if a is None else a - made
    served.append(s)
    announced.append(a)
    number, customer = p["number"], p["customer"]
    s = "never" if s is None else f"{s:.1f} s"
    a = "never (or with another)" if a is None else f"{a:.1f} s"
    print(f"  purchase {number:3d} by {customer} made at {made:7.1f} s: first served after {s}, "
          f"announced after {a}")
for name, values in (("served", served), ("announced", announced)):
    known = [v for v in values if v is not None]
    if known:
        print(f"  {name}: median {statistics.median(known):.1f} s, worst {max(known):.1f} s "
              f"({len(known)} of {len(values)})")
' "$work/stats.json" "$launchedInStandIn" "$launchedInServices"
    # Subscription reads a minute (minute since the stand-in started).
    awk '$0 !~ /^#/ && $4 ~ /\/subscriptions/ {n[int($1 / 60000)]++} END {for (m in n) print m, n[m]}' \
      "$work/revenuecat-requests.log" | sort -n | awk '{printf "    minute %3d: %d subscription reads\n", $1, $2}'
    check "no alert names an old purchase ($quietOld)" test "$quietOld" -eq 0
    check "each RevenueCat purchase announced once ($rcNew of $bought)" test "$rcNew" -eq "$bought"
    check "each Stripe purchase announced once ($stripeNew of $(( intents - 3 )))" \
      test "$stripeNew" -eq $(( intents - 3 ))
  else
    echo "-- without new purchases:"
    judge "$first"
    read -r quietAlerts quietOld quietOldNamed _ _ _ _ <"$work/verdict"
    echo "  alerts=$quietAlerts alerts naming old purchases=$quietOld old purchases named=$quietOldNamed"
    check "no alert while no purchase was made ($quietAlerts)" test "$quietAlerts" -eq 0
  fi

  if [ "$cycles" -gt 0 ]; then
    first=$(( $(wc -l <"$work/services.log") + 1 ))
    mark "new purchases"
    for cycle in $(seq "$cycles"); do
      # Once a cycle has read the payments and looked up its customers' events: the next cycle
      # finds both purchases.
      reads=$(paymentReads)
      lookups=$(eventLookups)
      waitfor 90 sh -c "[ \$(grep -c '^/v1/payment_intents\$' '$work/stripe-requests.log') -gt $reads ]" ||
        fail "no refresh cycle within 90 s"
      lookupsEnded "$lookups"
      # Counted on from the purchases of the first part (VK_E2E_SPREAD), not from its start.
      intents=$(( intents + 1 ))
      echo "$intents" >"$work/intents"
      if [ "$who" = next ]; then
        control "add?customer=next&gap=20" >/dev/null || fail "the RevenueCat purchase was refused"
      else
        control "add?customer=$who" >/dev/null || fail "the RevenueCat purchase was refused"
      fi
      echo "  cycle $cycle: a purchase on each side at $(( ($(nowMs) - started - launchedAt) / 1000 )) s"
    done
    # The last cycle, its alerts, and any that come late.
    reads=$(paymentReads)
    waitfor 90 sh -c "[ \$(grep -c '^/v1/payment_intents\$' '$work/stripe-requests.log') -gt $reads ]"
    sleep "${VK_E2E_SETTLE_SECONDS:-40}"
    echo "-- with one new purchase on each side per cycle:"
    judge "$first"
    read -r alerts withOld oldNamed rcNew rcNumbers stripeNew both <"$work/verdict"
    # The RevenueCat purchases are numbered on from those of the first part.
    expectedNumbers=$(( cycles * (cycles + 1) / 2 + cycles * bought ))
    echo "  alerts=$alerts with both lines=$both naming old purchases=$withOld RevenueCat new=$rcNew (numbers summing to $rcNumbers of $expectedNumbers) Stripe new=$stripeNew"
    control stats | python3 -c '
import json, sys
for p in json.load(sys.stdin)["purchases"]:
    served = p["first_served_ms"]
    served = "never" if served is None else f"{served / 1000:.1f} s"
    number, customer, added = p["number"], p["customer"], p["added_ms"] / 1000
    print(f"  RevenueCat purchase {number}: customer {customer}, added at {added:.1f} s, "
          f"first served at {served} (stand-in clock)")'
    check "no alert names an old purchase ($withOld)" test "$withOld" -eq 0
    check "each RevenueCat purchase announced once ($rcNew of $cycles)" \
      test "$rcNew" -eq "$cycles" -a "$rcNumbers" -eq "$expectedNumbers"
    check "each Stripe purchase announced once ($stripeNew of $cycles)" test "$stripeNew" -eq "$cycles"
    check "one alert a cycle ($alerts for $cycles)" test "$alerts" -eq "$cycles"
    check "each alert with both lines ($both of $alerts)" test "$both" -eq "$alerts"
  fi
  report
  rejected=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["rejected_429"])' "$work/stats.json")
  check "no request answered 429 ($rejected)" test "$rejected" -eq 0
  kill "$appPid"; wait "$appPid" 2>/dev/null
else
  launches=${VK_E2E_LAUNCHES:-3}
  seconds=${VK_E2E_LAUNCH_SECONDS:-55}
  echo "== project list reads in each of $launches launches of $seconds s ($customers customers)"
  for n in $(seq "$launches"); do
    from=$(wc -l <"$work/revenuecat-requests.log")
    launch "launch $n"
    sleep "$seconds"
    kill "$appPid"; wait "$appPid" 2>/dev/null
    requests=$(tail -n +"$(( from + 1 ))" "$work/revenuecat-requests.log")
    reads=$(grep -c ' /v2/projects?' <<<"$requests")
    pages=$(grep -c '/customers?' <<<"$requests")
    at=$(grep ' /v2/projects?' <<<"$requests" | awk -v l="$launchedInStandIn" '{printf "%.1f s ", ($1 - l) / 1000}')
    firstAt=$(grep -v '^#' <<<"$requests" | head -1 | awk -v l="$launchedInStandIn" '{printf "%.1f s", ($1 - l) / 1000}')
    echo "  launch $n: /v2/projects read $reads time(s) (${at:-never }after launch); customers pages read $pages time(s); 429s $(grep -c ' 429 ' <<<"$requests"); first RevenueCat request ${firstAt:-never} after launch"
    [ "$n" -eq 1 ] && firstLaunch=("$launchedInStandIn" "$launchedAt")
    # A minute apart: each launch starts with the rate limits' windows empty.
    [ "$n" -lt "$launches" ] && sleep "${VK_E2E_LAUNCH_PAUSE:-65}"
  done
  # The first total and tool tip figure: of the first launch.
  launchedInStandIn=${firstLaunch[0]}; launchedAt=${firstLaunch[1]}
  report
fi
if [ -n "${VK_E2E_KEEP:-}" ]; then
  mkdir -p "$VK_E2E_KEEP" && cp "$work"/*.log "$work"/*.json "$VK_E2E_KEEP/" 2>/dev/null
fi
if [ ${#failures[@]} -gt 0 ]; then
  echo "FAIL: ${#failures[@]} check(s) failed"
  exit 1
fi
echo "passed"
INNER
)

# In braces, read whole before it runs: an edit of this file during a long run cannot reach it.
{
status=0
run() {  # run <phase> <old purchases>: one phase in a fresh home and session
  makeHome
  mkdir -p "$work/bin"
  cp "$app" "$work/bin/vembakrolt"
  for module in "$(dirname "$app")"/libvembakrolt-*.so; do cp "$module" "$work/bin/"; done
  cp "$(dirname "$app")/vembakrolt-chime" "$work/bin/" 2>/dev/null
  cp "$network" "$work/bin/libvembakrolt-network.so"
  cp "$syslogShim" "$work/bin/syslog-to-file.so"
  local keep=${VK_E2E_KEEP:-}
  [ -n "$keep" ] && export VK_E2E_KEEP="$keep/$1-$2"
  runSession "$inner" "$1" "$services" "$work" "$watcher" "$2" || status=1
  export VK_E2E_KEEP="$keep"
  rm -rf "$work"
}
if [ "${VK_E2E_MINUTES:-30}" -gt 0 ] || [ "${VK_E2E_NEW_CYCLES:-10}" -gt 0 ]; then
  for old in ${VK_E2E_OLD_PURCHASES:-1}; do run run "$old"; done
fi
if [ "${VK_E2E_LAUNCHES:-0}" -gt 0 ]; then
  old=${VK_E2E_OLD_PURCHASES:-1}
  run launches "${old%% *}"
fi
[ "$status" -eq 0 ] && echo "RevenueCat alerts end to end: passed"
exit "$status"
}
