#!/usr/bin/env bash
# Runs the named tests of a test program on a virtual X server of its own, so the widget host shows
# real windows. Skips (exit 77) when the virtual server is not installed.
#
#   run-under-xvfb.sh <test program> <gtest filter>
set -uo pipefail
program=${1:?usage: run-under-xvfb.sh <test program> <gtest filter>}
filter=${2:?usage: run-under-xvfb.sh <test program> <gtest filter>}

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIPPED: Xvfb is missing; scripts/setup installs xvfb."
  exit 77
fi
exec "$(dirname "$0")/../common/on-virtual-display.sh" 1280x1024x24 \
  env QT_QPA_PLATFORM=xcb VK_REQUIRE_DISPLAY=1 "$program" --gtest_filter="$filter"
