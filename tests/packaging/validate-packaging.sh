#!/usr/bin/env bash
# The desktop files and the AppStream metainfo pass the validators the distribution's own tools
# apply: desktop-file-validate and appstreamcli (without network checks).
#
#   validate-packaging.sh <packaging folder>
set -uo pipefail
packaging=${1:?usage: validate-packaging.sh <packaging folder>}

for tool in desktop-file-validate appstreamcli; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: $tool is missing (scripts/setup installs desktop-file-utils and appstream)"
    exit 1
  fi
done

status=0
for entry in "$packaging"/*.desktop; do
  # The tool prints nothing and exits 0 for a clean file; hints count as faults here too.
  output=$(desktop-file-validate "$entry" 2>&1)
  if [[ $? -ne 0 || -n "$output" ]]; then
    echo "FAIL: $entry"
    echo "$output"
    status=1
  fi
done
for metainfo in "$packaging"/*.metainfo.xml; do
  if ! appstreamcli validate --no-net "$metainfo"; then
    echo "FAIL: $metainfo"
    status=1
  fi
done
exit $status
