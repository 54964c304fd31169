# Shell functions for a Debian machine, sourced by ./orbi, .ci/run and
# packaging/check-install (which also copies this file into the fresh system
# it makes): apt with retries and time-outs, the machine's Debian mirror, a
# fresh debootstrap with its mounts and its removal, and a copy of the checkout.
# Nothing here runs when the file is sourced.

# ---- apt -------------------------------------------------------------------

# A mirror that stalls is asked again rather than waited on: each request
# gives up after 60 s without data and is tried 3 times more, and each apt run
# is ended after ORBI_APT_TIMEOUT seconds (default 1200) and run again, twice
# at most. Only the update and the downloads are ended that way: the install
# itself runs from the downloaded files, with nothing left to wait on.
ORBI_APT_OPTIONS=(-o Acquire::Retries=3 -o Acquire::http::Timeout=60 -o Acquire::https::Timeout=60)

# The same settings as a file for apt.conf.d, for apt runs of a system's own.
debian_apt_conf() {
    printf 'Acquire::Retries "3";\nAcquire::http::Timeout "60";\nAcquire::https::Timeout "60";\n'
}

# Runs "apt-get OPTIONS... ARGS" under the time-out, up to three times.
debian_apt_retry() {
    local try
    for try in 1 2 3; do
        DEBIAN_FRONTEND=noninteractive timeout "${ORBI_APT_TIMEOUT:-1200}" apt-get "${ORBI_APT_OPTIONS[@]}" "$@" && return 0
        echo "debian.sh: apt-get $1 failed or stalled (try $try of 3)" >&2
    done
    return 1
}

debian_apt_update() { debian_apt_retry update -qq; }

# apt-get install -y --no-install-recommends PACKAGES (names or .deb paths),
# its downloads first, then the install from them.
debian_apt_install() {
    debian_apt_retry install -y -qq --no-install-recommends --download-only "$@" &&
        DEBIAN_FRONTEND=noninteractive apt-get "${ORBI_APT_OPTIONS[@]}" install -y -qq --no-install-recommends "$@"
}

# apt-get build-dep for the source folder DIR, the same way.
debian_apt_build_dep() {
    debian_apt_retry build-dep -y -qq --no-install-recommends --download-only "$1" &&
        DEBIAN_FRONTEND=noninteractive apt-get "${ORBI_APT_OPTIONS[@]}" build-dep -y -qq --no-install-recommends "$1"
}

# The packages named that dpkg does not have installed, one a line.
debian_missing_packages() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
    done
}

# ---- the Debian mirror -----------------------------------------------------

# The Debian mirror this machine's apt uses (not its security archive).
debian_mirror() {
    local uri=
    if [ -r /etc/apt/sources.list.d/debian.sources ]; then
        uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' \
                  /etc/apt/sources.list.d/debian.sources)
    fi
    if [ -z "$uri" ] && [ -r /etc/apt/sources.list ]; then
        uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { if ($i !~ /security/) print $i; break } }' \
                  /etc/apt/sources.list | head -n 1)
    fi
    [ -n "$uri" ] || { echo "debian.sh: no Debian mirror in /etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list" >&2; return 1; }
    echo "$uri"
}

# ---- a fresh system --------------------------------------------------------

# debootstrap --variant=minbase of SUITE into the empty folder ROOT from the
# machine's mirror, its log in LOG (its end shown on failure); ended after
# ORBI_DEBOOTSTRAP_TIMEOUT seconds (default 900) and made again, twice at
# most. ORBI_DEBOOTSTRAP_CACHE: a folder debootstrap keeps its downloads in.
debian_debootstrap() {
    local suite=$1 root=$2 log=$3 mirror try cache=()
    mirror=$(debian_mirror) || return 1
    if ! command -v debootstrap >/dev/null; then
        # The keyring too: an old one may not know a newer release's signing keys.
        debian_apt_update && debian_apt_install debootstrap debian-archive-keyring >/dev/null || return 1
    fi
    if [ -n "${ORBI_DEBOOTSTRAP_CACHE:-}" ]; then
        mkdir -p "$ORBI_DEBOOTSTRAP_CACHE"
        cache=(--cache-dir="$(realpath "$ORBI_DEBOOTSTRAP_CACHE")")
    fi
    echo "debootstrap $suite from $mirror into $root"
    for try in 1 2 3; do
        timeout "${ORBI_DEBOOTSTRAP_TIMEOUT:-900}" debootstrap --variant=minbase "${cache[@]}" "$suite" "$root" "$mirror" \
            >"$log" 2>&1 && return 0
        tail -n 30 "$log" >&2
        echo "debian.sh: debootstrap failed or stalled (try $try of 3)" >&2
        debian_unmount "$root" || return 1
        find "$root" -mindepth 1 -maxdepth 1 -exec rm -rf --one-file-system {} +
    done
    return 1
}

# /proc, /sys and /dev (with /dev/pts) in the system at ROOT; /sys and /dev as
# slaves, so that nothing mounted or unmounted inside reaches the machine.
debian_mount() {
    local root=$1
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --make-rslave "$root/sys"
    mount --rbind /dev "$root/dev"
    mount --make-rslave "$root/dev"
}

# The mounts at or below ROOT, deepest first.
debian_mounts_below() {
    awk -v d="$1" '$5 == d || index($5, d "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

# Ends what still runs inside ROOT, then unmounts everything below it; fails
# when a mount stays.
debian_unmount() {
    local root pid pids=() m
    root=$(realpath "$1")
    for pid in /proc/[0-9]*; do
        [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && pids+=("${pid#/proc/}")
    done
    if [ ${#pids[@]} -gt 0 ]; then
        kill -TERM "${pids[@]}" 2>/dev/null || true
        sleep 2
        kill -KILL "${pids[@]}" 2>/dev/null || true
    fi
    for m in $(debian_mounts_below "$root"); do
        umount "$m" 2>/dev/null || umount -l "$m" || true
    done
    if [ -n "$(debian_mounts_below "$root")" ]; then
        echo "debian.sh: still mounted below $root" >&2
        return 1
    fi
}

# Unmounts the system at ROOT and removes its folder; a folder with a mount
# left is kept, never removed through it.
debian_remove_root() {
    local root=$1
    [ -n "$root" ] && [ -d "$root" ] || return 0
    debian_unmount "$root" || { echo "debian.sh: kept $root" >&2; return 1; }
    rm -rf --one-file-system "$root"
}

# ---- the checkout ----------------------------------------------------------

# The checkout's files at SRC, committed or not (ignored ones and build
# folders left out), copied into the folder DEST.
debian_copy_checkout() {
    local src=$1 dest=$2
    mkdir -p "$dest"
    if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
        git -C "$src" ls-files -z --cached --others --exclude-standard |
            tar -C "$src" --null -T - -cf - | tar -C "$dest" -xf -
    else
        tar -C "$src" --exclude='./build*' --exclude=./dist -cf - . | tar -C "$dest" -xf -
    fi
}
