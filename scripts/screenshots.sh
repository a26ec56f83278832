#!/usr/bin/env bash
# Takes the screenshots of docs/ (the window idle, with settings and during a run, the Settings
# dialog, each kind of box, the summary, at twice the size too, and its PDF's first page) under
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
# The examples beside it, and their student file with one GPA cell spoilt (an award selects by
# GPA).
cp examples/students.csv "$demo/ex-students.csv"
cp examples/awards.csv "$demo/ex-awards.csv"
cp examples/basic.csv "$demo/ex-basic.csv"
awk -F, -v OFS=, 'NR == 8 { $5 = "n/a" } { print }' examples/students.csv >"$demo/ex-students-na.csv"
unset QT_QPA_PLATFORM
xvfb-run -a -s '-screen 0 1280x800x24' bash -c \
  'openbox >/dev/null 2>&1 & sleep 1; "$0" "$1" docs' "$build/tests/window_screenshots" "$demo"
# The summary at twice the size on a 1600 x 1000 screen: it must fit, buttons included.
xvfb-run -a -s '-screen 0 1600x1000x24' bash -c \
  'openbox >/dev/null 2>&1 & sleep 1; QT_SCALE_FACTOR=2 "$0" --scaled "$1" docs' \
  "$build/tests/window_screenshots" "$demo"
