#!/usr/bin/env bash
# Builds the libraries Debian ships no mingw-w64 build of (PCRE2, cmark-gfm, utf8proc,
# GoogleTest) from Debian's own source packages with the project's toolchain file, into a
# sysroot cached under a key made of the source versions and the compiler's. Prints the
# sysroot's path on standard output. Header-only libraries (nlohmann-json, toml++, Boost) are
# used from the Debian -dev packages as they are; cpp-httplib (the tests' local servers) comes
# from its source package, whose httplib.h holds the implementation that the -dev package's
# split header leaves to a shared library.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
toolchain="$root/cmake/mingw-w64.cmake"
packages=(pcre2 cmark-gfm utf8proc googletest cpp-httplib)

SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
# apt-get source needs deb-src entries. They are derived from the machine's own binary entries
# (deb822 stanzas and one-line lists alike), so the sources come from the archives it already
# trusts; no archive is named here.
if ! apt-get source --print-uris -qq pcre2 >/dev/null 2>&1; then
  echo "windows-sysroot: adding deb-src entries beside the machine's deb entries" >&2
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:([^\n]* )?deb( |\n|$)/ && !/(^|\n)Enabled: *no/ {
        sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f"
  done | $SUDO tee /etc/apt/sources.list.d/kavrin-deb-src.sources >/dev/null
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && [ "$f" != /etc/apt/sources.list.d/kavrin-deb-src.list ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"
  done | $SUDO tee /etc/apt/sources.list.d/kavrin-deb-src.list.new >/dev/null
  $SUDO mv /etc/apt/sources.list.d/kavrin-deb-src.list.new /etc/apt/sources.list.d/kavrin-deb-src.list
  [ -s /etc/apt/sources.list.d/kavrin-deb-src.sources ] || $SUDO rm -f /etc/apt/sources.list.d/kavrin-deb-src.sources
  [ -s /etc/apt/sources.list.d/kavrin-deb-src.list ] || $SUDO rm -f /etc/apt/sources.list.d/kavrin-deb-src.list
  $SUDO apt-get update -qq >&2
fi

# The versions the archives list, newest first. The newest listed is not always one the mirror
# serves (a security upload can be listed before its files arrive), so each package is fetched
# at the newest version that downloads, and the sysroot is keyed on what was fetched. The choice
# is remembered under a key of the listed versions, so a cached sysroot needs no download.
listed=""
for p in "${packages[@]}"; do
  vs=$(apt-cache showsrc "$p" | sed -n 's/^Version: //p' | sort -Vru | tr '\n' ' ')
  [ -n "$vs" ] || { echo "windows-sysroot: no source package $p (no deb-src entry?)" >&2; exit 1; }
  listed+="$p: $vs; "
done
compiler=$(x86_64-w64-mingw32-g++-posix -dumpversion)
script_sums=$(sha256sum "$0" "$toolchain" | cut -c1-64)
cache="${KAVRIN_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kavrin}"
chosen_file="$cache/windows-sources-$(printf '%s' "$listed" | sha256sum | cut -c1-16)"
sysroot_for() {  # the fetched versions
  echo "$cache/windows-sysroot-$(printf '%s %s %s' "$1" "$compiler" "$script_sums" | sha256sum | cut -c1-16)"
}
if [ -f "$chosen_file" ]; then
  sysroot=$(sysroot_for "$(cat "$chosen_file")")
  if [ -f "$sysroot/.complete" ]; then
    echo "$sysroot"
    exit 0
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
versions=""
for p in "${packages[@]}"; do
  got=""
  for v in $(apt-cache showsrc "$p" | sed -n 's/^Version: //p' | sort -Vru); do
    mkdir -p "$work/$p"
    if (cd "$work/$p" && apt-get source -qq "$p=$v" >/dev/null 2>&1); then
      got=$v
      break
    fi
    echo "windows-sysroot: $p $v did not download; trying an older version" >&2
    rm -rf "${work:?}/$p"
  done
  [ -n "$got" ] || { echo "windows-sysroot: no listed version of $p downloads" >&2; exit 1; }
  versions+="$p=$got "
done
sysroot=$(sysroot_for "$versions")
if [ -f "$sysroot/.complete" ]; then
  mkdir -p "$cache" && printf '%s' "$versions" > "$chosen_file"
  echo "$sysroot"
  exit 0
fi
rm -rf "$sysroot"
mkdir -p "$sysroot"

jobs=${KAVRIN_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake_lib() {  # source dir, extra options...
  local src=$1
  shift
  cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$sysroot" \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_CROSSCOMPILING_EMULATOR= "$@" >/dev/null
  cmake --build "$src/_build" -j "$jobs" >/dev/null
  cmake --install "$src/_build" >/dev/null
}

# 8-bit PCRE2 with Unicode and JIT, as the Linux build uses it.
cmake_lib pcre2/pcre2-*/ -DPCRE2_SUPPORT_JIT=ON -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_PCRE2GREP=OFF \
  -DPCRE2_BUILD_TESTS=OFF -DPCRE2_STATIC_PIC=ON
# cmark-gfm: the static libraries only; users compile with the static-define macros.
cmake_lib cmark-gfm/cmark-gfm-*/ -DCMARK_SHARED=OFF -DCMARK_STATIC=ON -DCMARK_TESTS=OFF
cmake_lib utf8proc/utf8proc-*/ -DUTF8PROC_INSTALL=ON
cmake_lib googletest/googletest-*/ -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF

# pkg-config files in the names the Linux build looks up.
mkdir -p "$sysroot/lib/pkgconfig"
cat > "$sysroot/lib/pkgconfig/libcmark-gfm.pc" <<PC
prefix=$sysroot
Name: libcmark-gfm
Description: cmark-gfm (static, Windows)
Version: $(printf '%s' "$versions" | sed -n 's/.*cmark-gfm=\([^ ]*\).*/\1/p')
Libs: -L\${prefix}/lib -lcmark-gfm-extensions -lcmark-gfm
Cflags: -I\${prefix}/include -DCMARK_GFM_STATIC_DEFINE -DCMARK_GFM_EXTENSIONS_STATIC_DEFINE
PC
# The PCRE2 file must name the static define too.
sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DPCRE2_STATIC/' "$sysroot/lib/pkgconfig/libpcre2-8.pc"
if [ ! -f "$sysroot/lib/pkgconfig/libutf8proc.pc" ]; then
  printf 'prefix=%s\nName: libutf8proc\nDescription: utf8proc\nVersion: 2\nLibs: -L${prefix}/lib -lutf8proc\nCflags: -I${prefix}/include -DUTF8PROC_STATIC\n' \
    "$sysroot" > "$sysroot/lib/pkgconfig/libutf8proc.pc"
else
  sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DUTF8PROC_STATIC/' "$sysroot/lib/pkgconfig/libutf8proc.pc"
fi
# Header-only libraries as Debian ships them.
for h in nlohmann toml++ boost; do
  [ -e "/usr/include/$h" ] && ln -sfn "/usr/include/$h" "$sysroot/include/$h"
done
cp cpp-httplib/cpp-httplib-*/httplib.h "$sysroot/include/httplib.h"
echo "$versions" > "$sysroot/.complete"
printf '%s' "$versions" > "$chosen_file"
echo "$sysroot"
