#!/usr/bin/env bash
# Fails when a source file under src/ includes a header of a layer above its own. The order is the
# one of src/CMakeLists.txt: a layer may include itself and the layers before it. ui/ and app/ are
# the top; the snapshot and the widget plug-in (widgets/) see only the Qt Core floor of platform/
# (and the plug-in the snapshot). The widget host (widgets/host/) sees one piece more: the desktop's
# appearance, so that its windows follow the same source as the application's.
#
# Inside ui/ the sub-folders have an order of their own. common/ holds what several views share
# and includes no other sub-folder. The feature folders (account, activity, revenuecat, settings,
# stripe, support) each build one area's views from common/ and themselves, never from a sibling:
# a piece two areas need moves to common/. The screens (dashboard, popover, onboarding) compose
# the feature views into a window, a popover or a flow, so they may include any feature folder,
# but never another screen: what two screens share moves to common/ as well.
#
#   check-includes.sh <src directory>
set -uo pipefail
src=${1:?usage: check-includes.sh <src directory>}

order=(domain platform backend stripe revenuecat account support snapshot storage reporting
       models ui app)

declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done
include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)"'

ui_features=" account activity revenuecat settings stripe support "
ui_screens=" dashboard onboarding popover "

# The ui sub-folder rule for one include: empty when allowed, else the reason.
ui_violation() {
  local from=$1 to=$2
  [[ $to == common || $to == "$from" ]] && return
  if [[ $from == common ]]; then
    echo "ui/common/ includes no other ui folder"
  elif [[ $ui_features == *" $from "* ]]; then
    echo "ui/$from/ is a feature folder: it includes ui/common/ and itself, never ui/$to/"
  elif [[ $ui_screens == *" $from "* ]]; then
    [[ $ui_features == *" $to "* ]] && return
    echo "ui/$from/ is a screen: it includes ui/common/ and the feature folders, never ui/$to/"
  else
    echo "ui/$from/ is not a known ui folder"
  fi
}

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
      if [[ $rel == widgets/host/* ]]; then
        case $header in
          platform/Appearance.h|platform/AppearanceMonitor.h) continue ;;
        esac
      fi
      case $header in
        "$layer"/*|snapshot/*|platform/AppInfo.h|platform/AtomicFile.h|platform/Clock.h|platform/DesktopEntry.h|platform/FigureForms.h|platform/LocalPeer.h|platform/LocalServer.h|platform/LocalSocket.h|platform/StoredJson.h|platform/StringCatalog.h|platform/UserDefaults.h) ;;
        *) echo "$rel: $layer/ sees only the snapshot and the Qt Core floor, not \"$header\""; status=1 ;;
      esac
      continue
    fi
    if [[ $layer == ui && $target == ui ]]; then
      sub=${rel#ui/}; sub=${sub%%/*}
      to_sub=${header#ui/}; to_sub=${to_sub%%/*}
      reason=$(ui_violation "$sub" "$to_sub")
      if [[ -n $reason ]]; then
        echo "$rel: \"$header\": $reason"; status=1
      fi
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
  echo "every include follows the layer order: ${order[*]}, and the ui folders' rule"
fi
exit $status
