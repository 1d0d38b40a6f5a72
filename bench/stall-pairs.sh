#!/usr/bin/env bash
# The stall bench (vk_bench_stall) of two builds side by side: paired runs in alternating order, so
# that a machine whose load drifts moves both sides of each pair alike. Run by hand; it builds
# nothing and nothing in CI runs it.
#
#   bench/stall-pairs.sh --base BIN --new BIN [--runs N] [--cpus LIST] [scenario...]
#
# Each run starts both programs once, one after the other (the base first in odd runs, the new one
# first in even ones), each with the same scenarios (default: stripe dashboard). With --cpus the
# programs are pinned to those cores (taskset -c LIST), so pick the quiet ones. At the end, per
# scenario: the median longest stall of each build with its spread (lowest to highest), and the
# median of the pairs' differences (new less base); then the same of the "own" stall (the longest
# gap less the time the main thread waited in it for a core), where both builds print it. Every
# run's table is kept in the log folder the script names.
set -uo pipefail

runs=5
cpus=""
base="" new=""
scenarios=()
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --new) new=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) scenarios+=("$1"); shift ;;
  esac
done
[ ${#scenarios[@]} -gt 0 ] || scenarios=(stripe dashboard)
for binary in "$base" "$new"; do
  [ -n "$binary" ] && [ -x "$binary" ] || { echo "--base and --new name two built programs" >&2; exit 2; }
done
case $runs in ''|*[!0-9]*|0) echo "--runs takes a positive number" >&2; exit 2 ;; esac
pin=()
[ -z "$cpus" ] || pin=(taskset -c "$cpus")

logs=$(mktemp -d /tmp/stall-pairs-XXXXXX)
results=$logs/results  # build, run, scenario, longest ms, own ms (or n/a)

# One program's table rows as "scenario<TAB>longest ms<TAB>own ms<TAB>result". A row reads: the
# scenario (which has spaces), the longest stall, the own stall (missing in older builds), the
# gaps over the goal, the wall seconds, the result, the work.
rowsOf() {
  awk -v OFS='\t' 'match($0, /  (ok|over|FAILED) /) {
    result = substr($0, RSTART + 2, RLENGTH - 3)
    n = split(substr($0, 1, RSTART - 1), f, " ")
    own = "n/a"; last = n - 2
    if (f[n - 1] ~ /^[0-9]+$/ && f[n - 2] ~ /^-?[0-9]+\.[0-9]$/ && f[n - 3] ~ /^[0-9]+\.[0-9]$/) {
      own = f[n - 2]; last = n - 3
    }
    scenario = f[1]; for (i = 2; i < last; ++i) scenario = scenario " " f[i]
    print scenario, f[last], own, result
  }' "$1"
}

runOne() {  # runOne <label> <binary> <run>
  local out=$logs/$1-$3.txt
  "${pin[@]}" "$2" "${scenarios[@]}" >"$out" 2>"$logs/$1-$3.err"
  rowsOf "$out" | while IFS=$'\t' read -r scenario ms own result; do
    [ "$result" = FAILED ] && echo "note: $1 run $3: $scenario FAILED" >&2
    printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$3" "$scenario" "$ms" "$own" >>"$results"
  done
}

echo "logs: $logs; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)${cpus:+; pinned to cores $cpus}"
for run in $(seq "$runs"); do
  if [ $(( run % 2 )) -eq 1 ]; then
    runOne base "$base" "$run"; runOne new "$new" "$run"
  else
    runOne new "$new" "$run"; runOne base "$base" "$run"
  fi
  echo "run $run of $runs done (load $(cut -d' ' -f1 /proc/loadavg))"
done

median() { sort -g | awk '{v[NR]=$1} END {if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR+1)/2]; else printf "%.1f\n", (v[NR/2]+v[NR/2+1])/2}'; }
spread() { sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%s to %s", lo, hi}'; }
# of <build> <scenario> <column>: column 4 is the longest stall, 5 the own stall.
of() { awk -F'\t' -v b="$1" -v s="$2" -v c="$3" '$1 == b && $3 == s && $c != "n/a" {print $c}' "$results"; }

summary() {  # summary <column> <title>
  echo
  echo "$2 in ms, $runs paired runs in alternating order (goal <= 50 ms)"
  cut -f3 "$results" | awk '!seen[$0]++' | while IFS= read -r scenario; do
    differences=$(awk -F'\t' -v s="$scenario" -v c="$1" '$3 == s && $c != "n/a" {ms[$1 FS $2] = $c}
      END {for (k in ms) {split(k, p, FS); if (p[1] == "new" && (("base" FS p[2]) in ms))
        print ms[k] - ms["base" FS p[2]]}}' "$results")
    printf '%s\n  base: median %s (runs %s)\n  new:  median %s (runs %s)\n  new less base, median of the pairs: %s\n' \
      "$scenario" "$(of base "$scenario" "$1" | median)" "$(of base "$scenario" "$1" | spread)" \
      "$(of new "$scenario" "$1" | median)" "$(of new "$scenario" "$1" | spread)" \
      "$(median <<<"$differences")"
  done
}
summary 4 "Longest main-thread stall"
summary 5 "Own stall (the longest gap less the main thread's waits for a core)"
