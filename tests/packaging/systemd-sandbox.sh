#!/bin/bash
# Boots systemd as PID 1 of this process's new mount, PID and cgroup namespaces (started by
# `unshare --mount --pid --fork --cgroup`), on a throwaway overlay of / whose changes stay in memory,
# after installing velmora-relay there with keys for one PC and the relay on 127.0.0.1:PORT.
#   systemd-sandbox.sh DEB PORT FOLDER      (FOLDER: an empty folder on which the sandbox is mounted)
set -euo pipefail
deb=$1 port=$2 top=$3

mount -t tmpfs tmpfs "$top"
mkdir "$top/upper" "$top/work" "$top/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$top/upper,workdir=$top/work" "$top/root"
root=$top/root

mount -t proc proc "$root/proc"
# The kernel's settings are the machine's: read-only, as container managers give them.
mount --bind "$root/proc/sys" "$root/proc/sys"
mount -o remount,bind,ro "$root/proc/sys"
mount -t sysfs -o ro sysfs "$root/sys"
mount -t cgroup2 cgroup2 "$root/sys/fs/cgroup"
mount -t tmpfs tmpfs "$root/run"
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs -o mode=755 tmpfs "$root/dev"
for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
  IFS=: read -r name major minor <<<"$node"
  mknod -m 666 "$root/dev/$name" c "$major" "$minor"
done
mkdir "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"

cp "$deb" "$root/tmp/velmora-relay.deb"
chroot "$root" sh -e -c "
  rm -rf /etc/systemd/system/*.wants
  # Nothing that would load modules or write the kernel's settings starts in the sandbox.
  for unit in systemd-sysctl.service systemd-modules-load.service modprobe@.service systemd-binfmt.service \
              proc-sys-fs-binfmt_misc.automount systemd-journald-audit.socket systemd-random-seed.service; do
    ln -sf /dev/null /etc/systemd/system/\$unit
  done
  dpkg -i /tmp/velmora-relay.deb >/tmp/dpkg.log 2>&1
  install -m 0600 /dev/null /etc/velmora-relay/keys.json
  echo '{\"pc1\": \"key-1\"}' >/etc/velmora-relay/keys.json
  sed -i -e 's/^VELMORA_RELAY_HOST=.*/VELMORA_RELAY_HOST=127.0.0.1/' \
         -e 's/^VELMORA_RELAY_PORT=.*/VELMORA_RELAY_PORT=$port/' /etc/velmora-relay/relay.conf
"

# pivot_root rather than chroot: the kernel refuses user namespaces (PrivateUsers=) to a chrooted process.
cd "$root"
mkdir -p oldroot
pivot_root . oldroot
umount -l /oldroot
# As a container manager does: systemd hands each service its credentials mount through shared propagation.
mount --make-rshared /
export container=velmora-test
exec /lib/systemd/systemd --unit=basic.target --log-target=journal
