#!/usr/bin/env bash
# The Debian packages install under /usr whatever prefix the build was configured with (this
# build's own, /usr/local by default), and packaging refuses a layout it cannot move there.
#   package_prefix_test.sh BUILD_DIR
# Only the small korvel-tools package is cut, without debug package, dependency scan or xz, to
# keep the test short; the rest of the configuration is the build's own CPackConfig.cmake.
set -uo pipefail
build=$1
for tool in cpack dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvel-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
quick=(-G DEB --config "$build/CPackConfig.cmake" -D CPACK_COMPONENTS_ALL=tools
       -D CPACK_DEBIAN_DEBUGINFO_PACKAGE=OFF -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF
       -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip)

echo "build prefix: $(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
cpack "${quick[@]}" -B "$scratch/ok" >"$scratch/ok.log" 2>&1 || { cat "$scratch/ok.log"; fail "cpack failed"; }
deb=$(ls "$scratch"/ok/korvel-tools_*.deb 2>/dev/null | head -n1)
if [ -n "$deb" ]; then
  contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
  echo "$contents"
  grep -qx './usr/bin/korvel' <<<"$contents" || fail "no ./usr/bin/korvel"
  grep -q '^\./usr/local' <<<"$contents" && fail "files under /usr/local"
  grep -v '^\./$' <<<"$contents" | grep -qv '^\./usr/' && fail "files outside /usr"
else
  fail "no korvel-tools package"
fi

# Absolute folders cannot move under /usr, nor may the prefix be changed: both refused, by name.
for case in "CPACK_KORVEL_ABSOLUTE_DIRS=CMAKE_INSTALL_LIBDIR=/opt/lib" "CPACK_PACKAGING_INSTALL_PREFIX=/usr/local"; do
  out=$(cpack "${quick[@]}" -D "$case" -B "$scratch/refused" 2>&1); rc=$?
  if [ "$rc" -eq 0 ] || ! grep -q "scripts/build-packages.sh" <<<"$out"; then
    fail "$case not refused with the way out (exit $rc)"; echo "$out" | tail -3
  fi
  ls "$scratch"/refused/*.deb >/dev/null 2>&1 && fail "$case: a package was made"
done
[ "$failures" -eq 0 ] && echo "packages install under /usr" || { echo "$failures check(s) failed"; exit 1; }
