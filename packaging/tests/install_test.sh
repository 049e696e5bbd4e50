#!/usr/bin/env bash
# The installed tree as a user of the SDK meets it.
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION viewer|no-viewer
# Installs the build into a scratch prefix and moves the prefix elsewhere (everything must be
# relocatable), then: the expected files and links; the README's example program built with
# pkg-config and with the CMake package (both names), run on the simulated camera; the installed
# korvel and halvex run from there with no library path set (their RPATH finds the library);
# the udev rule, desktop entry, metainfo and manual pages checked by their own tools.
set -euo pipefail
build=$1 source=$2 version=$3 viewer=$4
IFS=. read -r major minor patch <<<"$version"
number=$(printf '0x%08x' $(( (major << 16) | (minor << 8) | patch )))

scratch=$(mktemp -d "${TMPDIR:-/tmp}/korvel-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
skip() { echo "SKIP: $*"; }
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH
export KORVEL_SIMULATE=1

cmake --install "$build" --prefix "$scratch/staged" >"$scratch/install.log" \
  || { cat "$scratch/install.log"; exit 1; }
mv "$scratch/staged" "$scratch/moved"
P=$scratch/moved
libdir=$(cd "$P" && dirname "$(find . -name "libKorvel_API.so.$major" | head -n1)")
libdir=${libdir#./}
[ -n "$libdir" ] || { echo "FAIL: no libKorvel_API.so.$major installed"; exit 1; }

# --- files and links -----------------------------------------------------------------------
expect_file() { if [ -e "$P/$1" ]; then pass "$1"; else fail "missing $1"; fi; }
expect_file "$libdir/libKorvel_API.so.$version"
[ "$(readlink "$P/$libdir/libKorvel_API.so.$major")" = "libKorvel_API.so.$version" ] \
  && pass "libKorvel_API.so.$major -> libKorvel_API.so.$version" || fail "SONAME link"
[ "$(readlink "$P/$libdir/libKorvel_API.so")" = "libKorvel_API.so.$major" ] \
  && pass "libKorvel_API.so -> libKorvel_API.so.$major" || fail "development link"
soname=$(objdump -p "$P/$libdir/libKorvel_API.so.$version" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = "libKorvel_API.so.$major" ] && pass "SONAME $soname" || fail "SONAME is '$soname'"
for f in include/korvel_api.h "$libdir/pkgconfig/korvel_api.pc" \
         "$libdir/cmake/Korvel_API/Korvel_APIConfig.cmake" \
         "$libdir/cmake/Korvel_API/Korvel_APIConfigVersion.cmake" \
         "$libdir/cmake/Korvel_API/Korvel_APITargets.cmake" \
         "$libdir/cmake/Korvel/KorvelConfig.cmake" "$libdir/cmake/Korvel/KorvelConfigVersion.cmake" \
         bin/korvel share/man/man1/korvel.1 lib/udev/rules.d/70-zq880.rules \
         share/doc/libkorvel-api$major/copyright; do
  expect_file "$f"
done
if [ "$(find "$P/include" -type f | wc -l)" -eq 1 ]; then pass "one public header"; else
  fail "installed headers: $(cd "$P" && find include -type f)"; fi
if [ "$viewer" = viewer ]; then
  for f in bin/halvex share/man/man1/halvex.1 share/applications/halvex.desktop \
           share/icons/hicolor/scalable/apps/halvex.svg share/metainfo/halvex.metainfo.xml; do
    expect_file "$f"
  done
fi
grep -q "prefix=\${pcfiledir}" "$P/$libdir/pkgconfig/korvel_api.pc" \
  && pass "pkg-config file is relocatable" || fail "pkg-config prefix is not \${pcfiledir}-relative"

# --- the example program, from the README ----------------------------------------------------
# The README's example is the program built here, so the README cannot drift from the library.
example=$scratch/example/stream_frames.c
mkdir -p "$scratch/example"
awk '/<!-- example: stream_frames.c -->/ {found = 1; next}
     found && /^```c$/ {inside = 1; next}
     inside && /^```$/ {exit}
     inside {print}' "$source/README.md" >"$example"
[ -s "$example" ] || { echo "FAIL: no example program in README.md"; exit 1; }

check_example() {  # NAME PROGRAM
  local out
  if out=$("$2" 2>&1); then
    if grep -q "library $number" <<<"$out" && grep -q "frames [1-9]" <<<"$out"; then
      pass "$1: $(head -n1 <<<"$out"), $(tail -n1 <<<"$out")"
    else
      fail "$1 printed: $out"
    fi
  else
    fail "$1 failed: $out"
  fi
}

# pkg-config, and the runtime path the user's build chooses (the library is not on the system).
export PKG_CONFIG_PATH=$P/$libdir/pkgconfig
[ "$(pkg-config --modversion korvel_api)" = "$version" ] && pass "pkg-config version $version" \
  || fail "pkg-config --modversion: $(pkg-config --modversion korvel_api)"
# shellcheck disable=SC2046
if cc -std=c11 -Wall -Wextra -Werror -o "$scratch/example/with_pkgconfig" "$example" \
     $(pkg-config --cflags --libs korvel_api) -Wl,-rpath,"$(pkg-config --variable=libdir korvel_api)"; then
  check_example "example built with pkg-config" "$scratch/example/with_pkgconfig"
else
  fail "example does not build with pkg-config"
fi
unset PKG_CONFIG_PATH

# CMake, under both package names, with a version requirement.
for name in Korvel_API Korvel; do
  project=$scratch/cmake-$name
  mkdir -p "$project"
  cp "$example" "$project/"
  cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(consumer LANGUAGES C)
find_package($name $major.$minor REQUIRED)
if(NOT TARGET Korvel::API)
  message(FATAL_ERROR "no Korvel::API")
endif()
add_executable(stream_frames stream_frames.c)
target_link_libraries(stream_frames PRIVATE Korvel::API)
CMAKE
  if cmake -S "$project" -B "$project/build" -DCMAKE_PREFIX_PATH="$P" >"$project/log" 2>&1 \
     && cmake --build "$project/build" >>"$project/log" 2>&1; then
    check_example "example built with find_package($name)" "$project/build/stream_frames"
  else
    cat "$project/log"; fail "example does not build with find_package($name)"
  fi
done
# A major version the package is not must be refused.
project=$scratch/cmake-wrong-major
mkdir -p "$project"
printf 'cmake_minimum_required(VERSION 3.16)\nproject(c LANGUAGES C)\nfind_package(Korvel_API %s REQUIRED)\n' \
  $((major + 1)) >"$project/CMakeLists.txt"
if cmake -S "$project" -B "$project/build" -DCMAKE_PREFIX_PATH="$P" >"$project/log" 2>&1; then
  fail "find_package(Korvel_API $((major + 1))) accepted version $version"
else
  pass "find_package(Korvel_API $((major + 1))) refused"
fi

# --- the installed programs, from the moved prefix -------------------------------------------
runpath=$(objdump -p "$P/bin/korvel" | awk '$1 == "RUNPATH" || $1 == "RPATH" {print $2}')
case $runpath in \$ORIGIN/*) pass "korvel RUNPATH $runpath" ;; *) fail "korvel RUNPATH '$runpath'" ;; esac
out=$("$P/bin/korvel" --version 2>&1) && grep -qx "korvel $version" <<<"$out" \
  && grep -qx "Korvel_API $version" <<<"$out" && pass "korvel --version: $(tr '\n' ' ' <<<"$out")" \
  || fail "korvel --version: $out"
# ldd's output is taken whole first: grep -q closing the pipe early would fail it under pipefail.
loaded=$(ldd "$P/bin/korvel")
grep -q "libKorvel_API.so.$major => $P/" <<<"$loaded" \
  && pass "korvel loads the installed library" || fail "korvel loads: $(grep Korvel <<<"$loaded")"
out=$(unset KORVEL_SIMULATE; "$P/bin/korvel" --simulate info 2>&1) \
  && pass "korvel --simulate info" || fail "korvel --simulate info: $out"
if [ "$viewer" = viewer ]; then
  runpath=$(objdump -p "$P/bin/halvex" | awk '$1 == "RUNPATH" || $1 == "RPATH" {print $2}')
  case $runpath in \$ORIGIN/*) pass "halvex RUNPATH $runpath" ;; *) fail "halvex RUNPATH '$runpath'" ;; esac
  # --version answers before any display is opened.
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$P/bin/halvex" --version 2>&1) \
    && grep -qx "halvex $version" <<<"$out" && grep -qx "Korvel_API $version" <<<"$out" \
    && pass "halvex --version: $(tr '\n' ' ' <<<"$out")" || fail "halvex --version: $out"
  out=$(env -u DISPLAY "$P/bin/halvex" --help 2>&1) && grep -q "^usage: halvex" <<<"$out" \
    && pass "halvex --help" || fail "halvex --help: $out"
fi

# --- the files for the system and the desktop ------------------------------------------------
rule=$(grep -v '^#' "$P/lib/udev/rules.d/70-zq880.rules" | grep -v '^$')
[ "$rule" = 'SUBSYSTEM=="usb", ATTR{idVendor}=="117b", ATTR{idProduct}=="0201", TAG+="uaccess"' ] \
  && pass "udev rule" || fail "udev rule: $rule"
if udevadm verify --help >/dev/null 2>&1; then
  udevadm verify "$P/lib/udev/rules.d/70-zq880.rules" && pass "udevadm verify" || fail "udevadm verify"
else
  skip "udevadm verify (not in this udev)"
fi
for page in "$P"/share/man/man1/*.1; do
  warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
  [ -z "$warnings" ] && pass "man page $(basename "$page")" || fail "groff on $(basename "$page"): $warnings"
done
if [ "$viewer" = viewer ]; then
  if command -v desktop-file-validate >/dev/null; then
    # Its future errors and its hints come with exit status 0: any output counts.
    out=$(desktop-file-validate "$P/share/applications/halvex.desktop" 2>&1) && [ -z "$out" ] \
      && pass "desktop entry" || fail "desktop-file-validate: $out"
  else
    skip "desktop-file-validate not installed (desktop-file-utils)"
  fi
  if command -v appstreamcli >/dev/null; then
    # The component ID follows the desktop entry's name, halvex, not reverse DNS: a warning only.
    out=$(appstreamcli validate --no-net "$P/share/metainfo/halvex.metainfo.xml" 2>&1 || true)
    grep -q '^E:' <<<"$out" && fail "appstreamcli: $out" || pass "metainfo has no AppStream errors"
  else
    skip "appstreamcli not installed (appstream)"
  fi
  if command -v xmllint >/dev/null; then
    xmllint --noout "$P/share/icons/hicolor/scalable/apps/halvex.svg" && pass "icon is well-formed SVG" \
      || fail "icon is not well-formed XML"
  fi
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the installed tree works"
