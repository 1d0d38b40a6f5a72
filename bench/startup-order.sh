#!/usr/bin/env bash
# Writes src/app/startup.order afresh: the functions of the application that an ordinary launch
# runs, which the link lays out side by side (cmake/StartupLayout.cmake). Run by hand after
# changes to what the start-up runs, then rebuild; nothing in the build or CI runs it.
#
#   bench/startup-order.sh [--build DIR]
#
# It launches the application once as bench/app-startup.sh does (a seeded account, a fake panel,
# unreachable providers), under valgrind's callgrind, and lists every function of the application
# that ran up to half a minute after the cached figure showed (under callgrind the dashboard window
# that a launch opens after the figure takes that long to build and show), with its name as the
# linker knows it.
# Needs valgrind (Debian's valgrind) and the binaries bench/app-startup.sh names.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--build DIR]" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
app="$build/src/app/vembakrolt"
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)" >&2; exit 1; }
[ -x "$app" ] || { echo "missing $app (build it first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The launch's stand-in for the application: callgrind runs it in the background, so that the
# bench's ending of the stand-in leaves the profile to be written when the application ends (it
# does once its desktop goes away, and at the latest on the interrupt two minutes on).
cat >"$work/profiled" <<EOF
#!/usr/bin/env bash
valgrind --tool=callgrind --demangle=no --dump-instr=no --collect-jumps=no \\
  --callgrind-out-file="$work/profile" "$app" "\$@" >"$work/valgrind.log" 2>&1 &
profiled=\$!
echo "\$profiled" >"$work/pid"
( sleep 120; kill -INT "\$profiled" 2>/dev/null ) &
wait "\$profiled"
EOF
chmod +x "$work/profiled"

"$here/app-startup.sh" --runs 1 --idle-seconds 20 --build "$build" --app "$work/profiled" >"$work/bench.log" 2>&1 ||
  { cat "$work/bench.log" >&2; exit 1; }
for _ in $(seq 1200); do
  kill -0 "$(cat "$work/pid")" 2>/dev/null || break
  sleep 0.1
done
[ -s "$work/profile" ] || { echo "no profile was written" >&2; cat "$work/valgrind.log" >&2; exit 1; }

# Callgrind names each object and function once, as "(id) name", and by "(id)" after that; a
# function entry (fn=) belongs to the object named last by ob=. A name's "'N" suffix marks a
# recursion depth, not another function.
awk '
  function define(table, line,    id, name) {
    id = line; sub(/^[a-z]+=\(/, "", id); sub(/\).*$/, "", id)
    name = line; sub(/^[a-z]+=\([0-9]+\) ?/, "", name)
    if (name != "") table[id] = name
    return id
  }
  /^c?ob=\(/ { id = define(objects, $0); if ($0 ~ /^ob=/) current = objects[id]; next }
  /^c?fn=\(/ {
    id = define(functions, $0)
    if ($0 ~ /^fn=/ && current ~ /\/vembakrolt$/) {
      name = functions[id]; sub(/'"'"'[0-9]+$/, "", name)
      if (name !~ /^0x/ && name != "(below main)") ran[name] = 1
    }
  }
  END { for (name in ran) print name }
' "$work/profile" | LC_ALL=C sort >"$work/startup.order"

count=$(wc -l <"$work/startup.order")
[ "$count" -gt 0 ] || { echo "no function of the application in the profile" >&2; exit 1; }
cp "$work/startup.order" "$here/../src/app/startup.order"
echo "src/app/startup.order: $count functions"
