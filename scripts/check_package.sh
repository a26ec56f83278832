#!/usr/bin/env bash
# scripts/check_package.sh: builds the Debian package (package.sh, its own Release build folder),
# unpacks it into a clean folder root and checks what it installs: the programs say the
# project's version, the installed bursary-cli runs the installed examples to the end, the
# menu entry is valid and names an installed program and icon, the manual page renders without
# a warning, and the package's dependencies came from dpkg-shlibdeps.
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check_package: $*" >&2
  exit 1
}

echo "-- building the package"
./package.sh "$work/deb" | tee "$work/package.log"
deb=$(tail -n 1 "$work/package.log")
[ -f "$deb" ] || fail "package.sh made no package"
version=$(sed -n 's/^project(bursary VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(basename "$deb")" = "bursary_${version}_amd64.deb" ] ||
  fail "package file $(basename "$deb"), expected bursary_${version}_amd64.deb"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in coinor-libcbc libqt6widgets6 libqt6printsupport6 libxlsxwriter4 libc6; do
  [[ $depends == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

echo "-- unpacking into a clean root"
root=$work/root
dpkg-deb -x "$deb" "$root"
for path in usr/bin/bursary usr/bin/bursary-cli usr/share/applications/bursary.desktop \
    usr/share/icons/hicolor/scalable/apps/bursary.svg usr/share/man/man1/bursary-cli.1.gz \
    usr/share/doc/bursary/README.md usr/share/doc/bursary/LICENSE \
    usr/share/doc/bursary/copyright; do
  [ -e "$root/$path" ] || fail "the package lacks /$path"
done
if ldd "$root/usr/bin/bursary" "$root/usr/bin/bursary-cli" | grep -q 'not found'; then
  fail "a program needs a library that is not installed"
fi

echo "-- the installed README's links"
doc=$root/usr/share/doc/bursary
for link in $(grep -o '](docs/[^)]*)' "$doc/README.md" | sed 's/^](//; s/)$//' | sort -u); do
  [ -f "$doc/$link" ] || fail "the installed README links to $link, which is not installed"
done

echo "-- bursary --version and --help, without a display"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/bursary" --version)" = \
  "bursary $version" ] || fail "bursary --version does not print \"bursary $version\""
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/bursary" --help |
  grep -q '^Usage: bursary' || fail "bursary --help prints no usage"

echo "-- the installed bursary-cli"
[ "$("$root/usr/bin/bursary-cli" --version)" = "bursary-cli $version" ] ||
  fail "bursary-cli --version does not print \"bursary-cli $version\""
examples=$root/usr/share/doc/bursary/examples
"$root/usr/bin/bursary-cli" --students "$examples/students.csv" --awards "$examples/awards.csv" \
  --basic "$examples/basic.csv" --out "$work/out" 2>"$work/run.log" ||
  { cat "$work/run.log" >&2; fail "the examples did not run"; }
[ "$(tail -n 1 "$work/run.log")" = "Assignment Completed" ] ||
  { cat "$work/run.log" >&2; fail "the examples did not end in \"Assignment Completed\""; }
for file in result.csv remainder.csv eligibilities.csv; do
  [ -s "$work/out/$file" ] || fail "the examples' run wrote no $file"
done

echo "-- the installed window program starts and keeps running until stopped"
status=0
QT_QPA_PLATFORM=offscreen timeout 2 "$root/usr/bin/bursary" 2>"$work/window.log" || status=$?
[ $status -eq 124 ] ||
  { cat "$work/window.log" >&2; fail "the window program ended by itself with status $status"; }

echo "-- the menu entry"
entry=$root/usr/share/applications/bursary.desktop
desktop-file-validate "$entry"
grep -qx 'Name=Bursary' "$entry" || fail "the menu entry is not named Bursary"
program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -x "$root/usr/bin/$program" ] || fail "the menu entry starts $program, which is not installed"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
  fail "the menu entry's icon $icon is not installed"

echo "-- the manual page"
page=$root/usr/share/man/man1/bursary-cli.1.gz
zcat "$page" | groff -man -Tutf8 -ww -z 2>"$work/groff.log"
[ ! -s "$work/groff.log" ] || { cat "$work/groff.log" >&2; fail "the manual page has warnings"; }
lexgrog "$page" >/dev/null || fail "man cannot read the manual page's NAME section"
MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "Bursary $version" ||
  fail "the manual page does not carry version $version"

echo "-- package $(basename "$deb"): $(stat -c %s "$deb") bytes; Depends: $depends"
