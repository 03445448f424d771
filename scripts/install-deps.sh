#!/usr/bin/env bash
# Installs every Debian package that the build, the program, the tests and the
# benchmarks need. Idempotent and quick when everything is already present.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache
  # libraries
  libboost1.81-dev libssl-dev ca-certificates nlohmann-json3-dev libpcre2-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev libfreetype-dev fonts-liberation
  libqrencode-dev
  # the live screen's video (VP8, VP9)
  libvpx-dev
  libx11-dev libxext-dev libxtst-dev libxrandr-dev libxdamage-dev libxfixes-dev libatspi2.0-dev
  # the tray icon and notifications on the session bus (GDBus)
  libglib2.0-dev
  # the program window: GTK 3 with WebKitGTK
  libwebkit2gtk-4.1-dev
  # unit tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # the Windows build: MinGW-w64 (posix threads), Wine to run its programs and tests; nasm, zlib,
  # GoogleTest's sources and dpkg-source for the libraries that scripts/windows-deps.sh cross-builds;
  # libwine-dev for its complete UI Automation headers (MinGW's are stubs)
  g++-mingw-w64-x86-64-posix wine wine64 nasm libz-mingw-w64-dev googletest dpkg-dev bzip2 xz-utils
  libwine-dev
  # the Windows installer (makensis)
  nsis
  # fuzzing (make fuzz): clang with libFuzzer and the sanitizers
  clang-14 libclang-rt-14-dev
  # black-box, desktop and browser tests; osslsigncode signs the Windows tests' stand-in programs
  python3 python3-pytest python3-pytest-rerunfailures python3-websockets python3-aiohttp python3-pil python3-brotli openssl
  osslsigncode gdb
  xvfb xauth openbox xterm x11-utils xdotool dbus dbus-x11 at-spi2-core mousepad zbar-tools xclip
  chromium desktop-file-utils wmctrl
  # the tray tests' desktop: a real panel whose notification area is the StatusNotifierWatcher and host,
  # and GIO for Python, with which the tests read the bus and play the notification server
  xfce4-panel python3-gi gir1.2-glib-2.0
  # the Debian packages (make dist): checked by lintian; systemd-analyze verifies the relay's unit
  lintian systemd
  # benchmark peers
  ffmpeg ripgrep hyperfine
)

# Node.js may come from another source that bundles npm; only ask Debian for it when absent.
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The web client's npm packages, exactly as locked; again whenever the lock is newer than the install.
web_dir="$(cd "$(dirname "$0")/.." && pwd)/web"
if [ ! -d "$web_dir/node_modules" ] || [ "$web_dir/package-lock.json" -nt "$web_dir/node_modules/.package-lock.json" ]; then
  echo "install-deps: npm ci in web/"
  (cd "$web_dir" && npm ci --no-audit --no-fund --loglevel=error)
fi
