#!/usr/bin/env bash
# Runs the README's commands on a Debian 12 system that has never seen the project: a minimal
# root made with debootstrap, holding a clean clone of this checkout's HEAD and nothing but
# `make`. Slow (tens of minutes); needs root, debootstrap and the distribution's mirror.
#   scripts/fresh-check.sh            make test, then make run answers /api/health
#   FRESH_CACHE=DIR                   where the bare root is kept between runs
#                                     (default /var/cache/lumetra-fresh)
#   FRESH_KEEP=1                      keep the used root afterwards, for a look inside
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

[ "$(id -u)" -eq 0 ] || { echo "fresh-check: needs root (debootstrap, chroot, mounts)" >&2; exit 1; }
command -v debootstrap >/dev/null 2>&1 ||
  { echo "fresh-check: needs debootstrap (apt-get install debootstrap)" >&2; exit 1; }

cache=${FRESH_CACHE:-/var/cache/lumetra-fresh}
bare="$cache/bookworm-minbase.tar"
root=$(mktemp -d /var/tmp/lumetra-fresh.XXXXXX)
mounted=()
cleanup() {
  local rc=$?
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  if [ "${FRESH_KEEP:-0}" = 1 ]; then echo "fresh-check: root kept in $root"; else rm -rf "$root"; fi
  exit $rc
}
trap cleanup EXIT INT TERM

stage_start=$SECONDS
stage() {  # prints how long the previous stage took, then names the next
  local now=$SECONDS
  [ -n "${stage_name:-}" ] && printf 'fresh-check: %-34s %5ss\n' "$stage_name" $((now - stage_start))
  stage_name="$1"; stage_start=$now
}

# The distribution's mirror as this machine is configured to use it.
mirror=$(sed -n 's/^URIs: *\(http[^ ]*debian\)\/*$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)
[ -n "$mirror" ] || mirror=$(awk '/^deb / && $2 ~ /debian\/?$/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

if [ ! -f "$bare" ]; then
  stage "debootstrap (bare root, cached)"
  mkdir -p "$cache"
  tmp=$(mktemp -d "$cache/build.XXXXXX")
  debootstrap --variant=minbase bookworm "$tmp" "$mirror"
  tar -C "$tmp" -cf "$bare.part" . && mv "$bare.part" "$bare"
  rm -rf "$tmp"
fi

stage "unpack the bare root"
tar -C "$root" -xf "$bare"
# the machine's own access to the mirror and the npm registry: local CAs, apt and npm settings
mkdir -p "$root/usr/local/share/ca-certificates"
cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/" 2>/dev/null || true
grep -l -i acquire /etc/apt/apt.conf.d/* 2>/dev/null | xargs -r cp -t "$root/etc/apt/apt.conf.d/"
[ -f /etc/npmrc ] && cp /etc/npmrc "$root/etc/npmrc"
[ -f /root/.npmrc ] && cp /root/.npmrc "$root/root/.npmrc"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

stage "clone the checkout (HEAD)"
git clone -q --no-hardlinks "$top" "$root/src/lumetra"

for m in proc sys dev dev/pts dev/shm tmp; do mkdir -p "$root/$m"; done
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --rbind /sys "$root/sys" && mounted+=("$root/sys")
mount --bind /dev "$root/dev" && mounted+=("$root/dev")
mount -t devpts -o newinstance devpts "$root/dev/pts" 2>/dev/null && mounted+=("$root/dev/pts") || true
mount -t tmpfs tmpfs "$root/dev/shm" && mounted+=("$root/dev/shm")
mount -t tmpfs tmpfs "$root/tmp" && mounted+=("$root/tmp")

inside() {  # runs a shell command in the root with the plain environment of a new user
  env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    CI=true ${http_proxy:+http_proxy=$http_proxy} ${https_proxy:+https_proxy=$https_proxy} \
    chroot "$root" /bin/bash -c "$1" </dev/null
}

stage "install make"
inside 'export DEBIAN_FRONTEND=noninteractive; apt-get update -q >/dev/null && apt-get install -y -q make >/dev/null'

stage "make test"
inside 'cd /src/lumetra && make test'

stage "make run answers /api/health"
inside 'cd /src/lumetra && (LUMETRA_PORT=18777 make run >/tmp/run.log 2>&1 &)
  ask() {  # ask METHOD PATH: the answer of the server, empty when it does not answer
    exec 3<>/dev/tcp/127.0.0.1/18777 || return 0
    printf "%s %s HTTP/1.0\r\nHost: 127.0.0.1:18777\r\nContent-Length: 0\r\n\r\n" "$1" "$2" >&3
    cat <&3; exec 3<&-
  }
  for i in $(seq 1 300); do
    if ask GET /api/health 2>/dev/null | grep -q "\"ok\": *true"; then
      echo "fresh-check: the server answered /api/health"; ask POST /api/quit >/dev/null; exit 0
    fi
    sleep 1
  done
  cat /tmp/run.log; exit 1'
stage ""
echo "fresh-check: passed"
