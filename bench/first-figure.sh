#!/usr/bin/env bash
# Launch to the tray's first cached figure with a large saved report against a small one, in
# pairs. Run by hand; it builds nothing and nothing in CI runs it.
#
#   bench/first-figure.sh [--pairs N] [--accounts A] [--sales S] [--build DIR] [--shared-network]
#
# Binaries come from the build tree (default: build/ beside bench/): src/app/vembakrolt,
# bench/vk_bench_seed_cached_report and tests/vk_fake_status_notifier_watcher; from a clean build
#   ninja -C build vembakrolt vk_bench_seed_cached_report vk_fake_status_notifier_watcher
#
# Each launch gets a sandbox of its own as bench/app-startup.sh sets it up (Xvfb, a private D-Bus
# session, a throw-away home, a gnome-keyring daemon, the fake panel that logs every label),
# seeded by the same program against a loopback Stripe: "small" with A accounts of one sale each
# (a saved report of a few kilobytes, the nearest to an empty archive that still has a figure to
# show) or "large" with A accounts of S sales each (3 x 10000 by default: about 17 MB of saved
# report). (The homes cannot share one sandbox: the application finds stored accounts by their
# key items in the keyring.) Each pair launches the application once in each, after the same
# half second of quiet, in alternating order (small first in odd pairs), and times the launch to
# the first label that shows that home's figure, which can only come from its archive. The
# pairs' ratios (large / small) are taken one by one and their median quoted with the lowest and
# highest, beside each side's median and range.
#
# The application's refreshes must not reach the real providers: bench/launch-sandbox.sh (shared
# with bench/app-startup.sh) has the runs happen in a private network namespace when the system
# allows one and --shared-network is not given, else only when the provider hosts do not resolve;
# otherwise the script stops.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
pairs=7
accounts=3
sales=10000
build="$here/../build"
sharedNetwork=0
while [ $# -gt 0 ]; do
  case $1 in
    --pairs) pairs=$2; shift 2 ;;
    --accounts) accounts=$2; shift 2 ;;
    --sales) sales=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --shared-network) sharedNetwork=1; shift ;;
    -h|--help) sed -n '2,26p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
app=$build/src/app/vembakrolt
seed=$build/bench/vk_bench_seed_cached_report
watcher=$build/tests/vk_fake_status_notifier_watcher
for binary in "$app" "$seed" "$watcher"; do
  [ -x "$binary" ] || { echo "missing $binary (build it first)" >&2; exit 2; }
done
for tool in Xvfb dbus-run-session gnome-keyring-daemon gdbus; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed (scripts/setup installs it)" >&2; exit 2; }
done
for number in "$pairs" "$accounts" "$sales"; do
  case $number in ''|*[!0-9]*|0) echo "--pairs, --accounts and --sales take positive numbers" >&2; exit 2 ;; esac
done

# shellcheck source=launch-sandbox.sh
. "$here/launch-sandbox.sh"
sandbox_prepare "$sharedNetwork" "its made-up keys"

# One launch in a sandbox of its own: seeds the home with <accounts> accounts of <count> sales,
# starts the fake panel, launches the application and prints "ms <launch to its figure>" and
# "archive <kB of saved reports> <figure>".
inner=$(cat <<'INNER'
set -uo pipefail
app=$1; seed=$2; watcher=$3; dir=$4; accounts=$5; count=$6; inside=$7
pids=()
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; wait 2>/dev/null' EXIT
. "$inside"
"$seed" "$accounts" "$count" >"$dir/seed.log" 2>&1 || { cat "$dir/seed.log"; fail "seeding"; }
figure=$(sed -n 's/^figure=//p' "$dir/seed.log")
[ -n "$figure" ] || fail "the seeding program named no figure"
echo "archive $(du -sk "$XDG_DATA_HOME/VembaKrolt/ReportingArchive" | cut -f1) $figure"

startWatcher
sleep 0.5
micros t0
"$app" >"$dir/app.log" 2>&1 &
pids+=($!)
untilline 30 "$dir/watcher.log" "xayatanalabel=$figure" || fail "the label never showed $figure"
micros t1
echo "ms $(( (t1 - t0) / 1000 ))"
INNER
)

# run <name> <count>: one launch in a fresh sandbox; prints its output.
run() {
  local dir="$work/$1" runtime="$runtimeRoot/$1"
  mkdir -p "$dir"/{home,config,data,cache} "$runtime"
  chmod 700 "$runtime"
  env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" \
    XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$runtime" \
    "${isolate[@]}" dbus-run-session -- "$here/../tests/common/on-virtual-display.sh" 1600x1000x24 \
    bash -c "$inner" bash "$app" "$seed" "$watcher" "$dir" "$accounts" "$2" \
    "$here/launch-inside.sh" 2>"$dir/sandbox.err"
}
# The ordinary home's keyring client has been seen to crash now and then while seeding: a run
# that fails is made again, up to twice.
timed() {  # timed <name> <count>: prints "<ms> <kB> <figure>"
  local out attempt
  for attempt in 1 2 3; do
    out=$(run "$1-$attempt" "$2")
    if grep -q '^ms ' <<<"$out"; then
      echo "$(sed -n 's/^ms //p' <<<"$out") $(sed -n 's/^archive //p' <<<"$out")"
      return 0
    fi
    echo "run $1 attempt $attempt failed:" >&2; echo "$out" >&2
  done
  return 1
}

echo "providers: $network, so every refresh of the application fails"
: >"$work/pairs"
for pair in $(seq "$pairs"); do
  if [ $(( pair % 2 )) -eq 1 ]; then
    small=$(timed "small$pair" 1) || exit 1
    large=$(timed "large$pair" "$sales") || exit 1
  else
    large=$(timed "large$pair" "$sales") || exit 1
    small=$(timed "small$pair" 1) || exit 1
  fi
  read -r sms skb sfig <<<"$small"
  read -r lms lkb lfig <<<"$large"
  echo "pair $pair: small $sms ms ($skb kB saved, $sfig), large $lms ms ($lkb kB saved, $lfig)," \
    "ratio $(awk -v a="$lms" -v b="$sms" 'BEGIN {printf "%.2f", a / b}')"
  echo "pair $pair $sms $lms" >>"$work/pairs"
done

median() { sort -n | awk '{v[NR]=$1} END {if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
range() { sort -n | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%s to %s", lo, hi}'; }
pairsOut=$(cat "$work/pairs")
ratios=$(awk '{printf "%.3f\n", $4 / $3}' <<<"$pairsOut")
echo
echo "launch to the first cached figure, $pairs pairs in alternating order:" \
  "large/small ratio median $(median <<<"$ratios" | xargs printf '%.2f')" \
  "(pairs $(range <<<"$ratios"));" \
  "small median $(awk '{print $3}' <<<"$pairsOut" | median) ms ($(awk '{print $3}' <<<"$pairsOut" | range) ms)," \
  "large median $(awk '{print $4}' <<<"$pairsOut" | median) ms ($(awk '{print $4}' <<<"$pairsOut" | range) ms)"
