#!/usr/bin/env bash
# Takes the screenshots of docs/ (the window idle and during a run, and each kind of box) under
# Xvfb with the Openbox window manager, from a generated large instance (10,000 students,
# 100 awards, seed 1) in /tmp/aid-office/Bursaries 2026. Needs a build (./test.sh); takes about
# a minute, most of it one whole run.
#   scripts/screenshots.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${SCREENSHOT_PACKAGES[@]}"
build=${1:-build}
demo="/tmp/aid-office/Bursaries 2026"
rm -rf "$demo"
mkdir -p "$demo"
"$build/bench/bursary-generate" 10000x100 1 "$demo" >/dev/null
printf 'query,name,total,discrete,granularity,holdback,cap\nall,Hardship Fund,5000,false,0,0,8000\n' \
  >"$demo/awards-draft.csv"
unset QT_QPA_PLATFORM
xvfb-run -a -s '-screen 0 1280x800x24' bash -c \
  'openbox >/dev/null 2>&1 & sleep 1; "$0" "$1" docs' "$build/tests/window_screenshots" "$demo"
