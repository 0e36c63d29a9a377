#!/bin/sh
# The guest's first process (init=/sbin/cmux-guest-init): no service manager,
# only what the tests need. It mounts the kernel's file systems, lets udev
# make the device nodes and their stable names (/dev/serial/by-id, by-path),
# mounts the folder the host shares (tag "share") on /mnt, runs /mnt/job
# there with its output in /mnt/log and its exit status in /mnt/rc, and
# powers the machine off. The host reads both from the shared folder.
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
HOME=/root
export PATH HOME
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
hostname guest
echo "cmux-guest: udev"
/lib/systemd/systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle --timeout=120
modprobe 9pnet_virtio
modprobe 9p
if mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share /mnt; then
  echo "cmux-guest: job"
  bash /mnt/job >/mnt/log 2>&1
  echo $? >/mnt/rc.tmp && mv /mnt/rc.tmp /mnt/rc
  echo "cmux-guest: job ended with $(cat /mnt/rc)"
  umount /mnt
else
  echo "cmux-guest: FAIL: no shared folder"
fi
sync
mount -o remount,ro / 2>/dev/null
echo o >/proc/sysrq-trigger
sleep 60
