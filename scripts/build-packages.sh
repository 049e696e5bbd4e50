#!/usr/bin/env bash
# Builds the Debian packages (libkorvel-api1, libkorvel-api-dev, korvel-tools, halvex,
# python3-korvel and their -dbgsym packages) with CPack and checks them: each package's control fields and contents, the
# dependencies between them, stripped binaries, and the debug symbols matched by build ID.
#   bash scripts/build-packages.sh [--build DIR]      (default build-packages/)
# Afterwards: sudo apt install ./build-packages/*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-packages
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: $0 [--build DIR]" >&2; exit 2 ;;
  esac
done
command -v dpkg-shlibdeps >/dev/null || { echo "dpkg-dev is missing: bash scripts/install-deps.sh" >&2; exit 1; }
command -v file >/dev/null || { echo "file is missing: bash scripts/install-deps.sh" >&2; exit 1; }

# /usr: the Debian layout (multiarch libdir); with debug information, which CPack moves into
# the -dbgsym packages while it strips the binaries it packs.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr -DKORVEL_BUILD_TESTS=OFF
cmake --build "$build" -j "${KORVEL_JOBS:-2}"
rm -f "$build"/*.deb "$build"/*.ddeb
(cd "$build" && cpack -G DEB)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
major=${version%%.*}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
deb() { ls "$build"/"$1"_*.deb 2>/dev/null | head -n1; }

for package in "libkorvel-api$major" libkorvel-api-dev korvel-tools halvex python3-korvel; do
  file=$(deb "$package")
  if [ -z "$file" ]; then fail "no package $package"; continue; fi
  echo "=== $(basename "$file")"
  dpkg-deb --info "$file" | sed -n '/Package:/,$p'
  dpkg-deb --contents "$file" | awk '{print "    " $6 ($7 ? " " $7 " " $8 : "")}'
  [ "$(dpkg-deb --field "$file" Version)" = "$version-1" ] || fail "$package version"
  grep -q "usr/share/doc/$package/copyright" <<<"$(dpkg-deb --contents "$file")" || fail "$package has no copyright file"
done

# What each package must hold and depend on.
contents() { dpkg-deb --contents "$(deb "$1")" | awk '{print $6}'; }
depends() { dpkg-deb --field "$(deb "$1")" Depends; }
grep -q "/libKorvel_API.so.$major$" <<<"$(contents "libkorvel-api$major")" || fail "runtime: no SONAME link"
grep -q "/libKorvel_API.so.$version$" <<<"$(contents "libkorvel-api$major")" || fail "runtime: no library"
grep -q "/lib/udev/rules.d/70-zq880.rules$" <<<"$(contents "libkorvel-api$major")" || fail "runtime: no udev rule"
grep -q "/libKorvel_API.so$" <<<"$(contents "libkorvel-api$major")" && fail "runtime holds the development link"
grep -q shlibs <<<"$(dpkg-deb --ctrl-tarfile "$(deb "libkorvel-api$major")" | tar -t)" || fail "runtime: no shlibs file"
grep -q "libusb-1.0-0" <<<"$(depends "libkorvel-api$major")" || fail "runtime: no libusb dependency ($(depends "libkorvel-api$major"))"
for f in /usr/include/korvel_api.h "/libKorvel_API.so$" /pkgconfig/korvel_api.pc \
         /cmake/Korvel_API/Korvel_APIConfig.cmake /cmake/Korvel/KorvelConfig.cmake; do
  grep -q "$f" <<<"$(contents libkorvel-api-dev)" || fail "development: no $f"
done
for package in libkorvel-api-dev korvel-tools halvex; do
  grep -q "libkorvel-api$major (= $version-1)" <<<"$(depends "$package")" || fail "$package: $(depends "$package")"
done
grep -q "/usr/bin/korvel$" <<<"$(contents korvel-tools)" || fail "tools: no korvel"
grep -q "libqt6widgets6" <<<"$(depends halvex)" || fail "halvex: no Qt dependency ($(depends halvex))"
for f in /usr/bin/halvex /usr/share/applications/halvex.desktop \
         /usr/share/icons/hicolor/scalable/apps/halvex.svg /usr/share/metainfo/halvex.metainfo.xml \
         /usr/share/man/man1/halvex.1; do
  grep -q "$f" <<<"$(contents halvex)" || fail "halvex: no $f"
done

# The Python module: the package in Debian's module folder, its stubs, the interpreter and numpy.
pydir=/usr/lib/python3/dist-packages/korvel
for f in "$pydir/__init__.py" "$pydir/_camera.py" "$pydir/__init__.pyi" "$pydir/py.typed" \
         "$pydir/_korvel\.cpython-[0-9]*-.*linux-gnu\.so$"; do
  grep -q "$f" <<<"$(contents python3-korvel)" || fail "python3-korvel: no $f"
done
for d in "libkorvel-api$major (= $version-1)" "python3 (>= 3" python3-numpy libstdc++6; do
  grep -qF "$d" <<<"$(depends python3-korvel)" || fail "python3-korvel: no $d ($(depends python3-korvel))"
done

# Stripped binaries, and debug symbols for each in a -dbgsym package under its build ID.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for f in "$build"/*.deb "$build"/*.ddeb; do [ -e "$f" ] && dpkg-deb -x "$f" "$scratch"; done
for binary in "$scratch/usr/bin/korvel" "$scratch/usr/bin/halvex" "$scratch"/usr/lib/*/libKorvel_API.so.$version \
              "$scratch"/usr/lib/libKorvel_API.so.$version "$scratch"/usr/lib/python3/dist-packages/korvel/_korvel.*.so; do
  [ -e "$binary" ] || continue
  grep -q "not stripped" <<<"$(file -b "$binary")" && fail "$(basename "$binary") is not stripped"
  id=$(file -b "$binary" | sed -n 's/.*BuildID\[sha1\]=\([0-9a-f]*\).*/\1/p')
  [ -e "$scratch/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] \
    && echo "ok: $(basename "$binary") stripped, debug symbols in a dbgsym package" \
    || fail "no debug symbols for $(basename "$binary") (build ID $id)"
done
# The unpacked tree runs as installed (the programs' RPATH finds the library).
KORVEL_SIMULATE=1 "$scratch/usr/bin/korvel" --version && KORVEL_SIMULATE=1 "$scratch/usr/bin/korvel" info \
  || fail "the unpacked korvel does not run"

# The unpacked module imports with Debian's interpreter and finds the unpacked library.
PYTHONPATH=$scratch/usr/lib/python3/dist-packages /usr/bin/python3 -c '
import korvel
with korvel.Camera(simulate=True) as cam:
    print("python3-korvel:", korvel.__file__, cam.grab(size="VGA").bgr().shape)
' || fail "the unpacked korvel module does not import and grab"

ls -l "$build"/*.deb "$build"/*.ddeb 2>/dev/null || true
if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "packages built and checked in $build"
