#!/usr/bin/env bash
# Builds the Debian packages velmora and velmora-relay from a finished Linux build:
#
#   build-packages.sh VERSION VELMORA_BIN WEB_DIR RELAY_BIN OUT_DIR
#
# Each package is laid out in a staging root (OUT_DIR/staging/debian/<package>, as debhelper would) with
# stripped binaries and modes 0755/0644, its Depends computed from the binary by dpkg-shlibdeps, its
# control file written by dpkg-gencontrol from ./control, then packed by dpkg-deb with root owning every
# file, as OUT_DIR/<package>_<VERSION>_<arch>.deb.
set -euo pipefail
umask 022

if (($# != 5)); then
  echo "usage: $0 VERSION VELMORA_BIN WEB_DIR RELAY_BIN OUT_DIR" >&2
  exit 2
fi
version=$1 velmora_bin=$2 web_dir=$3 relay_bin=$4 out_dir=$5
here=$(cd "$(dirname "$0")" && pwd)
linux_dir=$here/../linux

# File dates and the changelog's date: the last commit's time, so a rebuild gives the same packages.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$here" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

# dpkg-gencontrol and dpkg-shlibdeps read debian/control and debian/changelog below their folder.
work=$out_dir/staging
rm -rf "$work" "$out_dir"/*.deb
mkdir -p "$work/debian"
cp "$here/control" "$work/debian/control"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -R -u -d "@$SOURCE_DATE_EPOCH")/" \
  "$here/changelog.in" >"$work/debian/changelog"

# Stripped as dh_strip does: no debugging symbols, no .comment or .note sections.
install_binary() {
  install -D -m 0755 "$1" "$2"
  strip --remove-section=.comment --remove-section=.note --strip-unneeded "$2"
}

# What every package carries: its copyright, changelog and manual pages, compressed as Debian's tools do.
install_docs() {
  local package=$1 root=$2 page=$3
  install -D -m 0644 "$here/copyright" "$root/usr/share/doc/$package/copyright"
  install -D -m 0644 "$work/debian/changelog" "$root/usr/share/doc/$package/changelog"
  gzip -9n "$root/usr/share/doc/$package/changelog"
  install -D -m 0644 "$here/$page" "$root/usr/share/man/man1/$page"
  gzip -9n "$root/usr/share/man/man1/$page"
  if [ -f "$here/ru/$page" ]; then  # the program's users read Russian
    install -D -m 0644 "$here/ru/$page" "$root/usr/share/man/ru/man1/$page"
    gzip -9n "$root/usr/share/man/ru/man1/$page"
  fi
  if [ -f "$here/$package.lintian-overrides" ]; then
    install -D -m 0644 "$here/$package.lintian-overrides" "$root/usr/share/lintian/overrides/$package"
  fi
}

# pack PACKAGE ROOT BINARY...: Depends from the binaries' libraries, the control file, the .deb.
pack() {
  local package=$1 root=$2
  shift 2
  local binaries=()
  for binary in "$@"; do binaries+=("${root#"$work/"}/$binary"); done
  # dpkg-shlibdeps finds the package's root by its DEBIAN folder.
  install -d -m 0755 "$root/DEBIAN"
  (cd "$work" && dpkg-shlibdeps -T"debian/$package.substvars" "${binaries[@]}")
  (cd "$root" && find . -type f ! -path './DEBIAN/*' -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
    >"$root/DEBIAN/md5sums"
  chmod 0644 "$root/DEBIAN/md5sums"
  (cd "$work" && dpkg-gencontrol -p"$package" -P"${root#"$work/"}" -T"debian/$package.substvars" -v"$version")
  chmod 0644 "$root/DEBIAN/control"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$out_dir" >/dev/null
}

# install_web FOLDER: the built web client, with the files' times: a server sends a precompressed copy
# only when it is not older than its file.
install_web() {
  (cd "$web_dir" && find . -type f) | while read -r file; do
    install -D -p -m 0644 "$web_dir/$file" "$1/$file"
  done
}

velmora=$work/debian/velmora
install_binary "$velmora_bin" "$velmora/usr/bin/velmora"
# The window's module (GTK and WebKitGTK), built beside the program, which loads it from ../lib/velmora.
install_binary "$(dirname "$velmora_bin")/velmora-window.so" "$velmora/usr/lib/velmora/velmora-window.so"
chmod 0644 "$velmora/usr/lib/velmora/velmora-window.so"
install_web "$velmora/usr/share/velmora/web"
install -D -m 0644 "$linux_dir/velmora.desktop" "$velmora/usr/share/applications/velmora.desktop"
install -D -m 0644 "$linux_dir/velmora.svg" "$velmora/usr/share/icons/hicolor/scalable/apps/velmora.svg"
# The same icon as the web client's 256-pixel picture, for desktops that draw no SVG.
install -D -m 0644 "$web_dir/icon.png" "$velmora/usr/share/icons/hicolor/256x256/apps/velmora.png"
install_docs velmora "$velmora" velmora.1

relay=$work/debian/velmora-relay
install_binary "$relay_bin" "$relay/usr/bin/velmora-relay"
# The relay serves the same client to phones (found as ../share/velmora-relay/web).
install_web "$relay/usr/share/velmora-relay/web"
install -D -m 0644 "$here/velmora-relay.service" "$relay/lib/systemd/system/velmora-relay.service"
install -D -m 0644 "$here/relay.conf" "$relay/etc/velmora-relay/relay.conf"
install -D -m 0644 "$here/README.Debian" "$relay/usr/share/doc/velmora-relay/README.Debian"
install -D -m 0644 "$here/tls.conf" "$relay/usr/share/doc/velmora-relay/examples/tls.conf"
install_docs velmora-relay "$relay" velmora-relay.1
for script in postinst prerm postrm; do
  install -D -m 0755 "$here/velmora-relay.$script" "$relay/DEBIAN/$script"
done
install -D -m 0644 "$here/velmora-relay.conffiles" "$relay/DEBIAN/conffiles"

pack velmora "$velmora" usr/bin/velmora usr/lib/velmora/velmora-window.so
pack velmora-relay "$relay" usr/bin/velmora-relay
