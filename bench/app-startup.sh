#!/usr/bin/env bash
# Start-up, memory and idle cost of the application, each beside a bare Qt Widgets window with a
# tray icon, started the same way. Run by hand; it builds nothing and nothing in CI runs it.
#
#   bench/app-startup.sh [--runs N] [--idle-seconds S] [--build DIR] [--shared-network]
#                        [--app BIN] [--bare BIN] [--seed BIN] [--watcher BIN] [--smaps DIR]
#
# Binaries not named are taken from the build tree (default: build/ beside bench/):
# src/app/vembakrolt, bench/vk_bench_bare_window, bench/vk_bench_seed_cached_report and
# tests/vk_fake_status_notifier_watcher; from a clean build they are made with
#   ninja -C build vembakrolt vk_bench_bare_window vk_bench_seed_cached_report \
#     vk_fake_status_notifier_watcher
#
# Every run gets a sandbox of its own, as the shell's end-to-end test sets it up: Xvfb, a private
# D-Bus session, a throw-away home and XDG directories (the runtime folder on a tmpfs, as a desktop
# session's is), a gnome-keyring daemon and a fake panel
# (the item watcher, which logs every label the tray item shows). The seeding program connects one
# Stripe account there against a loopback Stripe, leaves its report in the archive and marks the
# first-run setup as done, so the launch is an ordinary one (it opens the dashboard window too,
# after the tray's figure). Then, in alternating order (the bare program first in odd runs, the
# application first in even ones), each launch after the same half second of quiet:
#   start-up   launch to the first label that shows the seeded figure (it can only come from the
#              archive), against launch to the moment the bare program's window has painted and
#              its tray icon has registered with the panel, whichever is later;
#   memory     VmRSS of each, 2 s after that (with --smaps, each program's /proc/<pid>/smaps of
#              that moment is kept in DIR as run<N>-app.smaps and run<N>-bare.smaps);
#   idle       (last run only) CPU time, utime + stime, over S seconds once the application has
#              settled after its start-up refresh, with the number of scheduled refreshes that
#              fell in that time (the application means to refresh once a minute).
#
# The application has no setting that points it at another provider origin, so its refreshes would
# go to the real providers: bench/launch-sandbox.sh keeps them out of reach (a private network
# namespace unless --shared-network is given, else only hosts that do not resolve; otherwise the
# script stops). Refreshes therefore fail, and the idle figure is that of unreachable providers,
# not of loopback ones.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
runs=5
idle=60
build="$here/../build"
sharedNetwork=0
app="" bare="" seed="" watcher="" smaps=""
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --idle-seconds) idle=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --shared-network) sharedNetwork=1; shift ;;
    --app) app=$2; shift 2 ;;
    --bare) bare=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --watcher) watcher=$2; shift 2 ;;
    --smaps) smaps=$(mkdir -p "$2" && cd "$2" && pwd) || exit 2; shift 2 ;;
    -h|--help) sed -n '2,36p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
app=${app:-$build/src/app/vembakrolt}
bare=${bare:-$build/bench/vk_bench_bare_window}
seed=${seed:-$build/bench/vk_bench_seed_cached_report}
watcher=${watcher:-$build/tests/vk_fake_status_notifier_watcher}
for binary in "$app" "$bare" "$seed" "$watcher"; do
  [ -x "$binary" ] || { echo "missing $binary (build it first)" >&2; exit 2; }
done
for tool in Xvfb dbus-run-session gnome-keyring-daemon gdbus getconf; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed (scripts/setup installs it)" >&2; exit 2; }
done
case $runs in ''|*[!0-9]*|0) echo "--runs takes a positive number" >&2; exit 2 ;; esac
case $idle in ''|*[!0-9]*) echo "--idle-seconds takes a number of seconds" >&2; exit 2 ;; esac

# The providers out of reach, the work folder and the runtime folders' tmpfs.
# shellcheck source=launch-sandbox.sh
. "$here/launch-sandbox.sh"
sandbox_prepare "$sharedNetwork" "its made-up key"

# One run in its own sandbox. Prints "startup <app ms> <bare ms>", "rss <app kB> <bare kB>" and,
# when asked for idle seconds, "idle <app ms> <bare ms>" and "labels <labels shown>".
inner=$(cat <<'INNER'
set -uo pipefail
app=$1; bare=$2; seed=$3; watcher=$4; dir=$5; idle=$6; order=$7; smaps=$8; inside=$9
pids=()
# Stop exactly what this run started, the keyring included.
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; wait 2>/dev/null' EXIT
. "$inside"
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
keepSmaps() { [ -z "$smaps" ] || cp "/proc/$1/smaps" "$smaps/$2.smaps"; }
ticks() { local s; s=$(<"/proc/$1/stat"); s=${s##*") "}; set -- $s; echo $(( ${12} + ${13} )); }

"$seed" >"$dir/seed.log" 2>&1 || { cat "$dir/seed.log"; fail "seeding"; }
figure=$(sed -n 's/^figure=//p' "$dir/seed.log")
[ -n "$figure" ] || fail "the seeding program named no figure"

startWatcher

# Each launch follows the same half second of quiet. Started at once after the bare window ended,
# the application met the X server and the bus still taking that window down, and its QApplication
# took twice as long as the bare window's; the figure then timed the teardown, not the start.
settle() { sleep 0.5; }

lines() { local n; n=$(wc -l <"$1"); echo "${n// /}"; }

# The bare program: its window's first paint and its icon's registration with the panel.
runBare() {
  local skip t0 t1
  skip=$(lines "$dir/watcher.log")
  settle
  micros t0
  "$bare" >"$dir/bare.log" 2>&1 &
  barePid=$!; pids+=($barePid)
  untilline 30 "$dir/bare.log" painted || fail "the bare window never painted"
  untilline 30 "$dir/watcher.log" registered= prefix "$skip" || fail "the bare tray icon never registered"
  micros t1
  bareMs=$(( (t1 - t0) / 1000 ))
  sleep 2
  bareRss=$(rss "$barePid")
  keepSmaps "$barePid" "$(basename "$dir")-bare"
  # In the idle run it stays up beside the application; otherwise the other launch has the
  # machine to itself.
  if [ "$idle" -eq 0 ]; then kill "$barePid"; wait "$barePid" 2>/dev/null; fi
}

runApp() {
  local skip t0 t1 tr
  skip=$(lines "$dir/watcher.log")
  settle
  micros t0
  "$app" >"$dir/app.log" 2>&1 &
  appPid=$!; pids+=($appPid)
  # On the way: the item's registration with the panel, before any figure is known.
  if ! untilline 30 "$dir/watcher.log" registered= prefix "$skip"; then
    kill -0 "$appPid" 2>/dev/null || fail "the application ended"
    fail "the item never registered"
  fi
  micros tr
  untilline 30 "$dir/watcher.log" "xayatanalabel=$figure" exact "$skip" ||
    fail "the label never showed the cached $figure"
  micros t1
  appMs=$(( (t1 - t0) / 1000 ))
  registeredMs=$(( (tr - t0) / 1000 ))
  sleep 2
  appRss=$(rss "$appPid")
  keepSmaps "$appPid" "$(basename "$dir")-app"
  if [ "$idle" -eq 0 ]; then kill "$appPid"; wait "$appPid" 2>/dev/null; fi
}

if [ "$order" = bare-first ]; then
  runBare; runApp
else
  runApp; runBare
fi
echo "figure $figure"
echo "startup $appMs $bareMs $registeredMs"
echo "order $order"
echo "rss $appRss $bareRss"

if [ "$idle" -gt 0 ]; then
  sleep 8  # past the first refresh attempt of the start-up
  hz=$(getconf CLK_TCK)
  appBefore=$(ticks "$appPid"); bareBefore=$(ticks "$barePid")
  logBefore=$(wc -l <"$dir/watcher.log")
  sleep "$idle"
  kill -0 "$appPid" 2>/dev/null || fail "the application ended while idling"
  appAfter=$(ticks "$appPid"); bareAfter=$(ticks "$barePid")
  # A refresh shows as the label going to "…" (loading) and back.
  refreshes=$(tail -n +"$(( logBefore + 1 ))" "$dir/watcher.log" | sed -n 's/^xayatanalabel=//p' | uniq |
    grep -c '^…$')
  echo "idle $(( (appAfter - appBefore) * 1000 / hz )) $(( (bareAfter - bareBefore) * 1000 / hz )) $refreshes $hz"
  # Every label the item showed in this run, in order, repeats folded.
  echo "labels $(sed -n 's/^xayatanalabel=//p' "$dir/watcher.log" | uniq | paste -sd '|')"
  echo "last $(sed -n 's/^xayatanalabel=//p' "$dir/watcher.log" | tail -1)"
fi
INNER
)

median() { sort -n | awk '{v[NR]=$1} END {if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "n/a"}'; }

echo "providers: $network, so every refresh of the application fails"
for run in $(seq "$runs"); do
  dir="$work/run$run"
  runtime="$runtimeRoot/runtime$run"
  mkdir -p "$dir"/{home,config,data,cache} "$runtime"
  chmod 700 "$runtime"
  idleThisRun=0
  [ "$run" -eq "$runs" ] && idleThisRun=$idle
  # Alternating order, so that neither program always meets the fresher sandbox.
  order=bare-first
  [ $(( run % 2 )) -eq 0 ] && order=app-first
  out=$(env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
      HOME="$dir/home" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" \
      XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$runtime" \
      "${isolate[@]}" dbus-run-session -- "$here/../tests/common/on-virtual-display.sh" 1600x1000x24 \
      bash -c "$inner" bash "$app" "$bare" "$seed" "$watcher" "$dir" "$idleThisRun" "$order" "$smaps" \
      "$here/launch-inside.sh" \
      2>"$dir/sandbox.err")
  if ! grep -q '^startup ' <<<"$out"; then
    echo "run $run failed:"; echo "$out"; sed 's/^/  stderr: /' "$dir/sandbox.err" | tail -20
    exit 1
  fi
  read -r _ appMs bareMs registeredMs <<<"$(grep '^startup ' <<<"$out")"
  read -r _ appRss bareRss <<<"$(grep '^rss ' <<<"$out")"
  figure=$(sed -n 's/^figure //p' <<<"$out")
  echo "run $run ($order): cached figure $figure on the label after $appMs ms (item registered" \
    "after $registeredMs ms; bare window painted and its icon registered after $bareMs ms);" \
    "VmRSS $appRss kB (bare $bareRss kB); ratios $(ratio "$appMs" "$bareMs") and $(ratio "$appRss" "$bareRss")"
  echo "$appMs $bareMs $appRss $bareRss $registeredMs" >>"$work/results"
  idleLine=$(grep '^idle ' <<<"$out")
  labels=$(sed -n 's/^labels //p' <<<"$out")
  lastLabel=$(sed -n 's/^last //p' <<<"$out")
done

appMs=$(cut -d' ' -f1 "$work/results" | median)
bareMs=$(cut -d' ' -f2 "$work/results" | median)
appRss=$(cut -d' ' -f3 "$work/results" | median)
bareRss=$(cut -d' ' -f4 "$work/results" | median)
registeredMs=$(cut -d' ' -f5 "$work/results" | median)
# The ratios are taken run by run (the application against the bare window of the same sandbox,
# moments apart) and their median quoted, so that a machine whose speed drifts between runs
# moves both sides of each ratio alike.
startupRatio=$(awk '{if ($2 > 0) print $1 / $2}' "$work/results" | median)
rssRatio=$(awk '{if ($4 > 0) print $3 / $4}' "$work/results" | median)
# The spread: the lowest and the highest of the run-by-run ratios.
spread() { awk -v c="$1" -v d="$2" '{if ($d > 0) print $c / $d}' "$work/results" | sort -n |
  awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%.2f to %.2f", lo, hi}'; }
echo
echo "start-up to the first cached figure against the bare window's first paint and tray icon," \
  "median of $runs paired runs in alternating order: ratio $(printf '%.2f' "$startupRatio")" \
  "(runs $(spread 1 2); medians: $appMs ms against $bareMs ms;" \
  "the item registered with the panel after $registeredMs ms)"
echo "resident memory 2 s after start-up against the bare window with its tray icon, median of" \
  "$runs paired runs: ratio $(printf '%.2f' "$rssRatio") (runs $(spread 3 4);" \
  "medians: $appRss kB against $bareRss kB)"
if [ "$idle" -gt 0 ]; then
  read -r _ appCpu bareCpu refreshes hz <<<"$idleLine"
  echo "CPU time over $idle s of idling (providers unreachable, not loopback; $refreshes refresh(es)" \
    "in the window; counted in 1/$hz s): $appCpu ms ($(ratio "$appCpu" $(( idle * 10 )))% of one core);" \
    "bare window $bareCpu ms"
  echo "labels shown during the last run, in order: $labels"
  if [ "$lastLabel" != "$figure" ]; then
    echo "note: after its failed refreshes the label reads \"$lastLabel\", no longer the cached $figure"
  fi
fi
