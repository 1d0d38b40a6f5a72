# Sourced by the end-to-end scripts that run the application on a virtual display: the tools they
# need, a display that starts, a throw-away home, and the run of the script's inner part.

# needTools <status> <tool...>: a missing tool ends the script with that status (77: skipped).
needTools() {
  local status=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 && continue
    if [ "$status" -eq 77 ]; then
      echo "skipped: $tool is not installed (scripts/setup installs it)"
    else
      echo "FAIL: $tool is not installed (scripts/setup installs it)"
    fi
    exit "$status"
  done
  # Where Xvfb cannot start (no sockets, no shared memory) there is nothing to test.
  if ! "$(dirname "${BASH_SOURCE[0]}")/../../common/on-virtual-display.sh" 640x480x24 true \
      >/dev/null 2>&1; then
    echo "skipped: Xvfb cannot start here"
    exit 77
  fi
}

# makeHome: $work, removed on exit, holds the home and the XDG folders. They are set before the
# bus starts: the services it starts on demand (a panel's settings daemon) take their environment
# from it. Nothing of the caller's desktop session leaks in.
makeHome() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work"/{home,config,data,cache,runtime}
  chmod 700 "$work/runtime"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
  export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY SESSION_MANAGER XDG_CURRENT_DESKTOP
}

# runSession <inner script> <arguments...>: the inner script in a private D-Bus session on a
# 1600 x 1000 screen of its own (a display no test run in parallel can take too), with $here (this
# folder) and $shots (VK_SCREENSHOT_DIR, made) exported.
runSession() {
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  shots=${VK_SCREENSHOT_DIR:-}
  [ -n "$shots" ] && mkdir -p "$shots"
  export here shots
  dbus-run-session -- "$here/../../common/on-virtual-display.sh" 1600x1000x24 \
    bash -c "$1" bash "${@:2}"
}
