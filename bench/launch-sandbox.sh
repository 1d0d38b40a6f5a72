# Sourced by the launch benchmarks (bench/app-startup.sh, bench/first-figure.sh): what every
# launch's sandbox needs from the machine before the first run. (What each run does inside its
# sandbox, they share through bench/launch-inside.sh.)
#
#   sandbox_prepare <shared-network: 0|1> <what the application would send to Stripe>
#
# Sets, for the caller:
#   isolate      the command prefix that keeps the providers out of reach (unshare -rn), or none
#   network      what the providers are from inside the runs, for the script's first line
#   work         a fresh folder for the runs' homes and logs, removed when the script exits
#   runtimeRoot  where the runs' runtime folders go (see below), removed with it
#
# The application has no setting that points it at another provider origin, so its refreshes go
# to the real providers. Those must not be reachable: the runs happen in a private network
# namespace when the system allows one and the caller does not ask for the shared network, else
# only when the provider hosts do not resolve; otherwise the script stops here. (In the namespace
# the processes run as root of a user namespace of their own, which the system bus does not know.)
#
# A desktop session's runtime folder is a tmpfs (/run/user/<uid>, made by the session manager):
# the application's single-instance lock and socket live there, and syncing the lock file costs
# nothing. The sandboxes' runtime folders go on /dev/shm when that is a writable tmpfs, else
# beside the rest (where the lock's sync then waits for the disk).
sandbox_prepare() {
  local shared=$1 sent=$2
  isolate=()
  if [ "$shared" -eq 0 ] && unshare -rn true 2>/dev/null; then
    isolate=(unshare -rn)
    network="unreachable (private network namespace)"
  elif ! getent hosts api.stripe.com >/dev/null 2>&1; then
    network="unreachable (provider hosts do not resolve)"
  else
    echo "the providers are reachable from here and no private network namespace is allowed;" >&2
    echo "the benchmark would send $sent to Stripe, so it stops" >&2
    exit 2
  fi

  work=$(mktemp -d)
  runtimeRoot=$work
  sandboxShm=""
  if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] &&
    sandboxShm=$(mktemp -d /dev/shm/vk-bench-XXXXXX 2>/dev/null); then
    runtimeRoot=$sandboxShm
  fi
  trap 'rm -rf "$work" ${sandboxShm:+"$sandboxShm"}' EXIT
}
