#!/usr/bin/env bash
# Reads every #include "X/..." of each folder under src/ against the layer table below and fails
# on an include that goes up a layer (or sideways, outside the table), on a circle among the
# folders, and on an include of a header that its folder does not export (src/X/include/X/).
# Prints the structure drawn from the includes: which layer includes which, with counts (an
# include up a layer is marked UP).
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers from the bottom up, each with the layers it may include (README.md, "For
# developers"). A folder includes its own headers freely.
layers=(base io expr solver model formulation report app gui)
declare -A may=(
  [base]=""
  [io]="base"
  [expr]="base io"
  [solver]="base"
  [model]="base solver"
  [formulation]="base solver model"
  [report]="base io model"
  [app]="base io expr solver model formulation report"
  [gui]="base io expr solver model formulation report app"
)

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

declare -A known=()
for layer in "${layers[@]}"; do known[$layer]=1; done
for dir in src/*/; do
  folder=$(basename "$dir")
  [ -n "${known[$folder]:-}" ] || fail "src/$folder is not in the layer table of scripts/check_layers.sh"
done

# edges["from to"] = how many includes; every include line is checked where it is.
declare -A edges=()
while IFS=: read -r file line text; do
  from=${file#src/}
  from=${from%%/*}
  header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")
  to=${header%%/*}
  if [ "$to" = ".." ] || [ "$to" = "." ]; then
    fail "$file:$line includes \"$header\" by a relative path"
    continue
  fi
  [ -n "${known[$to]:-}" ] || continue  # not one of ours (a library's own headers)
  [ -f "src/$to/include/$header" ] || fail "$file:$line includes \"$header\", which src/$to does not export"
  edges["$from $to"]=$((${edges["$from $to"]:-0} + 1))
  [ "$from" = "$to" ] && continue
  case " ${may[$from]} " in
    *" $to "*) ;;
    *) fail "$file:$line: $from includes \"$header\", but $from may include only: ${may[$from]:-nothing}" ;;
  esac
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' src --include='*.h' --include='*.cpp' || true)

# A circle among the folders, drawn from the includes themselves (whatever the table says).
declare -A state=()
visit() {
  local node=$1 path=$2 next
  state[$node]=open
  for next in "${layers[@]}"; do
    [ "$next" = "$node" ] && continue
    [ -n "${edges["$node $next"]:-}" ] || continue
    if [ "${state[$next]:-}" = open ]; then
      fail "circle: $path -> $next"
    elif [ -z "${state[$next]:-}" ]; then
      visit "$next" "$path -> $next"
    fi
  done
  state[$node]=done
}
for layer in "${layers[@]}"; do
  [ -z "${state[$layer]:-}" ] && visit "$layer" "$layer"
done

echo "The layers, from the top; each line: what the folder includes (#include lines)"
for ((k = ${#layers[@]} - 1; k >= 0; k--)); do
  from=${layers[$k]}
  own=${edges["$from $from"]:-0}
  list=""
  for ((j = ${#layers[@]} - 1; j >= 0; j--)); do
    to=${layers[$j]}
    n=${edges["$from $to"]:-0}
    [ "$j" -eq "$k" ] || [ "$n" -eq 0 ] && continue
    list+="${list:+, }$to $n"
    [ "$j" -gt "$k" ] && list+=" (UP)"
  done
  printf '  %-12s -> %s   (own headers %d)\n' "$from" "${list:-nothing of ours}" "$own"
done

if [ $failures -gt 0 ]; then
  echo "$failures include(s) break the layers"
  exit 1
fi
echo "No include runs up a layer; no circle."
