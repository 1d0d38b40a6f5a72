#!/usr/bin/env bash
# Fails when a source file under src/ includes a header of a layer above its own. The order is the
# one of src/CMakeLists.txt: a layer may include itself and the layers before it. ui/ and app/ are
# the top; the snapshot and the widget plug-in (widgets/) see only the Qt Core floor of platform/
# (and the plug-in the snapshot).
#
#   check-includes.sh <src directory>
set -uo pipefail
src=${1:?usage: check-includes.sh <src directory>}

order=(domain platform backend stripe revenuecat account support snapshot storage reporting
       models ui app)

declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done
include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)"'

status=0
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  layer=${rel%%/*}
  while IFS= read -r line; do
    [[ $line =~ $include_pattern ]] || continue
    header=${BASH_REMATCH[1]}
    target=${header%%/*}
    [[ $header == */* ]] || continue
    if [[ $layer == widgets || $layer == snapshot ]]; then
      case $header in
        "$layer"/*|snapshot/*|platform/AppInfo.h|platform/AtomicFile.h|platform/Clock.h|platform/DesktopEntry.h|platform/LocalPeer.h|platform/StoredJson.h|platform/StringCatalog.h|platform/UserDefaults.h) ;;
        *) echo "$rel: $layer/ sees only the snapshot and the Qt Core floor, not \"$header\""; status=1 ;;
      esac
      continue
    fi
    to=${rank[$target]:--1}
    from=${rank[$layer]:--1}
    [[ $to -ge 0 ]] || continue   # not one of our layers (a generated or system header)
    if [[ $from -lt 0 ]]; then
      echo "$rel: \"$layer\" is not a known layer"; status=1
    elif [[ $to -gt $from ]]; then
      echo "$rel: \"$header\" is in layer $target, above $layer"; status=1
    fi
  done < "$file"
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)

if [[ $status -eq 0 ]]; then
  echo "every include follows the layer order: ${order[*]}"
fi
exit $status
