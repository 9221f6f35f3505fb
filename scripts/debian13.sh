#!/usr/bin/env bash
# Runs a command of this tree on Debian 13 (trixie), which has Tcl/Tk 9.0,
# inside a root made with debootstrap.  Needs root (as CI has).
#
#   bash scripts/debian13.sh COMMAND [ARG...]
#   e.g. bash scripts/debian13.sh bash scripts/test.sh --tcl 9.0
#
# The tree (the files git knows, with their changes not yet committed, and
# new files it does not ignore) is copied into the root at /quorix/src and
# the command runs there, with /proc, /sys and /dev/pts mounted for its
# time and unmounted at the end, also when it fails.  The command sees only a few variables:
# CI, BUILD_DIR, BENCH_RUNS, BENCH_REVISION and QUORIX_TCL_VERSION pass
# through.  Build folders belong in /quorix/build-* (BUILD_DIR=
# /quorix/build-NAME), outside the copy, so that later runs build only what
# changed; under CI they start afresh.  QUORIX_COPY_BACK names files of the
# tree to copy back out after the command (the benchmark results, say).
#
# The root is kept between runs in $QUORIX_DEBIAN13_ROOT (default
# /var/cache/quorix/debian13-root): it is made in a temporary folder and
# moved into place only once debootstrap has finished, a lock keeps two
# runs from using it at once, and a mount left by a run that was killed is
# taken down first.  Packages the command needs beyond those it was made
# with are installed by the command's own scripts (scripts/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
tree=$PWD
[ $# -gt 0 ] || { echo "usage: bash scripts/debian13.sh COMMAND [ARG...]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "debian13.sh: must run as root (debootstrap, chroot, mount)" >&2; exit 1; }

root=${QUORIX_DEBIAN13_ROOT:-/var/cache/quorix/debian13-root}
# The Debian archive this machine's own package sources name (an entry
# ending in /debian), or QUORIX_DEBIAN_MIRROR; with neither, debootstrap's
# own default.
machine_mirror() {
    {
        grep -hs '^URIs:' /etc/apt/sources.list.d/*.sources | awk '{ for (i = 2; i <= NF; i++) print $i }'
        grep -hs '^deb ' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
            | awk '{ for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }'
    } | grep -E '/debian/?$' | head -1 || true
}
mirror=${QUORIX_DEBIAN_MIRROR:-$(machine_mirror)}
# The root is removed and made anew at times: never /, never in the tree.
case "$root" in
/?*) ;;
*) echo "debian13.sh: the root must be an absolute path other than /: $root" >&2; exit 2 ;;
esac
case "$root/" in "$tree"/*)
    echo "debian13.sh: the root must lie outside the tree: $root" >&2; exit 2 ;;
esac
mkdir -p "$(dirname "$root")"

exec 9>"$root.lock"
flock -w 1800 9 || { echo "debian13.sh: another run has held $root.lock for 30 minutes" >&2; exit 1; }

# Takes down every mount under the root (or the one being made), deepest
# first.
unmount_all() {
    local m
    findmnt -rn -o TARGET | sort -r | while read -r m; do
        case "$m" in "$root" | "$root"/* | "$root.new" | "$root.new"/*) umount -l "$m" || true ;; esac
    done
}
# Stops what the command left running in the root (an X server whose
# client was killed, say), by process id: nothing else runs there while
# this run holds the lock.
stop_leftovers() {
    local p sig
    for sig in TERM KILL; do
        for p in /proc/[0-9]*; do
            [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -s "$sig" "${p#/proc/}" 2>/dev/null
        done
        [ "$sig" = TERM ] && sleep 1
    done
    return 0
}
cleanup() {
    stop_leftovers
    unmount_all
}
unmount_all
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ ! -f "$root/.quorix-complete" ]; then
    command -v debootstrap >/dev/null || {
        apt-get update -q
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap
    }
    # The host's /tmp is bound into the root during a run: never remove
    # the root while a mount is left in it.
    findmnt -rn -o TARGET | grep -q "^$root\(\.new\)\?/" \
        && { echo "debian13.sh: a mount is left in $root" >&2; exit 1; }
    rm -rf --one-file-system "$root" "$root.new"
    include=$(bash scripts/deps.sh --tcl 9.0 --list | tr ' ' ',')
    echo "debian13.sh: making the Debian 13 root in $root (debootstrap, about a minute)"
    debootstrap --variant=minbase --include="$include" trixie "$root.new" ${mirror:+"$mirror"} \
        >"$root.log" 2>&1 || { tail -20 "$root.log" >&2; exit 1; }
    touch "$root.new/.quorix-complete"
    mv "$root.new" "$root"
fi

cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
rm -rf --one-file-system "$root/quorix/src"
mkdir -p "$root/quorix/src"
if git -C "$tree" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$tree" ls-files -z --cached --others --exclude-standard \
        | tar -C "$tree" --null -T - --ignore-failed-read -cf - 2>/dev/null \
        | tar -C "$root/quorix/src" -xf -
else
    tar -C "$tree" --exclude='./build*' -cf - . | tar -C "$root/quorix/src" -xf -
fi
[ "${CI:-}" = true ] && rm -rf --one-file-system "$root"/quorix/build-*

# The command gets a clean environment with these few variables, where set.
envs=(PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root LANG=C.UTF-8
      TERM="${TERM:-dumb}" QUORIX_IN_DEBIAN13=1)
for v in CI BUILD_DIR BENCH_RUNS BENCH_REVISION QUORIX_TCL_VERSION; do
    [ -n "${!v:-}" ] && envs+=("$v=${!v}")
done
# /proc of its own, and the host's /sys and pseudo-terminals (for tests that
# run a program on a terminal), as on the machine itself.
mount -t proc proc "$root/proc"
mount --bind /sys "$root/sys"
mount --bind /dev/pts "$root/dev/pts"
# The host's /tmp too, where X servers keep their lock files: the names of
# their sockets are shared with the host's (Linux's abstract sockets), so
# the display number that xvfb-run -a picks in the root must be free on
# the host as well, or the tests reach another user's server.
mount --bind /tmp "$root/tmp"
status=0
# The lock stays with this script: the command does not inherit it.
chroot "$root" /usr/bin/env -i "${envs[@]}" \
    bash -c 'cd /quorix/src && exec "$@"' debian13 "$@" 9>&- || status=$?

for f in ${QUORIX_COPY_BACK:-}; do
    cp "$root/quorix/src/$f" "$tree/$f"
done
exit "$status"
