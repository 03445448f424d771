#!/usr/bin/env bash
# Builds the libraries of the Windows build (static, MinGW-w64 x86_64) from Debian's own source packages
# into a prefix kept outside the clone, and prints that prefix as its last line.
#
# The prefix is named by a hash of this script, the toolchain file and the Debian packages used as they
# are, so a second run finds it complete and rebuilds nothing. A build happens in a temporary folder that
# is renamed into place once complete: an interrupted build never looks complete.
set -euo pipefail

# Debian source packages: the versions of the Linux build's -dev packages, or, where that version came
# from the security pool (which serves no sources), the main pool's version of the same upstream release.
SOURCES=(
  openssl=3.0.20-1~deb12u2        # Linux: 3.0.19-1~deb12u2 (security)
  libjpeg-turbo=1:2.1.5-2
  libpng1.6=1.6.39-2+deb12u5      # Linux: 1.6.39-2+deb12u4, no longer served
  freetype=2.12.1+dfsg-5+deb12u4
  pcre2=10.42-1                   # Linux: 10.42-1+deb12u2 (security)
  libvpx=1.12.0-1+deb12u5
)
# Upstream's tarball as Debian ships it, without Debian's part: the mirror does not serve
# qrencode_4.1.1-1.debian.tar.xz, and its two patches touch only the command-line tool and the build's
# verbosity, not the library.
UPSTREAM_SOURCES=(
  qrencode=4.1.1-1
)
MIRROR=http://deb.debian.org/debian
SUITES="bookworm bookworm-updates"
# Used as Debian ships them: the compiler, zlib, GoogleTest's sources, nasm; Boost and nlohmann/json are
# header-only and are linked into the prefix from the host.
PACKAGES_AS_IS=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest nasm)
MINGW_ROOT=/usr/x86_64-w64-mingw32

repo=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$repo/cmake/mingw-w64.cmake
cache=${XDG_CACHE_HOME:-$HOME/.cache}/velmora/windows-deps
key=$( { cat "$0" "$toolchain"; dpkg-query -W "${PACKAGES_AS_IS[@]}"; } | sha256sum | cut -c1-16)
prefix=$cache/$key

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
# One build at a time on this machine; a run that waited here finds the prefix complete.
exec 9>"$cache/lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

renice -n 10 -p $$ >/dev/null
jobs=$(nproc)
work=$cache/$key.partial
stage=$work/prefix
# What an interrupted build left behind, of this key or another.
rm -rf "$cache"/*.partial "$prefix"
mkdir -p "$work/src" "$work/build" "$work/logs" "$stage/include" "$stage/lib/pkgconfig" "$stage/share/cmake"
say() { echo "windows-deps: $*" >&2; }

# Runs one build step with its output in a log and says how long it took. Any failing command stops
# the script (set -e); the log's end is shown then.
current_log=
trap 'status=$?; if ((status)) && [ -n "$current_log" ]; then
        say "failed; the end of $current_log:"; tail -n 40 "$current_log" >&2; fi' EXIT
step() {
  local name=$1 start=$SECONDS
  shift
  current_log=$work/logs/$name.log
  "$@" >"$current_log" 2>&1
  current_log=
  say "$name: $((SECONDS - start)) s"
}

# --- sources: apt-get source through a private sources list; the system's lists stay untouched ---
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$cache/sources"
cat >"$apt_dir/debian.sources" <<EOF
Types: deb-src
URIs: $MIRROR
Suites: $SUITES
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
apt_options=(-o "Dir::Etc::sourcelist=$apt_dir/debian.sources" -o Dir::Etc::sourceparts=-
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)

fetch_sources() {
  apt-get "${apt_options[@]}" -qq update
  local source
  for source in "${SOURCES[@]}"; do
    download "$source"
    # dpkg-source unpacks and applies Debian's patches.
    dpkg-source -x "$cache/sources/$(source_name "$source")_$(debian_version "$source").dsc" \
      "$work/src/$(source_name "$source")"
  done
  for source in "${UPSTREAM_SOURCES[@]}"; do
    download "$source" --tar-only
    mkdir "$work/src/$(source_name "$source")"
    tar -xf "$cache/sources/$(source_name "$source")_$(upstream_version "$source").orig.tar."* \
      -C "$work/src/$(source_name "$source")" --strip-components=1
  done
}

source_name() { echo "${1%%=*}"; }
debian_version() { local version=${1#*=}; echo "${version#*:}"; }  # as in file names: no epoch
upstream_version() { local version; version=$(debian_version "$1"); echo "${version%-*}"; }

download() {
  local source=$1
  shift
  if ! (cd "$cache/sources" && apt-get "${apt_options[@]}" -qq source --download-only "$@" "$source"); then
    say "$source is not served by $MIRROR any more; pin a version that is in $0:"
    apt-cache "${apt_options[@]}" madison "$(source_name "$source")" >&2 || true
    return 1
  fi
}
step sources fetch_sources

# --- host pieces: zlib from libz-mingw-w64-dev (its static library only, not the import library),
# and the header-only Boost and nlohmann/json ---
ln -s "$MINGW_ROOT/lib/libz.a" "$stage/lib/libz.a"
ln -s "$MINGW_ROOT/include/zlib.h" "$MINGW_ROOT/include/zconf.h" "$stage/include/"
zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
cat >"$stage/lib/pkgconfig/zlib.pc" <<EOF
prefix=$stage
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zlib
Description: zlib compression library
Version: ${zlib_version%%+*}
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
ln -s /usr/include/boost "$stage/include/boost"
ln -s /usr/include/nlohmann "$stage/include/nlohmann"
# nlohmann/json's package files locate the headers relative to themselves: copied, they name the prefix.
cp -r /usr/share/cmake/nlohmann_json "$stage/share/cmake/"

# --- the libraries ---
cmake_library() {
  local name=$1 source=$2
  shift 2
  cmake -S "$source" -B "$work/build/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DVELMORA_WINDOWS_DEPS="$stage" -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF "$@"
  cmake --build "$work/build/$name" -j "$jobs"
  cmake --install "$work/build/$name"
}

build_openssl() (
  cd "$work/src/openssl"
  # The folders compiled in are where a program looks for openssl.cnf and for engine and provider DLLs:
  # Windows folders that only administrators can write to (the default, /usr/local/..., would mean
  # C:\usr\local\..., which any user can create). Configure takes "C:/..." for a relative folder when
  # it runs on Linux, so the configuration folder is given to make.
  ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix CXX=g++-posix \
    no-shared no-tests --prefix="C:/Program Files/OpenSSL" --libdir=lib
  make -j "$jobs" build_libs OPENSSLDIR="C:/Program Files/Common Files/SSL"
  # Only what a program links: the libraries and the headers (generated ones included).
  mkdir -p "$stage/include/openssl"
  cp libssl.a libcrypto.a "$stage/lib/"
  cp include/openssl/*.h "$stage/include/openssl/"
)

# libvpx's own configure: the VP8 and VP9 encoders and decoders, real-time encoding only, nasm for its
# assembly; the library and its headers only.
build_libvpx() (
  mkdir -p "$work/build/libvpx"
  cd "$work/build/libvpx"
  CROSS=x86_64-w64-mingw32- CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix \
    "$work/src/libvpx/configure" --target=x86_64-win64-gcc --prefix="$stage" --as=nasm \
    --enable-static --disable-shared --enable-vp8 --enable-vp9 --enable-realtime-only \
    --disable-examples --disable-tools --disable-docs --disable-unit-tests
  make -j "$jobs"
  make install
)

step libjpeg-turbo cmake_library libjpeg-turbo "$work/src/libjpeg-turbo" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm
step libpng cmake_library libpng "$work/src/libpng1.6" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
step freetype cmake_library freetype "$work/src/freetype" \
  -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_REQUIRE_ZLIB=ON
step pcre2 cmake_library pcre2 "$work/src/pcre2" \
  -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF -DPCRE2_SUPPORT_JIT=ON \
  -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF
step qrencode cmake_library qrencode "$work/src/qrencode" -DWITH_TOOLS=OFF -DWITH_TESTS=OFF
step googletest cmake_library googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
step openssl build_openssl
step libvpx build_libvpx

# PCRE2's headers declare its functions as DLL imports unless told the library is static; its package
# file does not say so, this prefix's does, for every program that finds it through pkg-config.
sed -i 's/^Cflags: .*/& -DPCRE2_STATIC/' "$stage/lib/pkgconfig/libpcre2-8.pc"
# What the libraries' builds install beside them and no build here uses: tools, manuals.
rm -rf "$stage/bin" "$stage/man" "$stage/share/doc" "$stage/share/man"

# The package files name the temporary folder; make them name the final one before the move.
grep -rlIZ -- "$stage" "$stage" | xargs -0 -r sed -i "s|$stage|$prefix|g"
touch "$stage/.complete"
mv "$stage" "$prefix"
rm -rf "$work"
say "built in $SECONDS s"
echo "$prefix"
