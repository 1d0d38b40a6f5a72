#!/usr/bin/env bash
# Runs the named tests of a test program on a virtual X server, so the widget host shows real
# windows. Skips (exit 77) when the virtual server is not installed.
#
#   run-under-xvfb.sh <test program> <gtest filter>
set -uo pipefail
program=${1:?usage: run-under-xvfb.sh <test program> <gtest filter>}
filter=${2:?usage: run-under-xvfb.sh <test program> <gtest filter>}

if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v xauth >/dev/null 2>&1; then
  echo "SKIPPED: xvfb-run or xauth is missing; scripts/setup installs xvfb and xauth."
  exit 77
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" \
  env QT_QPA_PLATFORM=xcb VK_REQUIRE_DISPLAY=1 "$program" --gtest_filter="$filter"
