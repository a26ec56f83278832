#!/usr/bin/env bash
# Builds the Debian package bursary_<version>_amd64.deb (Release, installed under /usr) into DIR,
# the top folder unless given:   ./package.sh [DIR]
# Install it with: sudo apt install ./bursary_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

out=${1:-.}
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DBURSARY_TESTS=OFF -DBURSARY_BENCH=OFF -DBURSARY_FUZZ=OFF >/dev/null
cmake --build build-package -j "$(jobs)"
rm -f build-package/bursary_*.deb
if ! (cd build-package && cpack -G DEB) >build-package/cpack.log 2>&1; then
  cat build-package/cpack.log >&2
  exit 1
fi
mkdir -p "$out"
for deb in build-package/bursary_*.deb; do
  cp "$deb" "$out/"
  echo "$out/$(basename "$deb")"
done
