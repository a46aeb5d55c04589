#!/bin/sh
# The README's recipe for rendering songs on several machines, run for real: two hosts in
# network namespaces of this machine (node1, node2), each with its own address, its own
# sshd and its own home, so that the files parallel sends and returns really travel, and
# this machine (`:`), in a namespace of its own too.
# The recipe is the README's indented block after the line
#   <!-- tests/batch/sshlogin_test.sh runs the block below as it stands. -->
# run with sh as it is written there. The only things the test adds are what a user's
# machines would already have: koe and rsync on each host's PATH, the ssh keys and the
# host names (parallel's ssh reads the test's config: PARALLEL_SSH="ssh -F CONFIG"), and
# ~/koe-first with the songs and the example voicebank.
# The machine's own network, /etc/ssh and the user's home are left as they are: addresses
# live only inside the namespaces, sshd runs on the test's config, and every namespace
# mounts a folder of the test over the home.
# Usage: sshlogin_test.sh BUILD_DIR README
# Exit status: 0 passed, 1 failed, 77 skipped (not root, no network namespaces, or no sshd,
# ssh, parallel or rsync).
set -u
build=$(cd "$1" && pwd) readme=$2
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
failures=0

[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
for tool in ip unshare mount parallel rsync ssh ssh-keygen perl; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done
sshd=/usr/sbin/sshd
[ -x "$sshd" ] || skip "$sshd is not installed (openssh-server)"
[ -x "$build/koe" ] && [ -f "$build/examples/voicebank/oto.ini" ] ||
  { echo "FAIL: $build holds no koe or no example voicebank"; exit 1; }

# Namespace names are global to the machine: the process id keeps concurrent runs apart.
tag=koe$$
ctl=${tag}c hosts="node1 node2"
d=$(mktemp -d /tmp/koe-sshlogin-XXXXXX) || { echo "FAIL: mktemp"; exit 1; }
home=$(getent passwd "$(id -u)" | cut -d: -f6)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  for ns in $ctl $(for h in $hosts; do echo "$tag$h"; done); do
    # Whatever a session left running in the namespace, by its id.
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  for pid in $pids; do wait "$pid" 2>/dev/null; done
  rm -rf "$d"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
[ -d "$home" ] && [ "$home" != / ] || skip "the home of $(id -un) is '$home', not a folder of its own"
case "$d/" in "$home"/*) echo "FAIL: the temporary folder $d lies in $home, which the hosts mount over"; exit 1 ;; esac

ip netns add "$ctl" 2>/dev/null || skip "ip netns add is not allowed here"
ip -n "$ctl" link set lo up

# The recipe: the indented block after the README's marker line, as it stands.
recipe=$(awk '/<!-- tests\/batch\/sshlogin_test.sh runs the block below/ { on = 1; next }
              on && /^    / { print substr($0, 5); seen = 1; next }
              on && seen { exit }' "$readme")
[ -n "$recipe" ] || { echo "FAIL: no recipe after the marker in $readme"; exit 1; }

# koe installed where every host finds it, and this machine's copy of the user's folder:
# the songs (two that render, one naming a table no host has) and the example voicebank.
mkdir -p "$d/bin" "$d/ref" "$d/ctl/home/koe-first/songs"
cp "$build/koe" "$d/bin/koe"
cp -r "$build/examples/voicebank" "$d/ctl/home/koe-first/voicebank"
top=$(cd "$(dirname "$0")/../.." && pwd)
cp "$top/examples/melody.txt" "$top/examples/legato.txt" "$d/ctl/home/koe-first/songs/"
sed 's#^voicebank/oto.ini$#voicebank/missing/oto.ini#' "$top/examples/melody.txt" >"$d/ctl/home/koe-first/songs/lost.txt"
grep -q '^voicebank/missing/oto.ini$' "$d/ctl/home/koe-first/songs/lost.txt" ||
  { echo "FAIL: examples/melody.txt names no voicebank/oto.ini"; exit 1; }

# Keys made here: the client's, and each host's, which the client's known_hosts holds.
ssh-keygen -q -t ed25519 -N '' -C koe-test -f "$d/client_key" || exit 1
cat >"$d/ssh_config" <<CONFIG
Host *
  User $(id -un)
  IdentityFile $d/client_key
  IdentitiesOnly yes
  IdentityAgent none
  UserKnownHostsFile $d/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 10
  LogLevel ERROR
CONFIG
n=0
for h in $hosts; do
  n=$((n + 1))
  ns=$tag$h addr=10.27.$n.2
  mkdir -p "$d/$h/home"
  ip netns add "$ns" || { echo "FAIL: ip netns add $ns"; exit 1; }
  # A cable from this machine (10.27.n.1) to the host (10.27.n.2), inside the namespaces
  # only: the machine's own network is left as it is.
  ip link add "$h" netns "$ctl" type veth peer name eth0 netns "$ns" &&
  ip -n "$ctl" addr add "10.27.$n.1/24" dev "$h" && ip -n "$ctl" link set "$h" up &&
  ip -n "$ns" addr add "$addr/24" dev eth0 && ip -n "$ns" link set eth0 up &&
  ip -n "$ns" link set lo up || { echo "FAIL: could not wire $h"; exit 1; }
  ssh-keygen -q -t ed25519 -N '' -C "$h" -f "$d/$h/host_key" || exit 1
  echo "$h,$addr $(cut -d' ' -f1,2 "$d/$h/host_key.pub")" >>"$d/known_hosts"
  printf 'Host %s\n  HostName %s\n' "$h" "$addr" >>"$d/ssh_config"
  cat >"$d/$h/sshd_config" <<CONFIG
ListenAddress $addr
HostKey $d/$h/host_key
AuthorizedKeysFile $d/authorized_keys
PidFile $d/$h/sshd.pid
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
SetEnv PATH=$d/bin:/usr/local/bin:/usr/bin:/bin
LogLevel ERROR
CONFIG
  # The host's own home (mounted over this user's, in the host's mount namespace only) and
  # a /run of its own for sshd's privilege-separation folder.
  # shellcheck disable=SC2016
  ip netns exec "$ns" unshare --mount --propagation private sh -c '
    set -e
    mount --bind "$1/home" "$2"
    mount -t tmpfs -o mode=755 koe-test /run
    mkdir -m 755 /run/sshd
    exec "$3" -D -e -f "$1/sshd_config"' sh "$d/$h" "$home" "$sshd" >"$d/$h/sshd.log" 2>&1 &
  pids="$pids $!"
done
cp "$d/client_key.pub" "$d/authorized_keys"
for h in $hosts; do
  i=0
  while [ ! -s "$d/$h/sshd.pid" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  [ -s "$d/$h/sshd.pid" ] || { echo "FAIL: sshd on $h did not start:"; cat "$d/$h/sshd.log"; exit 1; }
done

# This machine: its own home too, with the songs; parallel's ssh reads the test's config.
seed=27
# shellcheck disable=SC2016
ip netns exec "$ctl" unshare --mount --propagation private sh -c '
  set -e
  mount --bind "$1/ctl/home" "$2"
  export HOME="$2" PATH="$1/bin:$PATH" PARALLEL_SSH="ssh -F $1/ssh_config" KOE_SEED="$3"
  mkdir -p "$HOME/.parallel" && touch "$HOME/.parallel/will-cite"
  set +e
  sh -c "$4"' sh "$d" "$home" "$seed" "$recipe" >"$d/recipe.out" 2>"$d/recipe.err"
status=$?
show() { echo "--- the recipe's output:"; cat "$d/recipe.out" "$d/recipe.err"; }

# What the recipe promises: the failed songs counted and listed, every job's row in the
# joblog, each render back on this machine, nothing left on the hosts but the voicebank.
work=$d/ctl/home/koe-first log=$work/render.log
[ $status -eq 0 ] || fail "the recipe ended with status $status"
[ "$(head -n 1 "$d/recipe.out")" = "1 songs failed" ] || fail "the recipe did not count one failed song"
[ "$(sed -n 2p "$d/recipe.out" | cut -f9)" = "$(grep -h 'lost\.txt' "$log" | cut -f9)" ] ||
  fail "the recipe's list of failed songs is not the row of songs/lost.txt"
[ "$(awk 'NR > 1' "$log" | wc -l)" -eq 3 ] || fail "the joblog holds no row for each of the 3 songs"
for song in melody legato lost; do
  row=$(awk -F '\t' -v s="songs/$song.txt" 'NR > 1 && index($9, " " s " ")' "$log")
  exitval=$(printf '%s\n' "$row" | cut -f7)
  if [ "$song" = lost ]; then
    [ -n "$exitval" ] && [ "$exitval" -ne 0 ] || fail "songs/lost.txt: exit value '$exitval' in the joblog, not a failure"
    [ ! -e "$work/out/lost.wav" ] || fail "songs/lost.txt failed, yet out/lost.wav exists"
    grep -q '^koe: .*voicebank/missing/oto.ini' "$work/out/lost.log" 2>/dev/null ||
      fail "out/lost.log did not come back with koe's reason"
    continue
  fi
  [ "$exitval" = 0 ] || fail "songs/$song.txt: exit value '$exitval' in the joblog"
  # Quiet, and no note silent: nothing to say.
  [ -f "$work/out/$song.log" ] && [ ! -s "$work/out/$song.log" ] ||
    fail "out/$song.log did not come back empty: $(head -c 300 "$work/out/$song.log" 2>&1)"
  # The same song rendered here, in the voicebank's folder, with the same seed and every
  # thread: the same bytes.
  (cd "$build/examples" && KOE_SEED=$seed "$build/koe" "$top/examples/$song.txt" "$d/ref/$song.wav" \
     </dev/null >/dev/null 2>&1) || fail "the local render of examples/$song.txt failed"
  cmp -s "$work/out/$song.wav" "$d/ref/$song.wav" ||
    fail "out/$song.wav (rendered on $(printf '%s\n' "$row" | cut -f2)) is missing or not the local render's bytes"
done
for h in $hosts; do
  cut -f2 "$log" | grep -qx "$h" || fail "$h ran no job"
  left=$(cd "$d/$h/home" && find . -type f ! -path './koe-first/voicebank/*' ! -path './.parallel/*')
  [ -z "$left" ] || fail "files left on $h: $left"
done
diff -r "$build/examples/voicebank" "$work/voicebank" >/dev/null &&
  [ "$(ls "$work/songs")" = "$(printf 'legato.txt\nlost.txt\nmelody.txt')" ] ||
  fail "the songs or the voicebank on this machine changed"

[ $failures -eq 0 ] || { show; exit 1; }
echo "the README's batch recipe ran on node1, node2 and this machine: one failure in the joblog, the renders back with the local bytes"
