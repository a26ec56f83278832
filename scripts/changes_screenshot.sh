#!/usr/bin/env bash
# Takes docs/changes.png (the summary window's Changes tab after the example's what-if) under
# Xvfb with Openbox, and docs/workbook.png (the example's workbook in LibreOffice Calc's window;
# needs libreoffice-calc, which no build or test needs).
#   scripts/changes_screenshot.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${SCREENSHOT_PACKAGES[@]}"
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset QT_QPA_PLATFORM
xvfb-run -a -s '-screen 0 1280x800x24' bash -c '
  openbox >/dev/null 2>&1 &
  sleep 1
  "$0" "$1" "$2" 6 &
  sleep 4
  import -window root "$2/screen.png"
  wait $!' "$build/tests/changes_screenshot" "$PWD" "$work"
convert "$work/screen.png" -crop 1230x800+0+0 +repage docs/changes.png

if command -v libreoffice >/dev/null; then
  "$build/bursary-cli" --quiet --students examples/students.csv --awards examples/awards.csv \
    --basic examples/basic.csv --out "$work/out" --workbook "$work/example.xlsx"
  # LibreOffice Calc's own window on the workbook: sheet tabs, frozen header, filter buttons.
  HOME="$work" xvfb-run -a -s '-screen 0 1280x800x24' bash -c '
    openbox >/dev/null 2>&1 &
    sleep 1
    libreoffice --norestore --nologo --calc "$0/example.xlsx" >/dev/null 2>&1 &
    sleep 15
    import -window root "$0/calc.png"
    kill $! 2>/dev/null || true' "$work"
  cp "$work/calc.png" docs/workbook.png
fi
