#!/usr/bin/env bash
# Builds everything and runs every test; exits non-zero on any failure.
#   ./test.sh          the test suite
#   ./test.sh --full   besides: the suite again under AddressSanitizer and UBSan, and each fuzz
#                      target for a bounded time, and the Debian package built, unpacked and
#                      checked (what CI runs)
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh

full=0
[ "${1:-}" = "--full" ] && full=1

packages=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}")
[ $full -eq 1 ] && packages+=("${FUZZ_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}")
ensure_packages "${packages[@]}"

export QT_QPA_PLATFORM=offscreen

echo "== format check (scripts/check_format.sh --fix mends it)"
scripts/check_format.sh
echo "== layer check (scripts/check_layers.sh: no include up a layer, no circle)"
scripts/check_layers.sh

# CI treats every compiler warning as an error.
werror=OFF
{ [ $full -eq 1 ] || [ -n "${CI:-}" ]; } && werror=ON

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBURSARY_WERROR=$werror >/dev/null
cmake --build build -j "$(jobs)"
ctest --test-dir build --output-on-failure -j "$(jobs)"

if [ $full -eq 1 ]; then
  echo "== sanitizer pass (AddressSanitizer, UndefinedBehaviorSanitizer)"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DBURSARY_SANITIZE=ON -DBURSARY_FUZZ=ON -DBURSARY_BENCH=OFF >/dev/null
  cmake --build build-asan -j "$(jobs)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions="$PWD/scripts/lsan.supp" \
    ctest --test-dir build-asan --output-on-failure -j "$(jobs)"
  echo "== fuzzing"
  scripts/fuzz.sh build-asan "${FUZZ_SECONDS:-60}"
  echo "== package"
  scripts/check_package.sh
fi
