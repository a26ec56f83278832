#!/usr/bin/env bash
# The large cancel check: a run of the generated 10000x100 instance (10,000 students, 100 awards,
# seed 1) through the window under the offscreen platform, cancelled three seconds into its
# main pass. Passes when Cancel ends the run within 5 s, the progress line kept repainting and
# the output folder is byte-identical afterwards; prints the figures. The same test runs in
# ./test.sh; this runs it alone. Needs a build (./test.sh).
#   scripts/check_cancel_large.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
QT_QPA_PLATFORM=offscreen "$build/tests/run_window_test" \
  --gtest_filter='GeneratedRunTest.CancelEndsARunOfTheLargeInstance*'
