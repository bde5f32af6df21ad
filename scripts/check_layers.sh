#!/usr/bin/env bash
# Fails when a file under core/src includes a folder above its own layer, or when
# the binding (node/src) or the demo includes anything of the library but its
# public headers (core/include/tavrilo).
# The layers, lowest first; a folder's subfolders belong to its layer.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(json base runtime observability values specs eval net sync events client)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done
status=0
while IFS= read -r file; do
  own=${file#core/src/}
  own=${own%%/*}
  [ -n "${rank[$own]+x}" ] || { echo "check_layers: $file lies in no layer folder" >&2; status=1; continue; }
  while IFS= read -r inc; do
    top=${inc%%/*}
    [ "$top" = "$inc" ] && { echo "check_layers: $file includes \"$inc\", which names no folder" >&2; status=1; continue; }
    [ -n "${rank[$top]+x}" ] || continue
    if [ "${rank[$top]}" -gt "${rank[$own]}" ]; then
      echo "check_layers: $file ($own) includes \"$inc\" ($top is above $own)" >&2
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find core/src -name '*.h' -o -name '*.cc' | sort)
# The binding and the demo see the library through its public headers (tavrilo/...) only.
while IFS= read -r file; do
  while IFS= read -r inc; do
    top=${inc%%/*}
    if [ -n "${rank[$top]+x}" ] || [[ "$inc" == *core/src/* ]]; then
      echo "check_layers: $file includes \"$inc\"; only the public headers (tavrilo/...) may be" >&2
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]\([^">]*\)[">].*/\1/p' "$file")
done < <({ find node/src -name '*.h' -o -name '*.cc'; echo tools/demo.cc; } | sort)
[ $status -eq 0 ] && echo "check_layers: every include points at its own layer or one below"
exit $status
