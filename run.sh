#!/usr/bin/env bash
# Builds the program (Release) and starts the window.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}"

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBURSARY_TESTS=OFF \
  -DBURSARY_BENCH=OFF >/dev/null
cmake --build build-release -j "$(jobs)" --target bursary bursary-cli
exec ./build-release/bursary
