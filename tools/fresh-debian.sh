#!/usr/bin/env bash
# The README's promise on a machine that has nothing: makes a minimal Debian root
# (debootstrap minbase, from the suite and mirror this machine's apt uses), clones
# the checkout's committed tree into it and there, as root with nothing in the
# environment but PATH, HOME and TERM, runs ./run-tests, then the same as an
# ordinary user on a clone of their own, then ./try-natter --local
# in tmux (its screen printed; ESC must end it with exit status 0), then builds
# the Debian package, installs it with apt and runs the installed natter. Every
# step runs even when one before failed; the exit status is 1 when any failed.
#   tools/fresh-debian.sh
# Needs root. The root's downloaded packages are kept for the next run under
# ${XDG_CACHE_HOME:-/var/cache}/natter-fresh-debian; the root, with its build,
# is removed at the end. Under taskset the root's build and tests use only the
# CPUs taskset gives.
set -euo pipefail
export LC_ALL=C
[ $# -eq 0 ] || { echo "usage: $0" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root (debootstrap, chroot, mount)" >&2; exit 1; }
script=$(realpath "$0")
cd "$(dirname "$script")/.."
source=$(pwd)

# Mounts made in a mount namespace of our own cannot reach the machine's (shared
# propagation would carry an unmount back to the machine's /dev), and vanish
# with it however this script ends.
if [ "${NATTER_FRESH_NAMESPACE:-}" != 1 ]; then
  tools/setup.sh --fresh-root
  exec env NATTER_FRESH_NAMESPACE=1 unshare --mount --propagation private "$script"
fi

# "URI SUITE COMPONENT..." for every enabled deb entry of this machine's apt
# sources, one-line and deb822 alike, in the order apt reads them.
apt_entries() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed 's/#.*//' "$file" | awk '$1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
      line = $i " " $(i + 1)
      for (j = i + 2; j <= NF; j++) line = line " " $j
      print line
    }'
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'function flush(   n, m, a, b, u, s) {
           if (f["types"] ~ /(^|[ \t])deb([ \t]|$)/ && tolower(f["enabled"]) !~ /^no/) {
             n = split(f["uris"], u); m = split(f["suites"], s)
             for (a = 1; a <= n; a++) for (b = 1; b <= m; b++) print u[a], s[b], f["components"]
           }
           delete f
         }
         /^[ \t]*#/ { next }
         /^[ \t]*$/ { flush(); next }
         /^[ \t]/ { f[key] = f[key] " " $0; next }
         { key = tolower($0); sub(/:.*/, "", key); value = $0; sub(/^[^:]*:[ \t]*/, "", value); f[key] = value }
         END { flush() }' "$file"
  done
}

# The machine's own release where its sources name it, else the first suite
# debootstrap knows (a third-party entry's suite it does not).
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
suite="" mirror="" components=""
while read -r uri entry_suite entry_components; do
  [ -e "/usr/share/debootstrap/scripts/$entry_suite" ] || continue
  if [ -z "$suite" ] || { [ "$entry_suite" = "$codename" ] && [ "$suite" != "$codename" ]; }; then
    suite=$entry_suite mirror=$uri components=$entry_components
  fi
done < <(apt_entries)
[ -n "$suite" ] || { echo "$0: no Debian suite in this machine's apt sources" >&2; exit 1; }
arch=$(dpkg --print-architecture)
cache=${XDG_CACHE_HOME:-/var/cache}/natter-fresh-debian/$suite-$arch
mkdir -p "$cache/debootstrap" "$cache/archives"

work=$(realpath "$(mktemp -d "${TMPDIR:-/var/tmp}/natter-fresh.XXXXXX")")
root=$work/root
started=$SECONDS

# Processes whose root is the fresh root, as "PID COMMAND".
rooted() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && echo "${p#/proc/} $(cat "$p/comm" 2>/dev/null)"
  done
  return 0
}
stop_rooted() {
  local signal pid
  for signal in TERM KILL; do
    [ -n "$(rooted)" ] || return 0
    while read -r pid _; do kill "-$signal" "$pid" 2>/dev/null; done < <(rooted)
    sleep 2
  done
}
mounted() { awk -v r="$root/" 'index($5, r) == 1 { print $5 }' /proc/self/mountinfo | sort -r; }
cleanup() {
  set +e
  stop_rooted
  [ ! -d "$root/var/cache/apt/archives" ] ||
    cp -n -l "$root"/var/cache/apt/archives/*.deb "$cache/archives/" 2>/dev/null ||
    cp -n "$root"/var/cache/apt/archives/*.deb "$cache/archives/" 2>/dev/null
  while read -r target; do umount "$target" || umount -l "$target"; done < <(mounted)
  if [ -n "$(mounted)" ]; then
    echo "$0: still mounted under $root, so it is left in place: $(mounted | tr '\n' ' ')" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== fresh root: debootstrap --variant=minbase $suite $mirror ($arch; packages cached in $cache)"
if ! debootstrap --variant=minbase --cache-dir="$cache/debootstrap" \
       --components="$(tr ' ' ',' <<<"$components")" "$suite" "$root" "$mirror" \
       > "$work/debootstrap.log" 2>&1; then
  cat "$work/debootstrap.log" >&2
  echo "$0: debootstrap failed" >&2
  exit 1
fi
echo "made in $((SECONDS - started)) s"

# The machine's entries for this release (updates and security too), as a
# fresh installation of it would have them.
while read -r uri entry_suite entry_components; do
  case $entry_suite in "$suite" | "$suite"-* | "$suite"/*) echo "deb $uri $entry_suite $entry_components" ;; esac
done < <(apt_entries) | awk '!seen[$0]++' > "$root/etc/apt/sources.list"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# The installer's /etc/hosts, both loopbacks named localhost.
printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n\n::1     localhost ip6-localhost ip6-loopback\nff02::1 ip6-allnodes\nff02::2 ip6-allrouters\n' \
  "$(uname -n)" > "$root/etc/hosts"
cp -l "$cache"/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null ||
  cp "$cache"/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true

mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"

commit=$(git rev-parse HEAD)
echo "== fresh root: git clone of $commit into /root/natter"
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "note: the checkout has uncommitted changes; the fresh root has only what is committed"
git clone --quiet --no-hardlinks "$source" "$root/root/natter"
git -C "$root/root/natter" checkout --quiet "$commit"

root_shell=(chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
            HOME=/root TERM=xterm-256color /bin/bash -c)
in_root() { "${root_shell[@]}" "cd /root/natter && $1"; }
packages() { in_root "dpkg-query -W -f='\${binary:Package} \${Version}\n'"; }
services() { in_root 'ls /etc/rc[2-5].d 2>/dev/null | grep "^S" | sort -u || true'; }

failed=()
summary=()
# step NAME MINUTES COMMAND: runs COMMAND in the root for at most MINUTES,
# noting its time and failure; no process of the root may outlive it. In the
# background, so that a signal to this script ends it at once.
step() {
  local name=$1 limit=$2 begun=$SECONDS rc=0 left
  echo "== fresh root: $name"
  timeout "${limit}m" "${root_shell[@]}" "cd /root/natter && $3" &
  wait $! || rc=$?
  [ $rc -ne 124 ] || echo "$name: stopped after $limit minutes"
  summary+=("$name: $([ $rc -eq 0 ] && echo ok || echo "FAILED, exit $rc"), $((SECONDS - begun)) s")
  [ $rc -eq 0 ] || failed+=("$name")
  left=$(rooted)
  [ -n "$left" ] || return 0
  echo "left running after $name: $(tr '\n' ' ' <<<"$left")"
  failed+=("processes left after $name")
  stop_rooted
}

echo "== fresh root: the packages it starts with"
packages | tee "$work/packages.before"
services > "$work/services.before"

step "./run-tests" 45 './run-tests 2>&1 | tee /root/run-tests.log; exit ${PIPESTATUS[0]}'
echo "== fresh root: the packages the set-up added"
packages > "$work/packages.after"
names() { cut -d' ' -f1 "$1" | LC_ALL=C sort; }
comm -13 <(names "$work/packages.before") <(names "$work/packages.after") | tr '\n' ' ' | fold -s -w 100
echo
services > "$work/services.after"
enabled=$(comm -13 "$work/services.before" "$work/services.after")
if [ -n "$enabled" ]; then
  echo "services the set-up left enabled at boot: $(tr '\n' ' ' <<<"$enabled")"
  failed+=("services left enabled")
fi

# The test command passes for anyone, not only for root: after root's set-up,
# an ordinary user runs it on a clone of their own, with a login's environment.
step "./run-tests as an ordinary user" 45 '
  id natter-tester >/dev/null 2>&1 || useradd -m -s /bin/bash natter-tester
  rm -rf /home/natter-tester/natter
  runuser -u natter-tester -- git clone --quiet /root/natter /home/natter-tester/natter 2>/dev/null ||
    { cp -a /root/natter /home/natter-tester/natter && rm -rf /home/natter-tester/natter/build &&
      chown -R natter-tester: /home/natter-tester/natter; }
  runuser -u natter-tester -- env -i PATH="$PATH" HOME=/home/natter-tester TERM="$TERM" \
    bash -c "cd ~/natter && ./run-tests" 2>&1 | tee /root/run-tests-user.log
  exit ${PIPESTATUS[0]}'

# tmux's own client speaks UTF-8 (-u) for the log's sake; the door gets the
# environment the others had.
step "./try-natter --local in tmux" 15 '
  t() { tmux -u -L fresh "$@"; }
  pane() { t capture-pane -p -t try "$@"; }
  wait_for() {
    local until=$((SECONDS + $2))
    while [ $SECONDS -lt $until ]; do
      pane | grep -q "$1" && return 0
      pane | grep -q "^try-natter ended" && return 1
      sleep 1
    done
    return 1
  }
  rm -f /root/try-natter.screen /root/try-natter.after
  t new-session -d -s try -x 80 -y 25 "./try-natter --local; echo \"try-natter ended: exit \$?\"; sleep 3600"
  rc=0
  if wait_for "Chatting with Local Sysop" 600; then
    pane -e > /root/try-natter.screen
    t send-keys -t try Escape
    wait_for "^try-natter ended" 60 || true
    pane | grep -qx "try-natter ended: exit 0" || rc=1
  else
    rc=1
  fi
  pane | grep -v "^\$" > /root/try-natter.after
  t kill-server
  exit $rc'
# A pane captured with its escapes, as text: the letters of the line-drawing
# set (between SO and SI: a locale that is not UTF-8) as the lines they draw.
as_text() {
  perl -0777 -CS -pe 'BEGIN { %g = (a => "\x{2592}", j => "\x{2518}", k => "\x{2510}", l => "\x{250c}",
      m => "\x{2514}", n => "\x{253c}", q => "\x{2500}", t => "\x{251c}", u => "\x{2524}",
      v => "\x{2534}", w => "\x{252c}", x => "\x{2502}", 0 => "\x{2588}", h => "\x{2591}",
      f => "\x{b0}", g => "\x{b1}", "~" => "\x{b7}", "`" => "\x{25c6}") }
    s{\e\[[0-9;:]*m|\e\([B0]}{}g;
    s{\x0e([^\x0f]*)\x0f?}{join "", map { $g{$_} // $_ } split //, $1}ge' "$1"
}
for capture in "screen:the chat screen of ./try-natter --local" "after:the terminal after ESC"; do
  [ -f "$root/root/try-natter.${capture%%:*}" ] || continue
  echo "--- ${capture#*:}:"
  as_text "$root/root/try-natter.${capture%%:*}"
  echo "---"
done

step "the Debian package: built, installed with apt, run" 15 '
  set -e
  tools/setup.sh --package
  { cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNATTER_TESTS=OFF &&
    cmake --build build-release; } > /root/build-release.log 2>&1 ||
    { cat /root/build-release.log; echo "the Release build failed"; exit 1; }
  (cd build-release && cpack -G DEB)
  apt install -y ./build-release/natter_*.deb
  echo "natter is $(command -v natter): $(natter --version)"
  [ "$(command -v natter)" = /usr/bin/natter ]
  ls /usr/share/doc/natter/samples/natter1.cfg /usr/share/doc/natter/samples/NATTER.ANS'

echo "== fresh root: summary ($((SECONDS - started)) s in all)"
printf '%s\n' "${summary[@]}"
for log in run-tests run-tests-user; do
  echo "$log:"
  grep -E '^[0-9]+% tests passed|^The following tests FAILED|^[[:space:]]+[0-9]+ - ' "$root/root/$log.log" 2>/dev/null ||
    echo "no ctest summary: ./run-tests ended before the tests ran"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "$0: failed: $(printf '%s; ' "${failed[@]}")" >&2
  exit 1
fi
echo "the fresh root passed"
