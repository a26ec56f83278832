#!/usr/bin/env bash
# Lists the functions of src/ above 150 lines and the files above 600 lines, longest first: the
# units that must say at their top why they are that long. Needs universal-ctags.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${LINT_PACKAGES[@]}"
function_lines=${1:-150}
file_lines=${2:-600}
echo "Functions above $function_lines lines:"
ctags -R --languages=C++ --kinds-C++=f --fields=+ne -o - src |
  awk -F'\t' -v most="$function_lines" '{
    line = ""; end = ""
    for (i = 4; i <= NF; ++i) {
      if ($i ~ /^line:/) line = substr($i, 6)
      if ($i ~ /^end:/) end = substr($i, 5)
    }
    if (line != "" && end != "" && end - line + 1 > most)
      printf "%6d  %s:%s  %s\n", end - line + 1, $2, line, $1
  }' | sort -rn
echo "Files above $file_lines lines:"
git ls-files 'src/*.cpp' 'src/*.h' | xargs wc -l |
  awk -v most="$file_lines" '$2 != "total" && $1 > most { printf "%6d  %s\n", $1, $2 }' | sort -rn
