#!/usr/bin/env bash
# Fails when the widget plug-in links anything beyond Qt Core, Gui and Widgets and the C/C++
# runtime: the plug-in has no business with the network, the keyring or crypto.
#
#   check-plugin-links.sh <plug-in file>
set -uo pipefail
plugin=${1:?usage: check-plugin-links.sh <plug-in file>}
needed=$(readelf -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
status=0
for library in $needed; do
  case $library in
    libQt6Core.so.*|libQt6Gui.so.*|libQt6Widgets.so.*|libstdc++.so.*|libm.so.*|libgcc_s.so.*|libc.so.*) ;;
    *) echo "the widget plug-in links $library"; status=1 ;;
  esac
done
[[ $status -eq 0 ]] && echo "the widget plug-in links only:" $needed
exit $status
