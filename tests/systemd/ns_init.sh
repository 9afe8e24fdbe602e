#!/bin/sh
# PID 1 of the test's private namespaces (started by `unshare --pid --fork --mount --net --uts
# --ipc --cgroup --mount-proc --propagation private`): makes the mounts a systemd needs without
# touching the machine's, then becomes that systemd.
#
#   ns_init.sh <test root> <units folder> [ro|rw <source> <target>]...
#
# The test root holds the private passwd, group and shadow copies (etc/) and the test account's
# home. /tmp becomes a private tmpfs, so that nothing the account writes to /tmp lands on the
# machine. Each <source> is bound at its target ("ro": read-only), in the order given, so a later
# one may lie inside an earlier one; the test root must be among them (rw, at its own path), or
# it is not seen inside below /tmp. A target below /tmp or below a folder
# the account cannot enter (/root, mode 0700) is still reached: such a folder is covered inside
# the namespace by an empty tmpfs that holds only the paths bound into it. Every mount goes with
# the namespace.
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

# The folders that must stay visible: staged below /run before anything covers them.
umask 022
mkdir /run/keep
n=0
stage() {
  mkdir "/run/keep/$n"
  mount --bind "$2" "/run/keep/$n"
  printf '%s' "$1" > "/run/keep/$n.mode"
  printf '%s' "$3" > "/run/keep/$n.target"
  n=$((n + 1))
}
while [ $# -ge 3 ]; do
  stage "$1" "$2" "$3"
  shift 3
done
[ $# -eq 0 ] || { echo "ns_init.sh: binds come as <ro|rw> <source> <target>" >&2; exit 2; }

# A private /tmp.
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp

# Covers the first folder on the way to $1 that others cannot enter with an empty tmpfs (its
# own folders below are made anew, enterable, when the targets are bound back).
open_way() {
  way=
  rest=${1#/}
  while :; do
    case $rest in
      */*) part=${rest%%/*}; rest=${rest#*/} ;;
      *) return 0 ;;
    esac
    way=$way/$part
    [ -d "$way" ] || return 0
    if [ -z "$(find "$way" -maxdepth 0 -perm -o+x)" ]; then
      mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$way"
      return 0
    fi
  done
}
i=0
while [ $i -lt $n ]; do
  open_way "$(cat "/run/keep/$i.target")"
  i=$((i + 1))
done

i=0
while [ $i -lt $n ]; do
  target=$(cat "/run/keep/$i.target")
  mkdir -p "$target"
  mount --bind "/run/keep/$i" "$target"
  [ "$(cat "/run/keep/$i.mode")" = rw ] || mount -o remount,bind,ro "$target"
  umount "/run/keep/$i"
  rmdir "/run/keep/$i"
  i=$((i + 1))
done
rm -rf /run/keep

for f in passwd group shadow; do
  mount --bind "$root/etc/$f" "/etc/$f"
done

ip link set lo up

exec env -i container=other SYSTEMD_UNIT_PATH="$units" PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  /lib/systemd/systemd --log-target=console --show-status=no
