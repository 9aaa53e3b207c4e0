#!/bin/sh
# bootmend-vdisk DRIVE: bootmend for the disk files of emulators and virtual
# machines, used as bootmend is.  BOOTMEND_DRIVE_<LETTER> names the disk.  A
# qcow2, VDI, VMDK, VHDX or dynamic VHD disk is served as a raw file by
# qemu-storage-daemon through FUSE, on a file in a private temporary folder,
# and bootmend runs on that file with the same arguments, prompt and
# standard input; the daemon is then ended and waited for, so the disk is
# closed before this ends with bootmend's status.  Anything else (a raw
# image, a fixed VHD, a folder, a device, a differencing VHD, whose parent
# QEMU does not read, or a command line bootmend refuses) goes to bootmend
# as it is.  Every line it prints of its own goes through say.
set -u

# A standard descriptor that is closed is opened on /dev/null, as bootmend
# opens its own, so that nothing opened here can take its place.
(exec 3<&0) 2>/dev/null || exec </dev/null
(exec 3>&1) 2>/dev/null || exec >/dev/null
(exec 3>&2) || exec 2>/dev/null

say() {
    printf '%s\n' "$1"
}

# The bootmend beside this script.
case $0 in
*/*) bootmend=${0%/*}/bootmend ;;
*) bootmend=bootmend ;;
esac

# The drive's letter, from the first byte of the first argument as bootmend
# takes it; anything but a letter is bootmend's to answer.
first=${1-}
first=${first%"${first#?}"}
case $first in
[ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz]) ;;
*) exec "$bootmend" "$@" ;;
esac
letter=$(printf '%s' "$first" | tr abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ)

# The variable's value, whatever bytes it holds (printenv ends it with a
# line feed, which goes with the x that keeps the value's own).
disk=$(printenv "BOOTMEND_DRIVE_$letter" && echo x) || exec "$bootmend" "$@"
disk=${disk%?x}
[ -f "$disk" ] || exec "$bootmend" "$@"
case $disk in
/*) ;;
*) disk=$PWD/$disk ;;
esac

# The disk's format, told by the signatures bootmend tells it by, in the
# same order.
bytes() {
    od -An -v -tx1 -j "$1" -N "$2" "$disk" | tr -d ' \n'
}
vhd_type() {
    [ "$(bytes "$1" 8)" = 636f6e6563746978 ] && bytes $(($1 + 60)) 4
}
size=$(wc -c <"$disk") || exit 1
[ "$size" -ge 512 ] || exec "$bootmend" "$@"
head=$(bytes 0 8)
driver=
case $head in
514649fb*) driver=qcow2 ;;
*)
    if [ "$(bytes 64 4)" = 7f10dabe ]; then
        driver=vdi
    else
        case $head in
        4b444d56* | 434f5744*) driver=vmdk ;;
        7668647866696c65) driver=vhdx ;;
        *) [ "$(bytes 0 21)" = 23204469736b2044657363726970746f7246696c65 ] && driver=vmdk ;;
        esac
    fi
    ;;
esac
# A VHD's footer at its start or at its end: a dynamic disk is served; a
# fixed one is raw and a differencing one is not served (bootmend says so).
if [ -z "$driver" ]; then
    for at in 0 $((size - 512)); do
        case $(vhd_type "$at") in
        00000003)
            driver=vpc
            break
            ;;
        00000004) break ;;
        esac
    done
fi
[ -n "$driver" ] || exec "$bootmend" "$@"

# A disk without its owner's write permission is read-only, for root too,
# as bootmend says.
case $(stat -L -c %A "$disk") in
??w*) ;;
*) exec "$bootmend" "$@" ;;
esac

if ! command -v qemu-storage-daemon >/dev/null 2>&1; then
    say "bootmend-vdisk needs qemu-storage-daemon: install the package qemu-system-common."
    exit 1
fi
if [ ! -c /dev/fuse ] ||
    { [ "$(id -u)" -ne 0 ] && ! command -v fusermount3 >/dev/null 2>&1; }; then
    say "bootmend-vdisk needs FUSE (/dev/fuse, and fusermount3 for a user other than root): install the package fuse3."
    exit 1
fi

# QEMU's options take a comma as ",,".
commas() {
    rest=$1 doubled=''
    while :; do
        case $rest in
        *,*)
            doubled=$doubled${rest%%,*},,
            rest=${rest#*,}
            ;;
        *)
            printf '%s' "$doubled$rest"
            return
            ;;
        esac
    done
}

umask 077
work='' daemon='' run='' started=''

# Ends what was started, bootmend first and then the daemon, each by its
# own number and waited for, so that the disk is closed, and removes the
# folder.  started names what a signal may have caught between its start
# and the note of its number.
finish() {
    [ "$started" = daemon ] && daemon=$!
    [ "$started" = run ] && run=$!
    started=
    # A child gets its own handlers only when it starts its program, so a
    # TERM that comes before then is lost: each one is told until it has
    # ended, each time while it is still this shell's child, not yet
    # reaped, so that its number is no other process's.
    if [ -n "$run" ]; then
        while kill -0 "$run" 2>/dev/null; do
            kill -TERM "$run" 2>/dev/null
            sleep 0.01
        done
        wait "$run" 2>/dev/null
        run=
    fi
    if [ -n "$daemon" ]; then
        # The daemon would lose a TERM that comes before it has its own
        # handlers (it writes its pid file after them), so that file is
        # waited for first; it looks for a signal only between the turns of
        # its loop, and may wait in a read of its FUSE device, which an
        # open of the export wakes.
        while [ ! -e "$work/pid" ] && kill -0 "$daemon" 2>/dev/null; do
            sleep 0.01
        done
        while kill -0 "$daemon" 2>/dev/null; do
            kill -TERM "$daemon" 2>/dev/null
            sleep 0.01
            kill -0 "$daemon" 2>/dev/null && { true <"$raw"; } 2>/dev/null
        done
        wait "$daemon" 2>/dev/null || cat "$work/said" >&2
        daemon=
    fi
    [ -z "$work" ] || rm -rf "$work"
}
trap finish EXIT
trap 'finish; exit 129' HUP
trap 'finish; exit 130' INT
trap 'finish; exit 143' TERM

# mktemp ignores the signals, so that none cuts it off between making the
# folder and saying its name; this shell takes them once it has the name.
work=$(
    trap '' HUP INT TERM
    exec mktemp -d "${TMPDIR:-/tmp}/bootmend-vdisk.XXXXXXXXXX"
) || exit 1
raw=$work/disk.img
: >"$raw"
# A command started in the background reads /dev/null: bootmend's standard
# input is kept for it as 3.
exec 3<&0
started=daemon
# (The x keeps a name's last line feeds, which $(...) would drop.)
file=$(commas "$disk" && echo x) mountpoint=$(commas "$raw" && echo x)
qemu-storage-daemon \
    --blockdev "driver=file,node-name=file,filename=${file%x}" \
    --blockdev "driver=$driver,node-name=disk,file=file" \
    --export "type=fuse,id=disk,node-name=disk,mountpoint=${mountpoint%x},writable=on,allow-other=off" \
    --pidfile "$work/pid" </dev/null 3<&- >"$work/said" 2>&1 &
daemon=$! started=''
# The daemon writes its pid file once its export stands.
while [ ! -e "$work/pid" ]; do
    if ! kill -0 "$daemon" 2>/dev/null; then
        wait "$daemon"
        daemon=
        say "Unable to create config.sys"
        if grep -q 'Failed to get ".*" lock' "$work/said"; then
            say "The image of drive $letter is in use by another program: close it (an emulator, a mount) and run BOOTMEND again."
        else
            cat "$work/said" >&2
            say "qemu-storage-daemon cannot serve the image of drive $letter: see its own words on standard error."
        fi
        exit 1
    fi
    sleep 0.01
done

started=run
env "BOOTMEND_DRIVE_$letter=$raw" "$bootmend" "$@" <&3 3<&- &
run=$! started=''
exec 3<&-
wait "$run"
status=$?
run=
finish
trap - EXIT
exit "$status"
