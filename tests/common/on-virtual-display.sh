#!/usr/bin/env bash
# Runs a command on a virtual X server (Xvfb) of its own, with DISPLAY set, and ends the server
# when the command ends; exits with the command's status, or 3 when the server could not start.
#
#   on-virtual-display.sh <screen, e.g. 1600x1000x24> <command> [argument...]
#
# The server picks its display number itself and says which once it accepts connections
# (-displayfd): it takes the first number whose sockets it can open, which only one server can do,
# so two runs started together never share a display. (`xvfb-run -a` looks for a number
# without a lock file first and starts the server on it afterwards: two runs can both find the
# same number free, and one of them then talks to the other's server, or to none once it ends.)
# The server keeps running as it is when its last client leaves (-noreset), so that a client that
# connects just then never meets a server starting over.
set -uo pipefail
screen=${1:?usage: on-virtual-display.sh <screen WxHxD> <command> [argument...]}
shift
[ $# -gt 0 ] || { echo "usage: on-virtual-display.sh <screen WxHxD> <command> [argument...]" >&2; exit 2; }

dir=$(mktemp -d)
server=""
stopServer() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap stopServer EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!
# The number comes once the server is ready; a server that fails closes the pipe without one.
number=""
read -r -t 60 number <"$dir/display"
if [[ ! "$number" =~ ^[0-9]+$ ]]; then
  echo "the virtual X server did not start:" >&2
  sed 's/^/  Xvfb: /' "$dir/server.log" | tail -20 >&2
  exit 3
fi
export DISPLAY=":$number"
unset XAUTHORITY
"$@"
status=$?
# A command that failed because its display went away says so.
if [ "$status" -ne 0 ] && ! kill -0 "$server" 2>/dev/null; then
  echo "the virtual X server of display :$number ended while the command ran:" >&2
  sed 's/^/  Xvfb: /' "$dir/server.log" | tail -20 >&2
fi
exit "$status"
