# Sourced by run.sh and test.sh: installs the Debian packages a build needs when any is missing.

# ensure_packages pkg...: as root, one `apt-get update` and one `apt-get install -y` of exactly
# the missing packages; otherwise prints the apt-get line to run and fails.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get update -q >&2 &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
  else
    echo "Missing Debian packages. Run:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
}

# What every build needs (libqt6opengl6-dev: the CMake files of Qt Charts look for Qt OpenGL).
BUILD_PACKAGES=(g++ cmake ninja-build pkg-config coinor-libcbc-dev libcli11-dev
  nlohmann-json3-dev qt6-base-dev qt6-charts-dev libqt6opengl6-dev liblemon-dev libxlsxwriter-dev)
# What the tests and benchmarks need besides.
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev clang-format python3-openpyxl)
# What scripts/screenshots.sh needs besides: a virtual display, a window manager, ImageMagick.
SCREENSHOT_PACKAGES=(xvfb openbox imagemagick poppler-utils)
# What the sanitizer and fuzzing pass needs besides.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# What package.sh and the package check need besides: dpkg-shlibdeps, the file type test CPack
# runs before it, the desktop-entry validator and man.
PACKAGE_PACKAGES=(dpkg-dev file desktop-file-utils man-db)
# What scripts/long_units.sh needs: the tags that give each function's first and last line.
LINT_PACKAGES=(universal-ctags)

jobs() { nproc 2>/dev/null || echo 2; }
