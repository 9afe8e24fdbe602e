#!/bin/sh
# PID 1 of the test's private namespaces (started by `unshare --pid --fork --mount --net --uts
# --ipc --cgroup --mount-proc --propagation private`): makes the mounts a systemd needs without
# touching the machine's, then becomes that systemd.
#
#   ns_init.sh <test root> <units folder> [<source> <target>]...
#
# The test root holds the private passwd, group and shadow copies (etc/) and the test account's
# home; when it lies under /tmp, /tmp becomes a private tmpfs with the test root bound back at its
# own path, so that nothing the account writes to /tmp lands on the machine. Each <source>
# <target> pair is bound read-only (the mirror's cache, for instance). Every mount goes with the
# namespace.
set -eu

root=$1
units=$2
shift 2

mount --make-rprivate /

# /run first: it holds the staging folders of the mounts below.
mount -t tmpfs -o mode=755,nosuid,nodev tmpfs /run
mkdir -p /run/lock

# A fresh sysfs (read-only, no devices to manage) with the namespace's own cgroup2 tree.
mount -t sysfs -o ro,nosuid,nodev,noexec sysfs /sys
mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 /sys/fs/cgroup
mount --bind /proc/sys /proc/sys
mount -o remount,bind,ro /proc/sys

# A /dev of a few device nodes of the machine's, built aside and moved into place.
mkdir /run/newdev
mount -t tmpfs -o mode=755,nosuid tmpfs /run/newdev
for n in null zero full random urandom tty; do
  touch "/run/newdev/$n"
  mount --bind "/dev/$n" "/run/newdev/$n"
done
touch /run/newdev/console
mount --bind /dev/null /run/newdev/console
mkdir /run/newdev/pts /run/newdev/shm
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts /run/newdev/pts
ln -s pts/ptmx /run/newdev/ptmx
ln -s /proc/self/fd /run/newdev/fd
ln -s /proc/self/fd/0 /run/newdev/stdin
ln -s /proc/self/fd/1 /run/newdev/stdout
ln -s /proc/self/fd/2 /run/newdev/stderr
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /run/newdev/shm
mount --move /run/newdev /dev
rmdir /run/newdev

# Nothing of the machine's journal or systemd state is written.
[ -d /var/log/journal ] && mount -t tmpfs -o mode=755 tmpfs /var/log/journal
[ -d /var/lib/systemd ] && mount -t tmpfs -o mode=755 tmpfs /var/lib/systemd

# A private /tmp that still shows the test root at its path.
case "$root" in
  /tmp/*)
    mkdir /run/test-root
    mount --bind "$root" /run/test-root
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp
    mkdir -p "$root"
    mount --bind /run/test-root "$root"
    umount /run/test-root
    rmdir /run/test-root
    ;;
esac

for f in passwd group shadow; do
  mount --bind "$root/etc/$f" "/etc/$f"
done

while [ $# -ge 2 ]; do
  mkdir -p "$2"
  mount --bind -o ro "$1" "$2"
  shift 2
done

ip link set lo up

exec env -i container=other SYSTEMD_UNIT_PATH="$units" PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  /lib/systemd/systemd --log-target=console --show-status=no
