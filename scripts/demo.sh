#!/usr/bin/env bash
# The whole system on one machine: vdd-server (login service, peer server,
# UDP rendezvous and NAT-check servers) with a throw-away certificate, a few
# vdd-host clients that share a generated file, and one more that downloads it
# from them over uTP, with its progress, a byte-exact check and a summary.
# Everything runs on 127.0.0.1 in a temporary folder; every process the script
# starts is stopped (by its pid) and the folder removed when it ends.
#
#   scripts/demo.sh [--size MIB] [--seeders N] [--block-size SIZE]
#                   [--build-dir DIR] [--jobs N] [--no-build] [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

size_mib=256
seeders=3
block_size=4M
build_dir=build/demo
do_build=1
jobs=$(nproc)
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size_mib=$2; shift 2 ;;
    --seeders) seeders=$2; shift 2 ;;
    --block-size) block_size=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) echo "demo: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
case "$size_mib$seeders$jobs" in *[!0-9]*) echo "demo: --size, --seeders and --jobs take numbers" >&2; exit 2 ;; esac
[ "$seeders" -ge 1 ] || { echo "demo: at least one seeder" >&2; exit 2; }

say() { printf '\n== %s\n' "$*"; }

if [ "$do_build" = 1 ]; then
  say "installing packages and building ($build_dir)"
  bash scripts/install-deps.sh
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVDD_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build_dir" -j "$jobs" --target vdd-server vdd-host
fi
server_bin=$repo/$build_dir/apps/vdd-server/vdd-server
host_bin=$repo/$build_dir/apps/vdd-host/vdd-host
for bin in "$server_bin" "$host_bin"; do
  [ -x "$bin" ] || { echo "demo: $bin is missing (build first, or drop --no-build)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/vdd-demo.XXXXXX)
pids=()
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  # Clean stops first (the clients log out), then whatever is left.
  for _ in $(seq 50); do
    local alive=0
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if [ "$keep" = 1 ]; then echo "demo: kept $work"; else rm -rf "$work"; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Free ports chosen by the system; the peer server must name the UDP servers'
# ports in its login answer, so they cannot be left to vdd-server to pick.
free_port() {  # free_port tcp|udp ADDRESS
  python3 -c 'import socket,sys
s=socket.socket(socket.AF_INET, socket.SOCK_STREAM if sys.argv[1]=="tcp" else socket.SOCK_DGRAM)
s.bind((sys.argv[2],0)); print(s.getsockname()[1])' "$1" "$2"
}

say "throw-away certificate authority and server certificate"
(
  cd "$work"
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=vdd-demo-ca -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr 2>/dev/null
  echo "subjectAltName=IP:127.0.0.1" > san.ext
  openssl x509 -req -days 1 -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -extfile san.ext \
    -out server.pem 2>/dev/null
)

say "starting vdd-server"
login_port=$(free_port tcp 127.0.0.1)
peer_port=$(free_port tcp 127.0.0.1)
rendezvous_port=$(free_port udp 127.0.0.1)
# The NAT-check server must differ from the rendezvous server in address and port.
natcheck_port=$(free_port udp 127.0.0.2)
cat > "$work/server.ini" <<EOF
[login]
listen = 127.0.0.1:$login_port
certificate = $work/server.pem
private_key = $work/server.key
peer_servers = 1=local
[peer]
listen = 127.0.0.1:$peer_port
public_host = 127.0.0.1
udp_servers = 127.0.0.1:$rendezvous_port
nat_servers = 127.0.0.2:$natcheck_port
ticket_secret = $(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
[sysconfig]
speed_in_game = 0
speed_out_game = 0
max_provide = 16
max_receive = 16
min_share_file_size = 1
[rendezvous]
listen = 127.0.0.1:$rendezvous_port
[natcheck]
listen = 127.0.0.2:$natcheck_port
EOF
"$server_bin" --config "$work/server.ini" > "$work/server.out" 2> "$work/server.log" &
pids+=($!)
for _ in $(seq 100); do
  [ "$(grep -c '^listening' "$work/server.out" 2>/dev/null || true)" -ge 4 ] && break
  kill -0 "${pids[0]}" 2>/dev/null || { echo "demo: vdd-server exited:" >&2; tail -5 "$work/server.log" >&2; exit 1; }
  sleep 0.1
done
grep '^listening' "$work/server.out" | sed 's/^/   /'

# One folder per client with its test_app.ini: its own UDP and LAN ports.
client_dir() {  # client_dir NAME -> prints the folder
  local dir=$work/$1
  mkdir -p "$dir/docs"
  cat > "$dir/test_app.ini" <<EOF
[Debug]
FileLog=1
[Setting]
UdpPort=$(free_port udp 0.0.0.0)
LANBroadcastClientPort=$(free_port udp 0.0.0.0)
LANBroadcastServerPort=$(free_port udp 0.0.0.0)
P2PLSServerUrl=https://127.0.0.1:$login_port/check_p2p?
HttpsCaFile=$work/ca.pem
EOF
  echo "$dir"
}

say "generating a ${size_mib} MiB file"
mkdir -p "$work/shared"
head -c "$((size_mib << 20))" /dev/urandom > "$work/shared/game.pak"
bytes=$(stat -c %s "$work/shared/game.pak")
sha1=$(sha1sum "$work/shared/game.pak" | cut -d' ' -f1)
echo "   $work/shared/game.pak  $bytes bytes  sha1 $sha1"

say "starting $seeders sharing client(s)"
# One after the other: the client id is made from the machine's MAC address
# and the millisecond of the start, so clients started in the same
# millisecond on one machine would share an id.
for i in $(seq "$seeders"); do
  dir=$(client_dir "seeder$i")
  XDG_DOCUMENTS_DIR=$dir/docs "$host_bin" share --config "$dir" "$work/shared/game.pak" > "$dir/out.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do grep -q '^sharing' "$dir/out.log" 2>/dev/null && break; sleep 0.1; done
  grep -q '^sharing' "$dir/out.log" || { echo "demo: seeder $i did not come up:" >&2; tail -5 "$dir/out.log" >&2; exit 1; }
  echo "   seeder $i: $(grep '^sharing' "$dir/out.log")"
done

say "downloading on another client"
dir=$(client_dir leecher)
progress=lines
[ -t 1 ] && progress=bar
started=$(date +%s.%N)
set +e
XDG_DOCUMENTS_DIR=$dir/docs "$host_bin" get --config "$dir" --keyword "$sha1" --size "$bytes" \
  --block-size "$block_size" -o "$dir/game.pak" --progress "$progress" 2> "$dir/err.log" | tee "$dir/out.log"
get_status=${PIPESTATUS[0]}
set -e
finished=$(date +%s.%N)
if [ "$get_status" -ne 0 ]; then
  echo "demo: the download failed (exit status $get_status):" >&2
  cat "$dir/err.log" >&2
  exit 1
fi

say "summary"
cmp -s "$work/shared/game.pak" "$dir/game.pak" || { echo "demo: the files differ" >&2; exit 1; }
# "done PATH BYTES bytes in S s, R MB/s, cpu C s, sha1 H ok"
grep '^done' "$dir/out.log" | awk '{ printf "   transfer: %s bytes in %s s, %s MB/s, SHA-1 checked, identical to the original\n", $3, $6, $8 }'
awk -v b="$bytes" -v s="$started" -v f="$finished" 'BEGIN {
  t = f - s; printf "   with the client start and login: %.2f s, %.1f MB/s\n", t, b / t / 1e6 }'
grep '^source' "$dir/out.log" | awk -v b="$bytes" '{ printf "   from %s: %d bytes (%.1f%%)\n", $2, $5, 100 * $5 / b }'
