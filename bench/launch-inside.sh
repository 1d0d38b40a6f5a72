# shellcheck shell=bash disable=SC2154  # dir, pids and watcher come from the caller
# Sourced inside each launch's sandbox (Xvfb, a private bus, a throw-away home) by the launch
# benchmarks (bench/app-startup.sh, bench/first-figure.sh), once the caller has set `dir` (the
# run's folder) and `pids` (what the run started, stopped when it ends). Starts the run's keyring
# and gives the helpers below; nothing here times anything by itself.

fail() { echo "FAIL: $*"; sed 's/^/  watcher: /' "$dir/watcher.log" 2>/dev/null | tail -20; exit 1; }
micros() { printf -v "$1" '%s' "${EPOCHREALTIME/./}"; }
# A pause of a millisecond that starts no process: a read with a time-out on a pipe nobody
# writes to.
mkfifo "$dir/tick"
exec {tick}<>"$dir/tick"
pause() { read -r -t 0.001 -u "$tick" _ || true; }
# untilline <seconds> <file> <line> [prefix|exact] [skip]: follows the file as it grows until a
# line equals <line> (or, with "prefix", begins with it), leaving out its first <skip> lines (what
# another program of the run left there); false at the time-out. It reads with the shell's own
# builtins: a grep and a sleep per look took several milliseconds each here, so the figure timed
# the polling as much as the program.
untilline() {
  local now deadline fd line rest="" skip=${5:-0}
  micros now; deadline=$(( now + $1 * 1000000 ))
  until [ -e "$2" ]; do
    micros now; [ "$now" -lt "$deadline" ] || return 1
    pause
  done
  exec {fd}<"$2"
  while [ "$skip" -gt 0 ] && IFS= read -r -u "$fd" line; do skip=$(( skip - 1 )); done
  while true; do
    while IFS= read -r -u "$fd" line; do
      line=$rest$line rest=""
      if [ "$line" = "$3" ] || { [ "${4:-}" = prefix ] && [[ $line == "$3"* ]]; }; then
        exec {fd}<&-
        return 0
      fi
    done
    rest+=$line  # a line still being written
    micros now
    if [ "$now" -ge "$deadline" ]; then
      exec {fd}<&-
      return 1
    fi
    pause
  done
}
waitfor() {  # waitfor <seconds> <command...>
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

[ "$(id -u)" = 0 ] && ip link set lo up 2>/dev/null  # in the private namespace: the loopback Stripe

printf 'bench' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)
# Asks the bus, not the service: a call to the service would have the bus start a second,
# locked keyring daemon that may win the name, and then every write waits for a prompt.
hasKeyring() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets | grep -q true
}
waitfor 10 hasKeyring || fail "no keyring"

# startWatcher: the fake panel. It goes by the name of a panel that draws the label (the item
# decides from the watcher's program name); under any other name the figure would be drawn into
# the icon instead.
startWatcher() {
  (exec -a gnome-shell "$watcher") >"$dir/watcher.log" 2>&1 &
  pids+=($!)
  waitfor 10 grep -q watching "$dir/watcher.log" || fail "the fake watcher did not start"
}
