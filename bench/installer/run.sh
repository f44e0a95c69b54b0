#!/usr/bin/env bash
# What re-reading the catalog on every installer status request costs.
#
# Starts one server on a free loopback port with a 50-game catalog and an install folder that
# holds some of the games, then measures with wrk, in the same run:
#   GET /api/installer/status   reads 50 catalog files and 50 install-folder entries per request
#   GET /api/store              the peer: the same server answering from memory
# Prints requests/s and p99 latency for both and their ratio. Never fails a build.
#
# usage: bench/installer/run.sh [BUILD_DIR] [DURATION_SECONDS] [CONNECTIONS] [THREADS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
duration=${2:-10}
connections=${3:-16}
threads=${4:-2}
server_bin=$build/bin/bench_installer_server
[ -x "$server_bin" ] || { echo "missing $server_bin: configure with -DTOVARO_BENCHMARKS=ON, then cmake --build $build --target bench_installer_server" >&2; exit 1; }
"$(dirname "$0")/../install-deps"

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# 50 valid catalog entries; every fifth is bundled, every third is installed.
mkdir -p "$work/root/catalog/games" "$work/home/Library/Application Support/tovaro/games"
for i in $(seq -w 1 50); do
  id="bench-game-$i"
  bundled=""
  (( 10#$i % 5 == 0 )) && bundled=', "bundled": "yes"'
  cat >"$work/root/catalog/games/$id.json" <<JSON
{
  "id": "$id",
  "title": "Bench Game $i",
  "tagline": "Game number $i of the benchmark catalog.",
  "developer": "Bench Works",
  "players": { "min": 1, "max": 8, "best": 4 },
  "match_minutes": 10,
  "price": "pay_what_you_want",
  "integration": { "level": "integrated", "protocol": 1 },
  "requirements": { "disk_mb": 500, "ram_mb": 1024 },
  "emoji": "🎲",
  "color": "#336699",
  "tags": ["bench", "party"],
  "links": { "page": "https://example.com/$id" },
  "downloads": {
    "linux": {
      "url": "https://example.com/$id.tar.gz",
      "sha256": "$(printf '%064d' $((10#$i)))",
      "entrypoint": "$id/run"
    }
  }$bundled
}
JSON
  (( 10#$i % 3 == 0 )) && mkdir "$work/home/Library/Application Support/tovaro/games/$id"
done

HOME="$work/home" TOVARO_LOG=off "$server_bin" "$work/root" >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q '^port ' "$work/server.out" 2>/dev/null && break
  sleep 0.05
done
port=$(sed -n 's/^port //p' "$work/server.out")
[ -n "$port" ] || { echo "server did not start:" >&2; cat "$work/server.out" >&2; exit 1; }
base="http://127.0.0.1:$port"
count=$(curl -fsS "$base/api/installer/status" | grep -o '"id"' | wc -l)
[ "$count" = 50 ] || { echo "expected 50 statuses, got $count" >&2; exit 1; }

measure() {  # prints "requests_per_second p99"
  local out
  out=$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$base$1")
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  echo "$rps $p99"
}

read -r status_rps status_p99 < <(measure /api/installer/status)
read -r store_rps store_p99 < <(measure /api/store)

printf '%-26s %12s %10s\n' route requests/s p99
printf '%-26s %12s %10s\n' "GET /api/installer/status" "$status_rps" "$status_p99"
printf '%-26s %12s %10s\n' "GET /api/store" "$store_rps" "$store_p99"
awk -v a="$status_rps" -v b="$store_rps" 'BEGIN { printf "status/store throughput ratio: %.3f\n", a / b }'
echo "(wrk -t$threads -c$connections -d${duration}s, 50-game catalog, one server, loopback)"
