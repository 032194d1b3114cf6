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
# apt-get source needs a deb-src entry for the archive the binaries come from.
if ! apt-get source --print-uris -qq pcre2 >/dev/null 2>&1; then
  src_list=/etc/apt/sources.list.d/kavrin-deb-src.sources
  echo "windows-sysroot: adding $src_list" >&2
  sed -n '/^Types: deb$/,/^$/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
    sed 's/^Types: deb$/Types: deb-src/' | $SUDO tee "$src_list" >/dev/null
  if [ ! -s "$src_list" ]; then
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
      $SUDO tee "$src_list" >/dev/null
  fi
  $SUDO apt-get update -qq >&2
fi

versions=""
for p in "${packages[@]}"; do
  v=$(apt-cache showsrc "$p" | sed -n 's/^Version: //p' | sort -V | tail -1)
  [ -n "$v" ] || { echo "windows-sysroot: no source package $p" >&2; exit 1; }
  versions+="$p=$v "
done
key=$(printf '%s %s %s' "$versions" "$(x86_64-w64-mingw32-g++-posix -dumpversion)" \
  "$(sha256sum "$0" "$toolchain" | cut -c1-64)" | sha256sum | cut -c1-16)
cache="${KAVRIN_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kavrin}"
sysroot="$cache/windows-sysroot-$key"
if [ -f "$sysroot/.complete" ]; then
  echo "$sysroot"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$sysroot"
mkdir -p "$sysroot"
cd "$work"
for p in "${packages[@]}"; do
  apt-get source -qq "$p" >/dev/null 2>&1 || apt-get source "$p" >&2
done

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
cmake_lib pcre2-*/ -DPCRE2_SUPPORT_JIT=ON -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_PCRE2GREP=OFF \
  -DPCRE2_BUILD_TESTS=OFF -DPCRE2_STATIC_PIC=ON
# cmark-gfm: the static libraries only; users compile with the static-define macros.
cmake_lib cmark-gfm-*/ -DCMARK_SHARED=OFF -DCMARK_STATIC=ON -DCMARK_TESTS=OFF
cmake_lib utf8proc-*/ -DUTF8PROC_INSTALL=ON
cmake_lib googletest-*/ -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF

# pkg-config files in the names the Linux build looks up.
mkdir -p "$sysroot/lib/pkgconfig"
cat > "$sysroot/lib/pkgconfig/libcmark-gfm.pc" <<PC
prefix=$sysroot
Name: libcmark-gfm
Description: cmark-gfm (static, Windows)
Version: $(apt-cache showsrc cmark-gfm | sed -n 's/^Version: //p' | sort -V | tail -1)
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
cp cpp-httplib-*/httplib.h "$sysroot/include/httplib.h"
echo "$versions" > "$sysroot/.complete"
echo "$sysroot"
