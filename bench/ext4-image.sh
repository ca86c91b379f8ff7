#!/bin/sh
# A file system with a journal, as mkfs.ext4 makes one, in an image file
# mounted through a loop device: where the figures of a restore onto a
# desktop's disk are taken (the development machine's own ext4 has no
# journal). Root only.
#
#   bench/ext4-image.sh up IMAGE MOUNTPOINT [SIZE]   make, format, mount
#   bench/ext4-image.sh down IMAGE MOUNTPOINT        unmount, detach, remove
#
# SIZE defaults to 8G; the image is sparse and takes only what is written.
# Formatted with one inode per 4 KiB (-i 4096), so many small files fit.
set -eu

usage() {
    echo "usage: $0 up IMAGE MOUNTPOINT [SIZE] | down IMAGE MOUNTPOINT" >&2
    exit 2
}

[ $# -ge 3 ] || usage
what=$1 image=$2 mnt=$3

case $what in
up)
    size=${4:-8G}
    if [ -e "$image" ]; then
        echo "$image exists already" >&2
        exit 1
    fi
    truncate -s "$size" "$image"
    mkfs.ext4 -q -F -i 4096 "$image"
    mkdir -p "$mnt"
    if ! mount -o loop "$image" "$mnt"; then
        rm -f "$image"
        exit 1
    fi
    echo "$image mounted at $mnt: $(findmnt -n -o SOURCE,FSTYPE,OPTIONS "$mnt")"
    ;;
down)
    if mountpoint -q "$mnt"; then
        umount "$mnt"
    fi
    # A loop left attached (a mount without autoclear, an interrupted up).
    for dev in $(losetup -j "$image" -O NAME -n 2>/dev/null); do
        losetup -d "$dev"
    done
    rm -f "$image"
    ;;
*)
    usage
    ;;
esac
