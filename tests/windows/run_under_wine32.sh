#!/bin/bash
# Runs a 32-bit Windows program under Debian's wine32 in a Debian 12 virtual machine: this kernel
# cannot run 32-bit code, the guest's can. The guest is built once (as root, from the Debian mirror
# apt uses here) and kept in ${XDG_CACHE_HOME:-~/.cache}/pavrel/, keyed by this file's hash.
#
# usage: run_under_wine32.sh DIR PROGRAM [ARGUMENT...]
#   runs DIR/PROGRAM with DIR (shared read-only) as its working folder, prints its output and
#   exits with its exit code; 1 with a message when the guest cannot be built or does not finish.
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 DIR PROGRAM [ARGUMENT...]" >&2; exit 2; }
command -v qemu-system-x86_64 >/dev/null || { echo "FAIL: no qemu-system-x86_64: run scripts/install-dependencies" >&2; exit 1; }
program_dir=$(realpath "$1")
shift

cache=${XDG_CACHE_HOME:-$HOME/.cache}/pavrel
guest=$cache/wine32-guest-$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-16)
run_seconds=240
wineboot_seconds=300

run=$(mktemp -d)
qemu=
cleanup() {
    if [ -n "$qemu" ]; then
        kill "$qemu" 2>/dev/null || true
        wait "$qemu" 2>/dev/null || true
    fi
    rm -rf --one-file-system "$run"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The Debian 12 mirror this machine's apt sources name, one-line or deb822 style.
debian_mirror() {
    local sources=() file mirror
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] && sources+=("$file")
    done
    mirror=$(awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                               if ($(i + 1) == "bookworm") { print $i; exit } }' "${sources[@]}" </dev/null)
    [ -n "$mirror" ] || mirror=$(awk -v RS= -F '\n' '{ types = uris = suites = ""
            for (i = 1; i <= NF; i++) {
                if ($i ~ /^Types:/) types = $i
                if ($i ~ /^URIs:/) uris = $i
                if ($i ~ /^Suites:/) suites = $i }
            if (types ~ /[ \t]deb([ \t]|$)/ && suites ~ /[ \t]bookworm([ \t]|$)/) {
                split(uris, uri, /[ \t]+/); print uri[2]; exit } }' "${sources[@]}" </dev/null)
    [ -n "$mirror" ] || { echo "no Debian bookworm source in /etc/apt/sources.list{,.d/}: the guest is built from it" >&2; exit 1; }
    echo "$mirror"
}

# Boots the guest on DISK with the job folder JOB shared as "job", under a time limit.
boot_guest() {
    local seconds=$1 job=$2 disk=$3
    shift 3
    # -smap off: QEMU 7.2's TCG reads the IRET frame with a kernel access, so with SMAP the first
    # 32-bit return to user mode oopses the guest and kills every Wine process.
    # The TSC clock source keeps clock reads in user mode; the emulated HPET costs a trap each.
    TMPDIR=$run timeout --kill-after=10 "$seconds" qemu-system-x86_64 \
        -accel tcg -cpu max,-smap -smp 2 -m 1024 -nodefaults -no-reboot -display none \
        -kernel "$guest_files/vmlinuz" -initrd "$guest_files/initrd.img" \
        -append "root=/dev/vda rw init=/usr/local/sbin/run-job console=ttyS0 quiet panic=-1 fsck.mode=skip clocksource=tsc tsc=reliable" \
        -drive "file=$disk,format=raw,if=virtio" \
        -virtfs "local,path=$job,mount_tag=job,security_model=none" \
        -serial "file:$job/console.log" "$@" &
    qemu=$!
    local status=0
    wait "$qemu" || status=$?
    qemu=
    if [ "$status" -eq 124 ]; then
        echo "FAIL: the guest did not finish within $seconds s" >&2
    fi
    if [ ! -s "$job/exit-code" ]; then
        echo "FAIL: the guest wrote no exit code (qemu exit status $status); its console:" >&2
        tail -n 40 "$job/console.log" >&2
        exit 1
    fi
}

# Runs a build step, keeping its output for when it fails.
step() {
    local name=$1 start=$SECONDS
    shift
    if ! "$@" >>"$work/build.log" 2>&1; then
        tail -n 40 "$work/build.log" >&2
        echo "FAIL: building the wine32 guest: $name" >&2
        exit 1
    fi
    echo "wine32 guest: $name: $((SECONDS - start)) s"
}

# Runs a shell command inside the guest's tree, with /proc mounted in a mount namespace of its own,
# so no mount outlives it.
in_tree() {
    unshare --mount --root="$tree" --mount-proc=/proc \
        /usr/bin/env -i PATH=/usr/sbin:/usr/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C /bin/sh -euc "$1"
}

build_guest() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "FAIL: building the wine32 guest needs root (debootstrap, chroot): run this test once as root" >&2
        exit 1
    fi
    local mirror
    mirror=$(debian_mirror)
    work=$(mktemp -d "$guest.partial-XXXXXX")
    tree=$work/tree
    guest_files=$work
    trap 'rm -rf --one-file-system "$work"; cleanup' EXIT

    step "debootstrap bookworm from $mirror" debootstrap --variant=minbase bookworm "$tree" "$mirror"
    # Only what this guest boots from: the default (most modules) takes minutes under emulation.
    mkdir -p "$tree/etc/initramfs-tools/conf.d"
    echo MODULES=list >"$tree/etc/initramfs-tools/conf.d/modules-list"
    # The tree becomes an image once complete, so dpkg need not sync each file.
    echo force-unsafe-io >"$tree/etc/dpkg/dpkg.cfg.d/unsafe-io"
    step "installing the kernel and wine32" in_tree '
        dpkg --add-architecture i386
        apt-get update
        apt-get install -y --no-install-recommends linux-image-amd64 wine wine32:i386
        apt-get clean
        rm -rf /var/lib/apt/lists/*
        printf "%s\n" virtio_pci virtio_blk ext4 >>/etc/initramfs-tools/modules
        update-initramfs -u -k all
        # The root needs only the 9p modules: the rest would be most of the image.
        find /usr/lib/modules -name "*.ko" ! -path "*/9p/*" ! -path "*/netfs/*" ! -path "*/fscache/*" -delete
        depmod "$(ls /usr/lib/modules)"'
    cp "$tree"/boot/vmlinuz-* "$work/vmlinuz"
    cp "$tree"/boot/initrd.img-* "$work/initrd.img"

    mkdir "$tree/job"
    cat >"$tree/usr/local/sbin/run-job" <<'EOF'
#!/bin/sh
# The guest's init: runs the script the host shares as "job", leaves its output and exit code there
# and powers off.
export PATH=/usr/sbin:/usr/bin HOME=/root WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
modprobe 9pnet_virtio
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 job /job
bash /job/script >/job/output 2>&1
echo $? >/job/exit-code
sync
echo o >/proc/sysrq-trigger
# Power-off is asynchronous: init must outlive it or the kernel panics first.
sleep 60
EOF
    chmod 755 "$tree/usr/local/sbin/run-job"

    # Room for the Wine prefix (its system32 holds copies of Wine's DLLs) and what a run writes.
    local size_kib=$(( $(du -sk "$tree" | cut -f1) + 768 * 1024 ))
    step "making the root file system" mke2fs -q -t ext4 -m 0 -d "$tree" "$work/root.img" "${size_kib}k"
    rm -rf --one-file-system "$tree"

    mkdir "$work/job"
    echo 'wineboot --init && wineserver --wait' >"$work/job/script"
    local start=$SECONDS
    boot_guest "$wineboot_seconds" "$work/job" "$work/root.img"
    if [ "$(cat "$work/job/exit-code")" -ne 0 ]; then
        cat "$work/job/output" >&2
        echo "FAIL: building the wine32 guest: wineboot exited $(cat "$work/job/exit-code")" >&2
        exit 1
    fi
    echo "wine32 guest: making the Wine prefix in the guest: $((SECONDS - start)) s"
    rm -rf "$work/job"
    touch "$work/complete"
    mv "$work" "$guest"
    trap cleanup EXIT
}

# Removes guests of other recipes that nothing is using now.
remove_other_guests() {
    local lock
    for lock in "$cache"/wine32-guest-*.lock; do
        [ "$lock" != "$guest.lock" ] || continue
        flock --nonblock --exclusive 7 7<"$lock" || continue
        rm -rf --one-file-system "${lock%.lock}" "${lock%.lock}".partial-*
    done
}

mkdir -p "$cache"
# Held shared while this run uses the guest, so no build of another recipe removes it.
exec 8>"$guest.lock"
flock --shared 8
# Held exclusive while the guest is checked and built, so two runs never build it at once.
exec 9>"$guest.build-lock"
flock --exclusive 9
if [ ! -e "$guest/complete" ]; then
    rm -rf --one-file-system "$guest" "$guest".partial-*
    remove_other_guests
    start=$SECONDS
    build_guest
    echo "wine32 guest: built in $guest in $((SECONDS - start)) s"
fi
flock --unlock 9
guest_files=$guest

mkdir "$run/job"
# Wine loading a program straight from the 9p share got zeros past its first 128 KiB: run a copy.
{
    echo "mount -t 9p -o trans=virtio,version=9p2000.L,ro program /mnt"
    echo "cp -R /mnt /tmp/program"
    echo "cd /tmp/program"
    printf 'exec wine'
    printf ' %q' "$@"
    echo
} >"$run/job/script"
boot_guest "$run_seconds" "$run/job" "$guest/root.img" \
    -snapshot -virtfs "local,path=$program_dir,mount_tag=program,security_model=none,readonly=on"
cat "$run/job/output"
exit "$(cat "$run/job/exit-code")"
