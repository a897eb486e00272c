#!/usr/bin/env bash
# The Debian package for an ARM architecture: a Release build from scratch with
# the cross compiler, tools/check-install.sh on it (the package's contents, its
# hardening, lintian), then the package installed with apt and run in a fresh
# root of that architecture (debootstrap's foreign stage here, its second stage
# under qemu): natter --version and a local chat under tmux, typed into and left
# with ESC. A root of another architecture needs qemu registered with
# binfmt_misc; where that cannot be, the package's programs, unpacked, run under
# qemu here instead, and the script says so.
#   tools/cross-package.sh ARCH [BUILD_DIR]     ARCH: arm64 or armhf
# Needs root (debootstrap, chroot, mount) and tools/setup.sh --cross --package.
# The root's packages are kept for the next run under
# ${XDG_CACHE_HOME:-/var/cache}/natter-fresh-debian/SUITE-ARCH, as
# tools/fresh-debian.sh keeps its own; the root itself is removed at the end.
set -euo pipefail
export LC_ALL=C
script=$(realpath "$0")
cd "$(dirname "$script")/.."
source tools/cross-lib.sh
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 ARCH [BUILD_DIR]" >&2; exit 2; }
arch=$1
build=${2:-build-$arch-release}
cross_arch "$arch"

# Mounts in a mount namespace of our own vanish with it however this ends.
if [ "${NATTER_CROSS_NAMESPACE:-}" != 1 ] && [ "$(id -u)" -eq 0 ]; then
  exec env NATTER_CROSS_NAMESPACE=1 unshare --mount --propagation private "$script" "$@"
fi

echo "== $arch: Release build from scratch, installed and packaged"
rm -rf "$build"
tools/build.sh "$build" -DCMAKE_TOOLCHAIN_FILE="$CROSS_TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DNATTER_TESTS=OFF -DNATTER_BENCH=OFF
tools/check-install.sh "$build"
deb=$(realpath "$build/natter_"*"_$arch.deb")
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || { echo "$0: $deb is not for $arch" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/natter-cross-root.XXXXXX")
root=$work/root
tmux_socket=natter-cross-$arch-$$
cleanup() {
  set +e
  tmux -L "$tmux_socket" kill-server 2>/dev/null
  awk -v r="$root/" 'index($5, r) == 1 { print $5 }' /proc/self/mountinfo | sort -r |
    while read -r target; do umount "$target" || umount -l "$target"; done
  if awk -v r="$root/" 'index($5, r) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    echo "$0: still mounted under $root, so it is left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

# local_chat WHERE PROGRAM_COMMAND...: the door in local mode on the installed
# samples, in a tmux pane of 80 by 25: its chat screen, a line typed into the
# Sysop Box and logged, ESC ending it with exit status 0. The command runs in a
# shell in the chat's directory.
local_chat() {
  local where=$1 rc_file=$2 log_file=$3
  shift 3
  local t=(tmux -L "$tmux_socket" -f /dev/null)
  "${t[@]}" new-session -d -s chat -x 80 -y 25 "$*; sleep 600"
  wait_pane() {
    local until=$((SECONDS + $2))
    while [ $SECONDS -lt $until ]; do
      "${t[@]}" capture-pane -p -t chat | grep -q "$1" && return 0
      sleep 0.2
    done
    return 1
  }
  local ok=1
  if wait_pane "Chatting with Local Sysop" 120; then
    "${t[@]}" send-keys -t chat -l "hello from $arch"
    "${t[@]}" send-keys -t chat Enter
    wait_pane "^hello from $arch" 30 || { echo "the typed line is not in the Sysop Box"; ok=0; }
    echo "--- the chat screen ($where):"
    "${t[@]}" capture-pane -p -t chat | sed 's/ *$//'
    echo "---"
    "${t[@]}" send-keys -t chat Escape
    local until=$((SECONDS + 60))
    while [ ! -s "$rc_file" ] && [ $SECONDS -lt $until ]; do sleep 0.2; done
    [ "$(cat "$rc_file" 2>/dev/null)" = 0 ] || { echo "ESC did not end the door with 0: '$(cat "$rc_file" 2>/dev/null)'"; ok=0; }
    grep -qa "hello from $arch" "$log_file" || { echo "the typed line is not in the chat log"; ok=0; }
  else
    echo "no chat screen; the pane shows:"
    "${t[@]}" capture-pane -p -t chat | grep -v '^$'
    ok=0
  fi
  "${t[@]}" kill-server 2>/dev/null
  [ $ok = 1 ] && echo "$arch: a local chat ran $where" && return 0
  echo "$0: $arch: the local chat failed $where" >&2
  return 1
}

chat_command='cd /root/chat && cp /usr/share/doc/natter/samples/natter1.cfg /usr/share/doc/natter/samples/*.ANS . &&
  NATTER_SPEAKER=none natter /C:natter1.cfg /P:0 /T:30 /G:Y /F:Local Sysop 2> stderr; echo $? > rc'

if ! cross_binfmt || [ "$(id -u)" -ne 0 ]; then
  why=${CROSS_NO_BINFMT:-not root}
  echo "== $arch: NO root of $arch made ($why); the unpacked package's programs run under $CROSS_QEMU instead"
  dpkg-deb -x "$deb" "$work/unpacked"
  qemu=$(command -v "$CROSS_QEMU")
  echo "natter --version: $("$qemu" "$work/unpacked/usr/bin/natter" --version)"
  mkdir -p "$work/chat"
  chat_here=${chat_command//\/root\/chat/$work/chat}
  chat_here=${chat_here//\/usr\/share/$work/unpacked/usr/share}
  chat_here=${chat_here//natter \/C:/$qemu $work/unpacked/usr/bin/natter /C:}
  local_chat "from the unpacked package under $CROSS_QEMU" "$work/chat/rc" "$work/chat/NATTER.LOG" \
    "env -i PATH=/usr/bin:/bin HOME=$work/chat TERM=screen LANG=C.UTF-8 XDG_RUNTIME_DIR=$work bash -c '$chat_here'"
  exit
fi

# The release this machine runs, from the mirror its apt uses for the architecture.
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror=$(apt-get indextargets --format '$(SITE) $(CODENAME) $(ARCHITECTURE) $(TARGET_OF)' |
         awk -v s="$suite" -v a="$arch" '$2 == s && $3 == a && $4 == "deb" { print $1; exit }')
[ -n "$suite" ] && [ -n "$mirror" ] || { echo "$0: no mirror of $suite for $arch in apt's lists (tools/setup.sh --cross)" >&2; exit 1; }
cache=${XDG_CACHE_HOME:-/var/cache}/natter-fresh-debian/$suite-$arch
mkdir -p "$cache/debootstrap"
begun=$SECONDS
echo "== $arch: a root of $arch: debootstrap --foreign --variant=minbase $suite $mirror (packages cached in $cache)"
# qemu at the path binfmt_misc names, inside the root too: an entry registered
# without the F flag opens its interpreter only when an ARM program starts.
interpreter=$(sed -n 's/^interpreter //p' "/proc/sys/fs/binfmt_misc/$CROSS_BINFMT")
if ! { debootstrap --foreign --arch="$arch" --variant=minbase --cache-dir="$cache/debootstrap" \
         "$suite" "$root" "$mirror" &&
       mkdir -p "$root$(dirname "$interpreter")" && cp -L "$interpreter" "$root$interpreter" &&
       chroot "$root" /debootstrap/debootstrap --second-stage; } > "$work/debootstrap.log" 2>&1; then
  cat "$work/debootstrap.log" >&2
  echo "$0: debootstrap failed" >&2
  exit 1
fi
echo "made in $((SECONDS - begun)) s; uname -m in it: $(chroot "$root" uname -m)"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"

in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root TERM=screen LANG=C.UTF-8 \
    /bin/bash -c "$1"
}
cp "$deb" "$root/root/"
echo "== $arch: the package installed with apt in the root and run"
# Its one dependency, the C library, is in the root; the sound library it
# recommends would need the network.
in_root "apt-get install -y -q --no-install-recommends /root/${deb##*/}" | tail -3
in_root 'echo "natter is $(command -v natter): $(natter --version)"; dpkg --print-architecture; file -b /usr/bin/natter 2>/dev/null || true'
mkdir -p "$root/root/chat"
local_chat "in the $arch root" "$root/root/chat/rc" "$root/root/chat/NATTER.LOG" \
  "chroot $root /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root/chat TERM=screen LANG=C.UTF-8 /bin/bash -c '$chat_command'"
