#!/usr/bin/env bash
# The README's batch recipe across machines, run for real: three hosts in network
# namespaces of this machine, each with an address, an sshd and a /srv of its own (keys
# made here), and GNU parallel --sshlogin sending each song (--transferfile) and the
# voicebank (--basefile) there and the render back (--return). It checks that every good
# song comes back with the bytes of a local render with the same KOE_SEED, that the jobs
# ran on more than one host, and that a failing song is a failure in the joblog.
# Exits 77 (reported as skipped, never as passed) where the machine does not allow it:
# not root, no network namespaces, or a tool missing.
# Usage: parallel_hosts_test.sh BUILD_DIR README
set -u
build=$(cd "$1" && pwd)
readme=$2
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

if [ -z "${KOE_HOSTS_INNER:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
  for tool in parallel ssh ssh-keygen rsync ip unshare nsenter mountpoint; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
  done
  [ -x /usr/sbin/sshd ] || skip "openssh-server is not installed"
  [ -f "$build/examples/voicebank/oto.ini" ] || skip "the example voicebank was not built"
  unshare --net --mount true 2>/dev/null || skip "this machine does not allow new network namespaces"
  # The client: a network and mount namespace of its own, so that nothing here is seen
  # outside (the links, the mounts).
  exec env KOE_HOSTS_INNER=1 unshare --net --mount --propagation private bash "$0" "$@"
fi

tmp=$(mktemp -d /tmp/koe-hosts-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  umount /srv /usr/local/bin 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
ip link set lo up

# koe on every host's PATH, and /srv of the client's own.
mkdir -p "$tmp/bin"
cp "$build/koe" "$tmp/bin/koe"
mount --bind "$tmp/bin" /usr/local/bin || fail "cannot bind koe onto /usr/local/bin"
mount -t tmpfs tmpfs /srv || fail "cannot mount a /srv of the client's own"
mkdir -p /run/sshd

# The work: three songs and one that fails (a negative tempo), a voicebank of three vowels.
work=/srv/koe-first
mkdir -p "$work/songs" "$work/voicebank" "$work/out"
grep -e '^a\.wav' -e '^i\.wav' -e '^u\.wav' "$build/examples/voicebank/oto.ini" >"$work/voicebank/oto.ini"
for v in a i u; do cp "$build/examples/voicebank/$v.stf" "$work/voicebank/"; done
song() {  # NAME TEMPO LYRIC...
  local name=$1 tempo=$2 clock=480 k=0
  shift 2
  {
    printf '[Tempo]\n%s\n[oto.ini]\nvoicebank/oto.ini\n[EventList]\n' "$tempo"
    for l in "$@"; do printf '%d=ID#%d\n' $((clock + k * 480)) $k; k=$((k + 1)); done
    printf '%d=EOS\n' $((clock + k * 480))
    k=0
    for l in "$@"; do printf '[ID#%d]\nLength=480\nNote#=%d\nLyric=%s\n' $k $((60 + 2 * k)) "$l"; k=$((k + 1)); done
  } >"$work/songs/$name.txt"
}
song one 120 a i u
song two 100 u a
song three 140 i i a u
song four 90 a u
song broken -1 a

# Keys made here: one for the client, one host key shared by the hosts.
ssh-keygen -q -t ed25519 -N '' -f "$tmp/client_key" || fail "ssh-keygen"
ssh-keygen -q -t ed25519 -N '' -f "$tmp/host_key" || fail "ssh-keygen"
cp "$tmp/client_key.pub" "$tmp/authorized_keys"
: >"$tmp/ssh_config"
hosts=3
for i in $(seq 1 $hosts); do
  # The host: its own network and mount namespaces (a /srv of its own), kept by a sleeper.
  unshare --net --mount --propagation private sh -c 'mount -t tmpfs tmpfs /srv && exec sleep 100000' &
  holder=$!
  pids+=("$holder")
  for _ in $(seq 50); do nsenter -t "$holder" -m mountpoint -q /srv 2>/dev/null && break; sleep 0.1; done
  nsenter -t "$holder" -m mountpoint -q /srv || fail "host $i has no /srv of its own"
  ip link add "h$i" type veth peer name eth0 netns "$holder" || fail "cannot link host $i"
  ip addr add "10.77.$i.1/24" dev "h$i" && ip link set "h$i" up
  nsenter -t "$holder" -n sh -c "ip link set lo up && ip addr add 10.77.$i.2/24 dev eth0 && ip link set eth0 up" ||
    fail "cannot address host $i"
  cat >"$tmp/sshd$i.conf" <<CONF
ListenAddress 10.77.$i.2
HostKey $tmp/host_key
AuthorizedKeysFile $tmp/authorized_keys
PidFile none
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
LogLevel ERROR
CONF
  nsenter -t "$holder" -n -m /usr/sbin/sshd -D -e -f "$tmp/sshd$i.conf" 2>"$tmp/sshd$i.log" &
  pids+=("$!")
  cat >>"$tmp/ssh_config" <<CONF
Host node$i
  HostName 10.77.$i.2
CONF
done
cat >>"$tmp/ssh_config" <<CONF
Host *
  User root
  IdentityFile $tmp/client_key
  IdentitiesOnly yes
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  BatchMode yes
  LogLevel ERROR
CONF
ssh="ssh -F $tmp/ssh_config"
for i in $(seq 1 $hosts); do
  for _ in $(seq 50); do $ssh "node$i" true 2>/dev/null && break; sleep 0.1; done
  $ssh "node$i" true || fail "cannot reach host $i: $(cat "$tmp/sshd$i.log")"
  # Its own /srv: the client's songs are not there until parallel sends them.
  $ssh "node$i" test ! -e $work/songs || fail "host $i sees the client's files"
done

# The README's recipe, with this test's ssh configuration and hosts.
recipe=$(sed -n '/^    parallel --sshlogin/,/::: songs/p' "$readme" | sed 's/^ *//; s/\\$//' | tr '\n' ' ')
[ -n "$recipe" ] || fail "no parallel --sshlogin recipe in $readme"
recipe=${recipe//8\/node1,8\/node2,:/1\/node1,1\/node2,1\/node3}
recipe=${recipe/parallel /parallel --ssh \"$ssh\" }
recipe=${recipe//KOE_THREADS=1 /KOE_THREADS=1 KOE_SEED=7 }
echo "running: $recipe"
cd "$work" || fail "no $work"
eval "$recipe"
status=$?
[ "$status" -eq 1 ] || fail "parallel exited $status; one failing song expected"
cat render.log

# The failing song is the joblog's one failure; the others came back as a local render.
failed=$(awk -F'\t' 'NR > 1 && $7 != 0 { print $9 }' render.log)
case "$failed" in *broken.txt*) ;; *) fail "the joblog's failures are not the broken song: $failed" ;; esac
[ "$(awk 'NR > 1 && $7 != 0' render.log | wc -l)" -eq 1 ] || fail "more than one job failed"
[ "$(awk 'NR > 1 { print $2 }' render.log | sort -u | wc -l)" -ge 2 ] || fail "every job ran on one host"
mkdir -p local
for s in one two three four; do
  [ -s "out/$s.wav" ] || fail "out/$s.wav did not come back"
  KOE_THREADS=1 KOE_SEED=7 /usr/local/bin/koe -q --no-prompt "songs/$s.txt" "local/$s.wav" 2>/dev/null ||
    fail "the local render of $s failed"
  cmp -s "out/$s.wav" "local/$s.wav" || fail "out/$s.wav differs from the local render"
done
[ ! -e out/broken.wav ] || fail "the broken song left a WAVE"
echo "3 hosts, 5 songs: 4 rendered remotely with the local bytes, the broken one failed in the joblog"
